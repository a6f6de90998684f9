#include "CXSitePackage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QSaveFile>
#include <QScopeGuard>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DBSiteFiles.h"
#include "NamedFile.h"
#include "PathReplacement.h"
#include "QVLog.h"
#include "QVSysInfo.h"

namespace CXSitePackage {

namespace {

const char* const kComponent = "CXDocument";

QString number(double value) { return QString::number(value, 'g', 15); }

// The version record as an archived object.
class CXVersionInfo : public Archivable {
 public:
  QVariantMap record;
  CX_ARCHIVED_AS("CXVersionInfo")
  void encodeWithCoder(KeyedArchiver& coder) const override {
    for (auto it = record.begin(); it != record.end(); ++it) coder.encodeValue(it.key(), it.value());
  }
  void initWithCoder(KeyedUnarchiver& coder) override {
    for (const QString& key : {QStringLiteral("cxVersion"), QStringLiteral("osVersion")})
      if (coder.containsKey(key)) record.insert(key, coder.decodeString(key));
  }
};

class CXWindowFrames : public Archivable {
 public:
  QStringList frames;
  CX_ARCHIVED_AS("CXWindowFrames")
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeValue(QStringLiteral("frames"), frames); }
  void initWithCoder(KeyedUnarchiver& coder) override {
    const QVariant value = coder.decodeValue(QStringLiteral("frames"));
    for (const QVariant& frame : value.toList()) frames.append(frame.toString());
  }
};

class CXWindowList : public Archivable {
 public:
  std::vector<const Archivable*> toEncode;
  std::vector<std::unique_ptr<Archivable>> decoded;
  CX_ARCHIVED_AS("CXWindowList")
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeObjectList(QStringLiteral("windowControllers"), toEncode);
  }
  void initWithCoder(KeyedUnarchiver& coder) override {
    decoded = coder.decodeOwnedObjectList<Archivable>(QStringLiteral("windowControllers"));
  }
};

}  // namespace

std::vector<ArchivableClass> archivableClasses() {
  return {archivableClass<CXVersionInfo>(), archivableClass<CXWindowFrames>(), archivableClass<CXWindowList>()};
}

bool isDatabaseEntry(const QString& entry) {
  return entry == kDatabaseEntry || kDatabaseCompanionEntries.contains(entry);
}

namespace {

const QString kSymbolicLink = QStringLiteral("is a symbolic link");
const QString kNotARegularFile = QStringLiteral("is not a regular file");

// The entry's own status (a link is not followed); none when nothing is there.
std::optional<struct stat> entryStatus(const DBSiteFolder& folder, const QString& entry) {
  return folder.status(entry);
}

// The package's folder for a check by path; a path that is no folder holds no entries.
std::shared_ptr<DBSiteFolder> folderOf(const QString& packagePath) {
  return DBSiteFolder::open(packagePath);
}

QString sizeText(qint64 bytes) {
  return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1)
                              : QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

QString tooLarge(const QString& entry, qint64 size) {
  return QStringLiteral("The entry \"%1\" holds %2, more than the %3 a site's %1 may hold.")
      .arg(entry, sizeText(size), sizeText(entrySizeLimit(entry)));
}

}  // namespace

std::optional<RefusedEntry> refusedDatabaseEntry(DBSiteFolder& folder) {
  // Judged as every database file this program opens again in a folder.
  if (const std::optional<DBSiteFolder::Refusal> refused = folder.judgeDatabase(kDatabaseEntry))
    return RefusedEntry{refused->entry, refused->reason};
  return std::nullopt;
}

std::optional<RefusedEntry> refusedDatabaseEntry(const QString& packagePath) {
  const std::shared_ptr<DBSiteFolder> folder = folderOf(packagePath);
  return folder ? refusedDatabaseEntry(*folder) : std::nullopt;
}

std::optional<RefusedEntry> refusedEntry(DBSiteFolder& folder) {
  // A save replaces each archive entry by a rename, which no folder, pipe or device at its name
  // lets happen: a site opened with one could never be saved.
  for (const QString& entry : {kVersionInfoEntry, kWindowsEntry, kWindowFramesEntry}) {
    const std::optional<struct stat> status = entryStatus(folder, entry);
    if (!status) continue;
    if (S_ISLNK(status->st_mode)) return RefusedEntry{entry, kSymbolicLink};
    if (!S_ISREG(status->st_mode)) return RefusedEntry{entry, kNotARegularFile};
  }
  // Noted once all passed: what is read later must be what was checked.
  for (const QString& entry : {kVersionInfoEntry, kWindowsEntry, kWindowFramesEntry})
    folder.noteChecked(entry, entryStatus(folder, entry));
  return refusedDatabaseEntry(folder);
}

