#pragma once
// The site document's package on disk: a folder "<name>.cxsite" holding four regular files.
//   "VersionInfo"   keyed archive of the version record {"cxVersion", "osVersion"}, or of no object
//   "Windows"       keyed archive of the site's window controllers, in the document's order
//   "WindowFrames"  keyed archive of one frame text per "Windows" entry, same order
//   "weather.db"    the site's SQLite database, written only by the database itself
//
// Frame texts have the form "{{x, y}, {width, height}}" in screen coordinates whose origin is
// the lower left corner of the primary screen, so y counts up from the bottom.
//
// Archive entries are replaced with QSaveFile, all or nothing as far as the file system allows:
// every entry is written beside its old file first, and only when all were written are they
// renamed over the old ones. The database file is never touched here.
//
// A package may come from anyone. An entry that is a symbolic link could lead the program to
// read, and then overwrite, any file the user can write, so a package with one is refused
// whole, and a save never writes through one. The database and its companions are written in
// place by SQLite, so each must also be a regular file with no other name: a hard link to a file
// outside the package would have that file rewritten, and a pipe or a device would stall or fail
// every store. An archive entry that is there must be a regular file too: a save replaces it by
// a rename, which a folder, a pipe or a device at its name does not let happen. The archive
// entries are read whole, so each has a bound of its own, far above what a site writes; a larger
// one is refused before it is read.
//
// A name is checked at one moment and opened at another, and whoever can write the folder can
// put something else at it in between. An open therefore holds the package's folder open
// (DBSiteFolder) and checks and reads every entry in it; the database files the check found are
// the only ones SQLite then opens there (pinSiteDatabase).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

#include "KeyedArchiver.h"

class DBSiteFolder;

namespace CXSitePackage {

inline const QString kVersionInfoEntry = QStringLiteral("VersionInfo");
inline const QString kWindowsEntry = QStringLiteral("Windows");
inline const QString kWindowFramesEntry = QStringLiteral("WindowFrames");
inline const QString kDatabaseEntry = QStringLiteral("weather.db");
inline const QString kPackageExtension = QStringLiteral("cxsite");
inline const QString kDocumentType = QStringLiteral("Site Document");

// The database's companion files that SQLite opens beside it (log, shared memory, journal).
inline const QStringList kDatabaseCompanionEntries{QStringLiteral("weather.db-wal"), QStringLiteral("weather.db-shm"),
                                                   QStringLiteral("weather.db-journal")};

inline const QString kJournalEntry = QStringLiteral("weather.db-journal");

// An entry refused, and why ("is a symbolic link", ...), for the message that names it.
struct RefusedEntry {
  QString entry;
  QString reason;
};

// The first entry of the package that is refused before anything of it is opened: an archive
// entry, the database or a companion of it that is a symbolic link (a dangling one too) or no
// regular file, or the database or a companion that has a second name (refusedDatabaseEntry).
std::optional<RefusedEntry> refusedEntry(const QString& packagePath);
// The same in a package folder held open, which notes the database files it found (or that none
// was there), so that SQLite opens only those later (DBSiteFolder).
std::optional<RefusedEntry> refusedEntry(DBSiteFolder& folder);
// The database or a companion of it that SQLite must not open or write: a symbolic link, no
// regular file (a folder, a pipe, a device), a file with more than one name, or a journal that is
// not empty. Absent ones pass.
std::optional<RefusedEntry> refusedDatabaseEntry(const QString& packagePath);
std::optional<RefusedEntry> refusedDatabaseEntry(DBSiteFolder& folder);
// The rows of the package's own archived records (version, window list, frames) for the program's
// class table.
std::vector<ArchivableClass> archivableClasses();
// Whether the entry is the database or one of its companions.
bool isDatabaseEntry(const QString& entry);

// The most bytes an archive entry may hold, for reading and for writing alike.
qint64 entrySizeLimit(const QString& entry);
// The entry's bytes, read with its bound: none when it is absent or no regular file (with no
// problem), or when it is larger than its bound or cannot be read (with the problem set, naming
// the entry). The size is checked before the read, and the read stops past the bound.
std::optional<QByteArray> readEntry(const QString& packagePath, const QString& entry, QString* problem = nullptr);
// The same in a package folder held open: the entry of that folder, never through a link.
std::optional<QByteArray> readEntry(const DBSiteFolder& folder, const QString& entry, QString* problem = nullptr);

// "{{x, y}, {w, h}}" with the shortest form of each number ("{{10, 20}, {300, 200.5}}").
QString stringFromRect(const QRectF& rect);
// The rectangle of such a text, or none when the text is not one.
std::optional<QRectF> rectFromString(const QString& text);
// Between the stored form (origin lower left) and the window system's (origin upper left) on a
// primary screen `screenHeight` pixels high.
QRectF storedRectFromWindowRect(const QRect& windowRect, int screenHeight);
QRect windowRectFromStoredRect(const QRectF& storedRect, int screenHeight);

// The version record of the running program: "cxVersion" (the build version) and "osVersion".
QVariantMap currentVersionInfo();

// "VersionInfo": an archive of the record, or of no object when there is none.
QByteArray versionInfoArchive(const std::optional<QVariantMap>& record);
// The record; none for an archive of no object. `valid` tells whether the bytes were an archive.
std::optional<QVariantMap> decodeVersionInfo(const QByteArray& data, bool* valid = nullptr);

// "WindowFrames".
QByteArray windowFramesArchive(const QStringList& frames);
std::optional<QStringList> decodeWindowFrames(const QByteArray& data);

// "Windows": the archived objects in order, and their decoding. Objects of classes this build
// does not know decode to nothing and are left out (the caller sees only the ones it can use).
QByteArray windowsArchive(const std::vector<const Archivable*>& controllers);
// None when the bytes are no archive or hold no window list.
std::optional<std::vector<std::unique_ptr<Archivable>>> decodeWindows(const QByteArray& data);

// An archive whose root is no object.
QByteArray archiveOfNoObject();

// Replaces the named entries of the package folder (see above). On failure `problem` says what
// could not be written; when the failure came before the first rename, no entry was changed.
// An entry that is a symbolic link is not written through, and one larger than its bound (which
// no open would read back) is not written; either fails the whole write before anything changed.
bool writeEntries(const QString& packagePath, const QList<QPair<QString, QByteArray>>& entries, QString* problem);

// Flushes the folder's list of names to the disk, so that files renamed or made in it survive
// a power cut. On failure `problem` (may be null) says why.
bool syncFolder(const QString& folder, QString* problem);

}  // namespace CXSitePackage
