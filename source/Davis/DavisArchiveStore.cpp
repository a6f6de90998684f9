#include "Davis/DavisArchiveStore.h"

#include "DBManager.h"

namespace DavisArchiveStore {

namespace {

const QString kStampTable = QStringLiteral("DavisArchiveDownload");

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
                  stamp = DavisProtocol::archiveStampFrom(static_cast<std::uint16_t>(date),
                                                          static_cast<std::uint16_t>(time));
                  return true;
                });
  return stamp;
}

bool setNewestRecordStamp(DBManager& db, const DavisProtocol::ArchiveStamp& stamp) {
  const DBResult created = db.executeSQL(
      QStringLiteral("CREATE TABLE IF NOT EXISTS DavisArchiveDownload "
                     "(id INTEGER PRIMARY KEY, dateStamp INTEGER NOT NULL, timeStamp INTEGER NOT NULL)"),
      CXPropertyList());
  if (!created.isOK()) return false;
  return db
      .executeSQL(QStringLiteral("INSERT OR REPLACE INTO DavisArchiveDownload (id, dateStamp, timeStamp) VALUES (1, ?1, ?2)"),
                  CXPropertyList(), QVariantList{int(stamp.dateStamp()), int(stamp.timeStamp())})
      .isOK();
}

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

}  // namespace DavisArchiveStore
