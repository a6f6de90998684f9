/*
 * Reads and writes a Davis log's state through SQL on the site database: the stamp to download
 * after, the latest value in a property's table, and the list of stored records with their rain
 * totals. The stamp is asked of the archive store first, and of the older one-row table only when
 * the store has none. The record functions share one table and do not check that it exists, so
 * createRecordList must have run first. Totals that are not known travel as NULL in both
 * directions.
 */
#include "DavisArchiveStore.h"

#include <QVariant>
#include <algorithm>

#include "Agents/ArchiveStore.h"
#include "DBManager.h"

namespace DavisArchiveStore {

namespace {

// The query in newestRecordStamp spells this name out, so the two must stay the same.
const QString& kStampTable = ArchiveStore::kDavisTableName;

// Keeps NULL apart from 0.0: a total of zero is known and can be added to, a missing one cannot.
std::optional<double> optionalDouble(const DBRowReader& row, int column) {
  if (row.isNull(column)) return std::nullopt;
  return row.doubleValue(column);
}

QVariant variantOf(const std::optional<double>& value) {
  return value ? QVariant(*value) : QVariant();
}

}  // namespace

std::optional<DavisProtocol::ArchiveStamp> newestRecordStamp(DBManager& db) {
  if (!db.tableExists(kStampTable)) return std::nullopt;
  std::optional<DavisProtocol::ArchiveStamp> stamp;
  db.executeSQL(QStringLiteral("SELECT dateStamp, timeStamp FROM DavisArchiveDownload WHERE id = 1"),
                [&stamp](const DBRowReader& row) {
                  if (row.isNull(0) || row.isNull(1)) return true;
                  const qint64 date = row.integerValue(0);
                  const qint64 time = row.integerValue(1);
                  // Anything else was not written here: no stamp, so the whole log is read.
                  if (date < 0 || date > 0xFFFF || time < 0 || time > 0xFFFF) return true;
                  // The range check makes both casts lossless; 65536 would otherwise become 0.
                  stamp = DavisProtocol::archiveStampFrom(static_cast<std::uint16_t>(date),
                                                          static_cast<std::uint16_t>(time));
                  return true;
                });
  return stamp;
}

// The seconds are left at 0. Fields out of range give an invalid QDate or QTime rather than an
// error.
StationStamp stationStamp(const DavisProtocol::ArchiveStamp& stamp) {
  StationStamp station;
  station.date = QDate(stamp.year, stamp.month, stamp.day);
  station.time = QTime(stamp.hour, stamp.minute);
  return station;
}

// A stored stamp that fails the check below gives none; it does not fall back to the older table.
std::optional<DavisProtocol::ArchiveStamp> newestRecordStamp(ArchiveStore& store, DBManager& db) {
  const std::optional<StationStamp> stored = store.storedNewest();
  if (!stored) return newestRecordStamp(db);
  DavisProtocol::ArchiveStamp stamp;
  stamp.year = stored->date.year();
  stamp.month = stored->date.month();
  stamp.day = stored->date.day();
  stamp.hour = stored->time.hour();
  stamp.minute = stored->time.minute();
  // A stamp the console could not have written: none, so the whole log is read.
  if (!stamp.isValid()) return std::nullopt;
  return stamp;
}

bool setNewestRecordStamp(ArchiveStore& store, const DavisProtocol::ArchiveStamp& stamp) {
  return store.setNewest(stationStamp(stamp));
}

// A table name cannot be bound as a parameter, so it is validated and quoted before it goes into
// the text. Of rows with the same time the highest rowid wins. When the row chosen holds NULL the
// result is none, not an earlier row.
std::optional<StoredValue> latestValueAtOrBefore(DBManager& db, const QString& table, qint64 time) {
  if (!DBManager::isValidTableName(table) || !db.tableExists(table)) return std::nullopt;
  std::optional<StoredValue> found;
  db.executeSQL(
      QStringLiteral("SELECT time, value FROM %1 WHERE time <= ?1 ORDER BY time DESC, rowid DESC LIMIT 1")
          .arg(DBManager::quotedIdentifier(table)),
      QVariantList{time}, [&found](const DBRowReader& row) {
        if (!row.isNull(0) && !row.isNull(1)) found = StoredValue{row.integerValue(0), row.doubleValue(1)};
        return true;
      });
  return found;
}

bool createRecordList(DBManager& db) {
  return db
      .executeSQL(QStringLiteral("CREATE TABLE IF NOT EXISTS DavisArchiveRecords "
                                 "(time INTEGER PRIMARY KEY, dayRain REAL, monthRain REAL, yearRain REAL)"),
                  CXPropertyList())
      .isOK();
}

// With 1000, 1300 and 1600 listed, 1300 is held by match and 900 by being below the minimum, while
// 1200 and 1900 are not held. In an empty list MIN is NULL, so the comparison is NULL and nothing
// counts as held.
bool holdsRecordAt(DBManager& db, qint64 time) {
  bool held = false;
  db.executeSQL(QStringLiteral("SELECT EXISTS (SELECT 1 FROM DavisArchiveRecords WHERE time = ?1), "
                               "?1 < (SELECT MIN(time) FROM DavisArchiveRecords)"),
                QVariantList{time}, [&held](const DBRowReader& row) {
                  held = (!row.isNull(0) && row.integerValue(0) != 0) || (!row.isNull(1) && row.integerValue(1) != 0);
                  return true;
                });
  return held;
}

// Noting the same time again replaces that row's totals, as time is the primary key.
bool noteStoredRecord(DBManager& db, qint64 time, const RainTotals& totals) {
  return db
      .executeSQL(QStringLiteral("INSERT OR REPLACE INTO DavisArchiveRecords (time, dayRain, monthRain, yearRain) "
                                 "VALUES (?1, ?2, ?3, ?4)"),
                  CXPropertyList(),
                  QVariantList{time, variantOf(totals.day), variantOf(totals.month), variantOf(totals.year)})
      .isOK();
}

// Strictly before: a record listed at `time` itself is passed over, so its totals are not
// continued from themselves.
std::optional<StoredRecord> recordBefore(DBManager& db, qint64 time) {
  std::optional<StoredRecord> found;
  db.executeSQL(QStringLiteral("SELECT time, dayRain, monthRain, yearRain FROM DavisArchiveRecords WHERE time < ?1 "
                               "ORDER BY time DESC LIMIT 1"),
                QVariantList{time}, [&found](const DBRowReader& row) {
                  if (row.isNull(0)) return true;
                  found = StoredRecord{row.integerValue(0), RainTotals{optionalDouble(row, 1), optionalDouble(row, 2),
                                                                       optionalDouble(row, 3)}};
                  return true;
                });
  return found;
}

// The subquery finds the oldest record to keep: with times 100 to 500 in steps of 100 and a count
// of 3, offset 2 gives 300, and 100 and 200 go. With fewer records than `count` it gives NULL and
// nothing is deleted. A count below 1 acts as 1, so the newest record stays and holdsRecordAt
// still has a minimum that covers the deleted ones.
bool keepLatestRecords(DBManager& db, int count) {
  return db
      .executeSQL(QStringLiteral("DELETE FROM DavisArchiveRecords WHERE time < "
                                 "(SELECT time FROM DavisArchiveRecords ORDER BY time DESC LIMIT 1 OFFSET ?1)"),
                  CXPropertyList(), QVariantList{std::max(count, 1) - 1})
      .isOK();
}

}  // namespace DavisArchiveStore
