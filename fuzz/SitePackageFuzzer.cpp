// Fuzz target of the site package opener: every input is a received package, its entries laid
// out in a fresh package folder, and opened as the site document opens one: the folder held
// open, its entries checked there, the database opened through it to be judged (every table and
// index held against this program's forms), the tables of a station's properties judged, the file
// taken for writing, and "VersionInfo", "Windows" and "WindowFrames" read from the folder,
// decoded and their frames read. The window controllers themselves belong to the UI library;
// their archives are the keyed unarchiver target's.
//
// Besides a crash, a finding is a schema the judgement lets through that does not take what the
// program stores: once a site is accepted, a reading of each property and a row of each of the
// program's other tables the file has must be stored and read back as written (a column that
// is not the one SQLite names, a rule that drops or changes a row, aborts the run).
//
// Input layout: the four entries in the order VersionInfo, Windows, WindowFrames, weather.db,
// separated by the line "--cxsite-entry--"; missing entries are left out of the package. An
// entry that begins with the line "--cxsite-size=N--" is the rest of its text followed by a hole
// up to N bytes (at most 64 GB), as a sparse file: a small input then stands for an entry far
// larger than any input, and reading one whole trips the fuzzer's allocation limit
// (scripts/fuzz.sh sets it).
// Built and run by scripts/fuzz.sh (clang, libFuzzer, AddressSanitizer and UBSan), never by CI.

#include <sqlite3.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CXProperty.h"
#include "DBManager.h"
#include "DBSiteFiles.h"
#include "FuzzEnvironment.h"
#include "Site/CXSitePackage.h"

