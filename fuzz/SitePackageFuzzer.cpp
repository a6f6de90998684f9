// Fuzz target of the site package opener: every input is a received package, its entries laid
// out in a fresh package folder, and opened as the site document opens one: the check for
// entries that are links, the database first (with the tables of a station's properties made or
// refused, a reading stored and the history read back), then "VersionInfo", "Windows" and
// "WindowFrames" decoded and their frames read. The window controllers themselves belong to the
// UI library; their archives are the keyed unarchiver target's.
//
// Input layout: the four entries in the order VersionInfo, Windows, WindowFrames, weather.db,
// separated by the line "--cxsite-entry--"; missing entries are left out of the package. An
// entry that begins with the line "--cxsite-size=N--" is the rest of its text followed by a hole
// up to N bytes (at most 64 GB), as a sparse file: a small input then stands for an entry far
// larger than any input, and reading one whole trips the fuzzer's allocation limit
// (scripts/fuzz.sh sets it).
// Built and run by scripts/fuzz.sh (clang, libFuzzer, AddressSanitizer and UBSan), never by CI.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CXProperty.h"
#include "DBManager.h"
#include "FuzzEnvironment.h"
#include "Site/CXSitePackage.h"

namespace {

const QByteArray kSeparator = "\n--cxsite-entry--\n";

const QByteArray kSizePrefix = "--cxsite-size=";
constexpr qint64 kLargestSparseEntry = qint64(64) * 1024 * 1024 * 1024;

void openPackage(const QString& package) {
  if (CXSitePackage::refusedEntry(package)) return;
  DBManager db;
  const QString databasePath = package + QLatin1Char('/') + CXSitePackage::kDatabaseEntry;
  if (QFile::exists(databasePath) && db.openDatabase(databasePath) == 0 && db.refusals().isEmpty()) {
    std::vector<std::unique_ptr<CXProperty>> owned;
    owned.push_back(CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("T")));
    owned.push_back(CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("H")));
    owned.push_back(CXProperty::stringPropertyNamed(QStringLiteral("forecast"), QStringLiteral("F")));
    CXPropertyList properties;
    for (const auto& property : owned) properties.append(property.get());
    db.createDatabaseTables(properties);
    db.insertValue(QStringLiteral("outdoorTemperature"), 1700000000, QStringLiteral("61.5"));
    DBRows rows;
    db.executeSQL(QStringLiteral("SELECT time, value FROM outdoorTemperature ORDER BY time DESC LIMIT 10"), properties,
                  rows);
    db.executeSQL(QStringLiteral("SELECT MAX(value), MIN(value), COUNT(*) FROM outdoorHumidity"), properties, rows);
    db.stop();
  }
  auto read = [&](const QString& entry) { return CXSitePackage::readEntry(package, entry).value_or(QByteArray()); };
  CXSitePackage::decodeVersionInfo(read(CXSitePackage::kVersionInfoEntry));
  CXSitePackage::decodeWindows(read(CXSitePackage::kWindowsEntry));
  if (const std::optional<QStringList> frames = CXSitePackage::decodeWindowFrames(read(CXSitePackage::kWindowFramesEntry)))
    for (const QString& frame : *frames)
      if (const std::optional<QRectF> rect = CXSitePackage::rectFromString(frame))
        CXSitePackage::windowRectFromStoredRect(*rect, 1080);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setUpFuzzEnvironment(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  QTemporaryDir folder;
  if (!folder.isValid()) return 0;
  const QString package = folder.path() + QStringLiteral("/Received.cxsite");
  QDir().mkdir(package);
  const QString entries[] = {CXSitePackage::kVersionInfoEntry, CXSitePackage::kWindowsEntry,
                             CXSitePackage::kWindowFramesEntry, CXSitePackage::kDatabaseEntry};
  qsizetype start = 0;
  for (const QString& entry : entries) {
    if (start > input.size()) break;
    qsizetype end = input.indexOf(kSeparator, start);
    if (end < 0 || entry == CXSitePackage::kDatabaseEntry) end = input.size();
    QByteArray content = input.mid(start, end - start);
    qint64 size = -1;
    if (content.startsWith(kSizePrefix)) {
      const qsizetype close = content.indexOf("--\n", kSizePrefix.size());
      if (close > 0) {
        size = std::clamp<qint64>(content.mid(kSizePrefix.size(), close - kSizePrefix.size()).toLongLong(), 0,
                                  kLargestSparseEntry);
        content = content.mid(close + 3);
      }
    }
    QFile file(package + QLatin1Char('/') + entry);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(content);
      if (size > content.size()) file.resize(size);
    }
    start = end + kSeparator.size();
  }
  openPackage(package);
  return 0;
}
