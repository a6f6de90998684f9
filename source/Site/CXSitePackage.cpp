#include "CXSitePackage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QSaveFile>
#include <cmath>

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

std::optional<QString> symbolicLinkEntry(const QString& packagePath) {
  QStringList entries{kVersionInfoEntry, kWindowsEntry, kWindowFramesEntry, kDatabaseEntry};
  entries += kDatabaseCompanionEntries;
  for (const QString& entry : entries) {
    if (QFileInfo(packagePath + QLatin1Char('/') + entry).isSymLink()) return entry;
  }
  return std::nullopt;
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
  return true;
}

}  // namespace CXSitePackage
