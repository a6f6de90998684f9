#pragma once
// What the site database remembers of a Davis console's log: the stamps of the newest archive
// record stored, exactly as the console wrote them (its own local time), so the next download can
// ask for the records after it; and the stored values a download continues from (the rain totals,
// the rain rate).
//
// The stamps live with every driver's in the agent's archive store (ArchiveStore.h), written in
// the same transaction as the rows of the page that brought the record: rows and stamp commit
// together. Sites written before kept them in a table of their own, "DavisArchiveDownload" (one
// row), which is read until the store holds a stamp. Neither capitalised name can ever be a
// property's key.
//
// Beside it, "DavisArchiveRecords" lists the archive records stored, by their time (seconds since
// 1970, the console's stamp read in the computer's time zone), each with the rain totals the
// download had reached with it (none where a total was not known). It answers whether a record
// the console sends is one the site holds already, whatever its place in the console's log, and
// which totals the next download continues from, so that live rows never decide either. Only the
// newest records are kept; a record older than every one listed counts as held.

#include <QString>
#include <optional>

#include "DavisProtocol.h"

class ArchiveStore;
class DBManager;
struct StationStamp;

namespace DavisArchiveStore {

// None when no archive record has been stored yet.
std::optional<DavisProtocol::ArchiveStamp> newestRecordStamp(ArchiveStore& store, DBManager& db);
// In the store's open batch (one is opened when none is).
bool setNewestRecordStamp(ArchiveStore& store, const DavisProtocol::ArchiveStamp& stamp);

// The stamp in the table of earlier sites.
std::optional<DavisProtocol::ArchiveStamp> newestRecordStamp(DBManager& db);

StationStamp stationStamp(const DavisProtocol::ArchiveStamp& stamp);

struct StoredValue {
  qint64 time = 0;  // seconds since 1970
  double value = 0.0;
};

// The newest row of a property's table at or before `time` (seconds since 1970).
std::optional<StoredValue> latestValueAtOrBefore(DBManager& db, const QString& table, qint64 time);

// ---- Stored archive records ----

struct RainTotals {
  std::optional<double> day;
  std::optional<double> month;
  std::optional<double> year;
};

struct StoredRecord {
  qint64 time = 0;  // seconds since 1970
  RainTotals totals;
};

// Made at the start of every download, before the functions below are asked.
bool createRecordList(DBManager& db);
// Whether an archive record of this time is stored (listed, or older than every record listed).
bool holdsRecordAt(DBManager& db, qint64 time);
bool noteStoredRecord(DBManager& db, qint64 time, const RainTotals& totals);
// The listed record latest before `time`.
std::optional<StoredRecord> recordBefore(DBManager& db, qint64 time);
// Keeps the `count` latest records listed.
bool keepLatestRecords(DBManager& db, int count);

}  // namespace DavisArchiveStore