namespace {

const QByteArray kSeparator = "\n--cxsite-entry--\n";

const QByteArray kSizePrefix = "--cxsite-size=";
constexpr qint64 kLargestSparseEntry = qint64(64) * 1024 * 1024 * 1024;

// A row the program stores in `table`, which must read back as written once the site is accepted.
struct StoredRow {
  const char* table;
  const char* columns;
  QVariantList values;
};

// The rows of the program's own tables, each with values of its own (texts with markup), one in
// the columns of each form the table has had.
const std::vector<StoredRow>& storedRows() {
  static const std::vector<StoredRow> rows{
      {"ArchiveDownload",
       "seq, agent, stationTime, position, content, time, carried, cleared",
       {-7, QStringLiteral("Davis <1>"), QStringLiteral("2023-11-14 22:10"), 11, 2, 1700000000,
        QStringLiteral("<b>rain</b>"), 0}},
      {"ArchiveDownload",
       "agent, stationTime, position",
       {QStringLiteral("Vantage & <2>"), QStringLiteral("2023-11-14 22:15"), 12}},
      {"DavisArchiveRecords", "time, dayRain, monthRain, yearRain", {1700000300, 0.25, 1.5, 12.75}},
      {"DavisArchiveDownload", "id, dateStamp, timeStamp", {5, 12345, 2215}},
  };
  return rows;
}

QString placeholders(int count) {
  QStringList marks;
  for (int i = 1; i <= count; ++i) marks.append(QStringLiteral("?%1").arg(i));
  return marks.join(QStringLiteral(", "));
}

// A failure that says the table itself does not take the row (a missing column, a constraint, a
// refusal), not that the file is damaged, full or out of memory, which the store says as such.
bool isTheTables(const DBResult& result) {
  switch (result.returnCode & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

// Whether the row was stored and reads back as written; none when the file's damage (or a full
// disk, or memory) kept the store from telling.
std::optional<bool> stored(DBManager& db, const StoredRow& row) {
  const int count = int(row.values.size());
  const QString table = QString::fromLatin1(row.table);
  const QString columns = QString::fromLatin1(row.columns);
  // A row of the same key that the file holds already gives way (its first column is the key).
  db.executeSQL(QStringLiteral("DELETE FROM %1 WHERE %2 IS ?1").arg(table, columns.section(QStringLiteral(", "), 0, 0)),
                QVariantList{row.values.first()}, {});
  const DBResult inserted = db.executeSQL(
      QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns, placeholders(count)), row.values, {});
  if (!inserted.isOK()) return isTheTables(inserted) ? std::optional<bool>(false) : std::nullopt;
  QStringList conditions;
  for (const QString& column : columns.split(QStringLiteral(", ")))
    conditions.append(QStringLiteral("%1 IS ?%2").arg(column).arg(conditions.size() + 1));
  int found = 0;
  const DBResult read = db.executeSQL(
      QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table, conditions.join(QStringLiteral(" AND "))),
      row.values, [&found](const DBRowReader& reader) {
        found = int(reader.integerValue(0));
        return true;
      });
  if (!read.isOK()) return isTheTables(read) ? std::optional<bool>(false) : std::nullopt;
  return found == 1;
}

// The table takes the row of one of its forms, or the run stops: the judgement let a table
// through that does not take what the program writes there.
void expectStored(DBManager& db, const std::vector<StoredRow>& forms) {
  bool refused = false;
  for (const StoredRow& row : forms) {
    const std::optional<bool> outcome = stored(db, row);
    if (!outcome) return;
    if (*outcome) return;
    refused = true;
  }
  if (refused) std::abort();
}

void openDatabase(const QString& package, const std::shared_ptr<DBSiteFolder>& folder) {
  DBManager db;
  const QString databasePath = package + QLatin1Char('/') + CXSitePackage::kDatabaseEntry;
  const std::optional<struct stat> database = folder->status(CXSitePackage::kDatabaseEntry);
  if (!database || !S_ISREG(database->st_mode) || db.openDatabaseToJudge(databasePath, folder) != 0 ||
      !db.refusals().isEmpty())
    return;
  std::vector<std::unique_ptr<CXProperty>> owned;
  owned.push_back(CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("T")));
  owned.push_back(CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("H")));
  owned.push_back(CXProperty::stringPropertyNamed(QStringLiteral("forecast"), QStringLiteral("F")));
  CXPropertyList properties;
  for (const auto& property : owned) properties.append(property.get());
  db.judgeTables(properties);
  if (!db.refusals().isEmpty() || db.beginWriting() != 0) return;
  if (!db.createDatabaseTables(properties).isOK() || !db.refusals().isEmpty()) return;
  // Accepted and sound: every table the program writes takes its rows. (A damaged file fails the
  // reads and writes that meet the damage, each saying so.)
  QString integrity;
  db.executeSQL(QStringLiteral("PRAGMA integrity_check(1)"), [&integrity](const DBRowReader& row) {
    integrity = row.textValue(0);
    return false;
  });
  if (integrity != QLatin1String("ok")) return;
  if (isTheTables(db.insertValue(QStringLiteral("outdoorTemperature"), 1700000000, QStringLiteral("61.5"))) ||
      isTheTables(db.insertValue(QStringLiteral("forecast"), 1700000060, QStringLiteral("<i>rain</i> & wind"))))
    std::abort();
  expectStored(db, {{"outdoorTemperature", "time, value", {1700000120, 62.25}}});
  expectStored(db, {{"forecast", "time, value", {1700000180, QStringLiteral("<b>sun</b>")}}});
  for (const char* table : {"ArchiveDownload", "DavisArchiveRecords", "DavisArchiveDownload"}) {
    if (!db.tableExists(QString::fromLatin1(table))) continue;
    std::vector<StoredRow> forms;
    for (const StoredRow& row : storedRows())
      if (std::strcmp(row.table, table) == 0) forms.push_back(row);
    expectStored(db, forms);
  }
  DBRows rows;
  db.executeSQL(QStringLiteral("SELECT time, value FROM outdoorTemperature ORDER BY time DESC LIMIT 10"), properties,
                rows);
  db.executeSQL(QStringLiteral("SELECT MAX(value), MIN(value), COUNT(*) FROM outdoorHumidity"), properties, rows);
  db.stop();
}

void openPackage(const QString& package) {
  // As the document opens one: the folder held open, its entries checked and read there.
  const std::shared_ptr<DBSiteFolder> folder = DBSiteFolder::open(package);
  if (!folder || CXSitePackage::refusedEntry(*folder)) return;
  openDatabase(package, folder);
  auto read = [&](const QString& entry) { return CXSitePackage::readEntry(*folder, entry).value_or(QByteArray()); };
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
