#pragma once
// What the application controller sets up before any window: the registered defaults, the data
// folders, the process's memory figures, and the texts of its prompts. None of it needs a
// display, so it lives in the core and is tested there.
//
// Data folders (XDG): the home folder is the application's one folder of ApplicationFolders
// ($XDG_DATA_HOME/Cirrolux, by default ~/.local/share/Cirrolux), and below it "Temporary Items",
// "Documents", "Library/Logs" and "Library/PlugIns", each created with permissions 0700. The
// plug-in manager loads from the same "Library/PlugIns" that installation copies into.

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "Error.h"

class UserDefaults;

namespace CXAppEnvironment {

// The names the program gives Qt before anything else (the folders above follow from them).
void setApplicationIdentity(const QString& version);

// The defaults table of the application (and those of the web server it shares with).
QVariantMap registeredDefaults();
void initializeDefaults(UserDefaults& defaults);

QString cxVersion();  // the short version text
QString cxHomeFolder();
QString cxTempFolder();
QString cxDocumentsFolder();
QString cxLogFolder();
QString cxPluginsFolder();

// Creates the folder and its missing parents with permissions 0700. An existing folder keeps
// its permissions.
OptionalError createFolder(const QString& path);
// All four folders; failures are logged, not reported.
void createDataFolders();

// The resident and virtual size of this process in bytes, from /proc/self/statm. Answers 0, or
// -1 when the figures cannot be read.
int getmem(quint64* residentBytes, quint64* virtualBytes);
// The same from the text of a statm file and a page size (tests).
int getmemFromStatm(const QByteArray& statm, long pageSize, quint64* residentBytes, quint64* virtualBytes);

// Texts of the reopen prompt.
inline const QString kReopenTitle = QStringLiteral("Open Previously Opened Documents?");
QString reopenPromptText(qsizetype count);

// Texts of plug-in installation.
inline const QString kPlugInInstalledTitle = QStringLiteral("Plug-in Installed");
inline const QString kPlugInNotInstalledTitle = QStringLiteral("Plug-in Not Installed");
inline const QString kPlugInReadyText = QStringLiteral("The plug-in is installed and ready to go!");
inline const QString kPlugInOverwrittenText = QStringLiteral(
    "The older version of the plug-in has been overwritten, but you will need to restart Cirrolux in order to use "
    "the newer version.");
// "A %@plug-in of the same name is already installed." with "" (same version) or "newer ".
QString plugInAlreadyInstalledText(bool installedIsNewer);
QString plugInCopyFailedText(const QString& errorDescription);
// What the user is asked before a bundle is copied and loaded.
inline const QString kPlugInConfirmTitle = QStringLiteral("Install Plug-in?");
QString plugInConfirmText(const QString& identifier, qint64 version, const QString& sourcePath);

}  // namespace CXAppEnvironment