std::optional<RefusedEntry> refusedEntry(const QString& packagePath) {
  const std::shared_ptr<DBSiteFolder> folder = folderOf(packagePath);
  return folder ? refusedEntry(*folder) : std::nullopt;
}

qint64 entrySizeLimit(const QString& entry) {
  // Far above what a site writes (a version record is a few dozen bytes, a frame text about 30
  // per window, the windows with the agent and all its properties some hundred kilobytes).
  if (entry == kVersionInfoEntry) return 64 * 1024;
  if (entry == kWindowFramesEntry) return 1024 * 1024;
  return 8 * 1024 * 1024;
}

namespace {

std::optional<QByteArray> readEntryFrom(const QString& packagePath, const QString& entry, NamedFile::Read read,
                                        QString* problem) {
  const auto fail = [&](const QString& why) -> std::optional<QByteArray> {
    if (problem) *problem = why;
    QVLog::log(QVLog::kError, QStringLiteral("%1 of %2: %3").arg(entry, packagePath, why), kComponent);
    return std::nullopt;
  };
  switch (read.problem) {
    case NamedFile::Read::Problem::None:
      return std::move(read.bytes);
    case NamedFile::Read::Problem::TooLarge:
      return fail(tooLarge(entry, read.size));
    case NamedFile::Read::Problem::Unreadable:
      return fail(QStringLiteral("The entry \"%1\" cannot be read: %2").arg(entry, read.why));
    case NamedFile::Read::Problem::Absent:
    case NamedFile::Read::Problem::NotAFile:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QByteArray> readEntry(const QString& packagePath, const QString& entry, QString* problem) {
  // Not through a link, and without waiting on a pipe that nobody writes.
  return readEntryFrom(packagePath, entry,
                       NamedFile::read(packagePath + QLatin1Char('/') + entry, entrySizeLimit(entry)), problem);
}

std::optional<QByteArray> readEntry(const DBSiteFolder& folder, const QString& entry, QString* problem) {
  // In the folder that was checked, and only the file checked there.
  NamedFile::Read read =
      NamedFile::readAt(folder.descriptor(), entry, folder.path() + QLatin1Char('/') + entry, entrySizeLimit(entry));
  const bool found = read.problem == NamedFile::Read::Problem::None;
  const bool nothing =
      read.problem == NamedFile::Read::Problem::Absent || read.problem == NamedFile::Read::Problem::NotAFile;
  if ((found || nothing) && !folder.isCheckedFile(entry, found ? read.device : 0, found ? read.inode : 0)) {
    read.bytes.reset();
    read.problem = NamedFile::Read::Problem::Unreadable;
    read.why = QStringLiteral("it was replaced after the site was checked");
  }
  return readEntryFrom(folder.path(), entry, std::move(read), problem);
}

QString stringFromRect(const QRectF& rect) {
  return QStringLiteral("{{%1, %2}, {%3, %4}}")
      .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

std::optional<QRectF> rectFromString(const QString& text) {
  // "{{x, y}, {width, height}}", spaces allowed between the parts. Read by hand: it is read as
  // every site opens, and a pattern costs its compilation the first time.
  qsizetype at = 0;
  const auto skipSpaces = [&] {
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  };
  const auto take = [&](char16_t c) {
    skipSpaces();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  const auto number = [&](double& value) {
    skipSpaces();
    const qsizetype start = at;
    while (at < text.size() && ((text[at] >= u'0' && text[at] <= u'9') || text[at] == u'-' || text[at] == u'+' ||
                                text[at] == u'.' || text[at] == u'e' || text[at] == u'E'))
      ++at;
    bool ok = false;
    value = at > start ? QStringView(text).mid(start, at - start).toDouble(&ok) : 0;
    return ok && std::isfinite(value);
  };
  double values[4];
  if (!(take(u'{') && take(u'{') && number(values[0]) && take(u',') && number(values[1]) && take(u'}') &&
        take(u',') && take(u'{') && number(values[2]) && take(u',') && number(values[3]) && take(u'}') && take(u'}')))
    return std::nullopt;
  skipSpaces();
  if (at != text.size()) return std::nullopt;
  if (values[2] < 0 || values[3] < 0) return std::nullopt;
  return QRectF(values[0], values[1], values[2], values[3]);
}

QRectF storedRectFromWindowRect(const QRect& windowRect, int screenHeight) {
  return QRectF(windowRect.x(), screenHeight - (windowRect.y() + windowRect.height()), windowRect.width(),
                windowRect.height());
}

QRect windowRectFromStoredRect(const QRectF& storedRect, int screenHeight) {
  const double top = screenHeight - (storedRect.y() + storedRect.height());
  return QRect(qRound(storedRect.x()), qRound(top), qRound(storedRect.width()), qRound(storedRect.height()));
}

QVariantMap currentVersionInfo() {
  QString build = QCoreApplication::applicationVersion();
  if (build.isEmpty()) build = QStringLiteral("0");
  return {{QStringLiteral("cxVersion"), build},
          {QStringLiteral("osVersion"), QVSysInfo::sharedObject().osxVersionString()}};
}

QByteArray archiveOfNoObject() {
  QJsonObject top;
  top.insert(QStringLiteral("root"), QJsonValue::Null);
  QJsonObject document;
  document.insert(QStringLiteral("$archiver"), QStringLiteral("CirroluxKeyedArchive"));
  document.insert(QStringLiteral("$version"), 1);
  document.insert(QStringLiteral("$top"), top);
  document.insert(QStringLiteral("$objects"), QJsonArray());
  return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QByteArray versionInfoArchive(const std::optional<QVariantMap>& record) {
  if (!record) return archiveOfNoObject();
  CXVersionInfo info;
  info.record = *record;
  return KeyedArchiver::archivedData(info);
}

std::optional<QVariantMap> decodeVersionInfo(const QByteArray& data, bool* valid) {
  KeyedUnarchiver coder(data);
  if (valid) *valid = coder.isValid();
  if (!coder.isValid()) return std::nullopt;
  std::unique_ptr<CXVersionInfo> info = coder.decodeRoot<CXVersionInfo>();
  if (!info) return std::nullopt;
  return info->record;
}

QByteArray windowFramesArchive(const QStringList& frames) {
  CXWindowFrames list;
  list.frames = frames;
  return KeyedArchiver::archivedData(list);
}

std::optional<QStringList> decodeWindowFrames(const QByteArray& data) {
  KeyedUnarchiver coder(data);
  if (!coder.isValid()) return std::nullopt;
  std::unique_ptr<CXWindowFrames> list = coder.decodeRoot<CXWindowFrames>();
  if (!list) return std::nullopt;
  return list->frames;
}

QByteArray windowsArchive(const std::vector<const Archivable*>& controllers) {
  CXWindowList list;
  list.toEncode = controllers;
  return KeyedArchiver::archivedData(list);
}

std::optional<std::vector<std::unique_ptr<Archivable>>> decodeWindows(const QByteArray& data) {
  KeyedUnarchiver coder(data);
  if (!coder.isValid()) {
    QVLog::log(QVLog::kError, QStringLiteral("Windows is no archive: %1").arg(coder.errorString()), kComponent);
    return std::nullopt;
  }
  std::unique_ptr<CXWindowList> list = coder.decodeRoot<CXWindowList>();
  if (!list) return std::nullopt;
  return std::move(list->decoded);
}

bool writeEntries(const QString& packagePath, const QList<QPair<QString, QByteArray>>& entries, QString* problem) {
  auto fail = [&](const QString& why) {
    if (problem) *problem = why;
    QVLog::log(QVLog::kError, why, kComponent);
    return false;
  };
  // A folder or device where an entry belongs cannot be replaced by a rename; find it before
  // any entry has changed.
  for (const auto& entry : entries) {
    const QFileInfo target(packagePath + QLatin1Char('/') + entry.first);
    if (target.isSymLink())
      return fail(QStringLiteral("%1 is a symbolic link and is not written through").arg(target.filePath()));
    if (target.exists() && !target.isFile())
      return fail(QStringLiteral("%1 is not a file and cannot be replaced").arg(target.filePath()));
    if (entry.second.size() > entrySizeLimit(entry.first))
      return fail(QStringLiteral("%1 would hold %2, more than the %3 that can be opened again")
                      .arg(target.filePath(), sizeText(entry.second.size()), sizeText(entrySizeLimit(entry.first))));
  }
  std::vector<std::unique_ptr<QSaveFile>> files;
  for (const auto& entry : entries) {
    auto file = std::make_unique<QSaveFile>(packagePath + QLatin1Char('/') + entry.first);
    if (!file->open(QIODevice::WriteOnly))
      return fail(QStringLiteral("Cannot write %1: %2").arg(file->fileName(), file->errorString()));
    if (file->write(entry.second) != entry.second.size())
      return fail(QStringLiteral("Cannot write %1: %2").arg(file->fileName(), file->errorString()));
    files.push_back(std::move(file));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i]->commit()) {
      const QString why = QStringLiteral("Cannot replace %1: %2").arg(files[i]->fileName(), files[i]->errorString());
      if (i > 0)
        QVLog::log(QVLog::kCritical, QStringLiteral("The package %1 holds entries of two saves").arg(packagePath),
                   kComponent);
      return fail(why);
    }
  }
  return syncFolder(packagePath, problem);
}

bool syncFolder(const QString& folder, QString* problem) {
  QString why;
  if (PathReplacement::syncFolder(folder, &why)) return true;
  if (problem) *problem = why;
  QVLog::log(QVLog::kError, why, kComponent);
  return false;
}

}  // namespace CXSitePackage
