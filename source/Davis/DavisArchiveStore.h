#pragma once
// What the site database remembers of a Davis console's log: the stamps of the newest archive
// record stored, exactly as the console wrote them (its own local time), so the next download can
// ask for the records after it; and the stored values a download continues from (the rain totals,
// the rain rate).
//
// The stamps live in a table of their own, "DavisArchiveDownload" (one row), written in the same
// transaction as the rows of the page that brought the record: rows and stamp commit together.
// Its capitalised name can never be a property's key.

#include <QString>
#include <optional>

#include "Davis/DavisProtocol.h"

class DBManager;

namespace DavisArchiveStore {

// None when no archive record has been stored yet.
std::optional<DavisProtocol::ArchiveStamp> newestRecordStamp(DBManager& db);
bool setNewestRecordStamp(DBManager& db, const DavisProtocol::ArchiveStamp& stamp);

struct StoredValue {
  qint64 time = 0;  // seconds since 1970
  double value = 0.0;
};

// The newest row of a property's table at or before `time` (seconds since 1970).
std::optional<StoredValue> latestValueAtOrBefore(DBManager& db, const QString& table, qint64 time);

}  // namespace DavisArchiveStore
