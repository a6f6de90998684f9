/*
 * Supplies the application's identity, default settings, folders, memory figures and prompt texts
 * as free functions that keep no state here. The folder paths come from ApplicationFolders, and
 * createDataFolders() passes them to createFolder(), which makes whatever part of a path is
 * absent. Failures are returned as an Error or as -1.
 */
#include "CXAppEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "ApplicationFolders.h"
#include "QVLog.h"
#include "UserDefaults.h"

namespace CXAppEnvironment {

QVariantMap registeredDefaults() {
  return {
      {QStringLiteral("ShowSplashWindow"), true},
      {QStringLiteral("firstRun"), true},
      {QStringLiteral("httpPort"), QStringLiteral("8000")},
      {QStringLiteral("shareViaHTTP"), false},
      {QStringLiteral("ApplePersistenceIgnoreState"), true},
      {QStringLiteral("CheckForPreFlightBuilds"), false},
      {QStringLiteral("removeLogsPeriodically"), true},
  };
}

void setApplicationIdentity(const QString& version) {
  QCoreApplication::setOrganizationName(QStringLiteral("Cirrolux"));
  QCoreApplication::setApplicationName(QStringLiteral("Cirrolux"));
  QCoreApplication::setApplicationVersion(version);
}

void initializeDefaults(UserDefaults& defaults) { defaults.registerDefaults(registeredDefaults()); }

// Reads "0" while no version has been set, so callers get a non-empty text.
QString cxVersion() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral("0") : version;
}

// The one application folder that the library's logs, credentials and plug-in loading use too;
// Qt's application data location would add the organisation's name ("Cirrolux/Cirrolux").
QString cxHomeFolder() { return ApplicationFolders::dataFolder(); }
QString cxTempFolder() { return cxHomeFolder() + QStringLiteral("/Temporary Items"); }
QString cxDocumentsFolder() { return cxHomeFolder() + QStringLiteral("/Documents"); }
QString cxLogFolder() { return ApplicationFolders::logFolder(); }
QString cxPluginsFolder() { return ApplicationFolders::plugInsFolder(); }

// Climbs from the target to the nearest existing folder, then creates the absent ones from the
// outside in. If only /home/u exists, /home/u/a/b leads to /home/u/a first and /home/u/a/b second.
OptionalError createFolder(const QString& path) {
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  QStringList missing;
  QString walk = clean;
  while (!walk.isEmpty() && !QFileInfo::exists(walk)) {
    missing.prepend(walk);
    const QString parent = QFileInfo(walk).path();
    // The root is its own parent, so without this test the climb could go on for ever.
    if (parent == walk) break;
    walk = parent;
  }
  for (const QString& folder : missing) {
    // Each new folder is open to its owner only; folders that already exist keep their
    // permissions.
    if (!QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
      return Error(QStringLiteral("org.cirrolux.Cirrolux.ErrorDomain"), -1,
                   QStringLiteral("The folder %1 could not be created.").arg(folder));
  }
  // Catches a plain file at the target path: it exists, so nothing was collected above and no
  // mkdir() failed.
  if (!QFileInfo(clean).isDir())
    return Error(QStringLiteral("org.cirrolux.Cirrolux.ErrorDomain"), -1,
                 QStringLiteral("%1 is not a folder.").arg(clean));
  return std::nullopt;
}

void createDataFolders() {
  for (const QString& folder : {cxTempFolder(), cxDocumentsFolder(), cxLogFolder(), cxPluginsFolder()}) {
    // A failure is logged and the loop goes on, so one bad folder does not keep the others from
    // being made.
    if (OptionalError error = createFolder(folder))
      QVLog::log(QVLog::kWarning, error->description, "CXAppController");
  }
}

// The first two fields are the total and resident sizes in pages. "5000 1200" with 4096-byte pages
// gives 20480000 virtual and 4915200 resident bytes. Both numbers are parsed before either output
// is written, so a failure leaves the outputs untouched; a null output is skipped.
int getmemFromStatm(const QByteArray& statm, long pageSize, quint64* residentBytes, quint64* virtualBytes) {
  const QList<QByteArray> fields = statm.simplified().split(' ');
  if (fields.size() < 2 || pageSize <= 0) return -1;
  bool okSize = false, okResident = false;
  const quint64 sizePages = fields[0].toULongLong(&okSize);
  const quint64 residentPages = fields[1].toULongLong(&okResident);
  if (!okSize || !okResident) return -1;
  if (residentBytes) *residentBytes = residentPages * quint64(pageSize);
  if (virtualBytes) *virtualBytes = sizePages * quint64(pageSize);
  return 0;
}

int getmem(quint64* residentBytes, quint64* virtualBytes) {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  // sysconf() returns -1 on failure, which the page size test in getmemFromStatm() turns into a -1
  // result.
  return getmemFromStatm(statm.readAll(), ::sysconf(_SC_PAGESIZE), residentBytes, virtualBytes);
}

QString reopenPromptText(qsizetype count) {
  const QString filled =
      count == 1 ? QStringLiteral("is 1 document") : QStringLiteral("are %1 documents").arg(count);
  return QStringLiteral("There %1 ready to be opened.").arg(filled);
}

QString plugInAlreadyInstalledText(bool installedIsNewer) {
  return QStringLiteral("A %1plug-in of the same name is already installed.")
      .arg(installedIsNewer ? QStringLiteral("newer ") : QString());
}

QString plugInCopyFailedText(const QString& errorDescription) {
  return QStringLiteral("The plug-in was not installed.  The error is: %1").arg(errorDescription);
}

QString plugInConfirmText(const QString& identifier, qint64 version, const QString& sourcePath) {
  return QStringLiteral(
             "The plug-in \"%1\" (version %2) from %3 will be copied into your plug-ins folder and loaded into "
             "your open sites. A plug-in runs with all your rights. Install it only if you trust where it came "
             "from.")
      .arg(identifier.isEmpty() ? QStringLiteral("(no identifier)") : identifier)
      .arg(version)
      .arg(sourcePath);
}

}  // namespace CXAppEnvironment
