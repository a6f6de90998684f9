#include "ArchiveStore.h"

#include <algorithm>
#include <cstdlib>

#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "QVLog.h"
#include "WeatherAgent.h"

namespace {

const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

}  // namespace

// ---------------------------------------------------------------------------------------------
// StationStamp

StationStamp StationStamp::fromDateTime(const QDateTime& moment) {
  StationStamp stamp;
  stamp.date = moment.date();
  stamp.time = moment.time();
  return stamp;
}

StationStamp StationStamp::fromLocalMoment(const QDateTime& moment) {
  const QDateTime local = moment.toLocalTime();
  StationStamp stamp = fromDateTime(local);
  stamp.utcOffset = local.offsetFromUtc();
  return stamp;
}

qint64 StationStamp::moment() const {
  return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch() - utcOffset.value_or(0);
}

QDateTime StationStamp::toDateTime(const QTimeZone& zone) const { return QDateTime(date, time, zone); }

QString StationStamp::text() const {
  QString written = QDateTime(date, time, QTimeZone::utc()).toString(kStampFormat);
  if (utcOffset) {
    const int minutes = std::abs(*utcOffset) / 60;
    written += QStringLiteral("%1%2:%3")
                   .arg(*utcOffset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
  }
  return written;
}

std::optional<StationStamp> StationStamp::fromText(const QString& text) {
  constexpr qsizetype kStampLength = 19;  // "yyyy-MM-dd HH:mm:ss"
  const QDateTime parsed = QDateTime::fromString(text.left(kStampLength), kStampFormat);
  if (!parsed.isValid()) return std::nullopt;
  StationStamp stamp;
  stamp.date = parsed.date();
  stamp.time = parsed.time();
  if (text.size() == kStampLength) return stamp;
  // "+hh:mm" or "-hh:mm"
  const QString offset = text.mid(kStampLength);
  bool hoursOk = false;
  bool minutesOk = false;
  const int hours = offset.mid(1, 2).toInt(&hoursOk);
  const int minutes = offset.mid(4, 2).toInt(&minutesOk);
  if (offset.size() != 6 || (offset[0] != QLatin1Char('+') && offset[0] != QLatin1Char('-')) ||
      offset[3] != QLatin1Char(':') || !hoursOk || !minutesOk || hours > 23 || minutes > 59)
    return std::nullopt;
  stamp.utcOffset = (offset[0] == QLatin1Char('-') ? -1 : 1) * (hours * 3600 + minutes * 60);
  return stamp;
}

// ---------------------------------------------------------------------------------------------
// ArchiveStore

const QString ArchiveStore::kTableName = QStringLiteral("ArchiveDownload");
const QString ArchiveStore::kDavisTableName = QStringLiteral("DavisArchiveDownload");

ArchiveStore::ArchiveStore(WeatherAgent& agent) : agent_(agent) {}

QString ArchiveStore::agentKey() const { return QString::fromLatin1(agent_.metaObject()->className()); }

// The agent commits an open batch when it stops; the database may be gone by the time the
// agent is.
ArchiveStore::~ArchiveStore() = default;

std::optional<StationStamp> ArchiveStore::storedNewest() const {
  DBManager* db = agent_.db();
  if (!db) return std::nullopt;
  // The open batch's stamp is not in the table before its commit.
  if (batchOpen_ && stampToWrite_) return newest_;
  if (!db->tableExists(kTableName)) return std::nullopt;
  std::optional<StationStamp> stamp;
  db->executeSQL(QStringLiteral("SELECT stationTime, position FROM ArchiveDownload WHERE agent = ?1"),
                 QVariantList{agentKey()}, [&stamp](const DBRowReader& row) {
                   if (row.isNull(0)) return true;
                   // Anything else was not written here: no stamp, so the whole log is new.
                   stamp = StationStamp::fromText(row.textValue(0));
                   if (stamp && !row.isNull(1)) stamp->position = row.integerValue(1);
                   return true;
                 });
  return stamp;
}

void ArchiveStore::beginDownload() {
  if (batchOpen_) commit();
  downloading_ = true;
  failed_ = false;
  batchFailed_ = false;
  failureText_.clear();
  storedRecords_ = 0;
  alreadyStoredRecords_ = 0;
  committedNewest_ = newest_ = storedNewest();
}

bool ArchiveStore::beginBatch() {
  if (batchOpen_) return true;
  DBManager* db = agent_.db();
  if (!db) return false;
  const DBResult begun = db->startTransaction();
  batchOpen_ = true;
  batchFailed_ = false;
  recordsInBatch_ = 0;
  batchTimes_.clear();
  if (!begun.isOK()) noteFailedRow(begun.returnMessage);
  return !batchFailed_;
}

ArchiveStore::Outcome ArchiveStore::store(const StationStamp& stamp, const QList<CXProperty*>& record) {
  if (!downloading_) {
    beginDownload();
    const Outcome outcome = store(stamp, record);
    finishDownload();
    return failed_ ? Outcome::Failed : outcome;
  }
  if (!isNew(stamp)) {
    ++alreadyStoredRecords_;
    return Outcome::AlreadyStored;
  }
  return storeUnchecked(stamp, record);
}

ArchiveStore::Outcome ArchiveStore::storeUnchecked(const StationStamp& stamp, const QList<CXProperty*>& record) {
  // A record handed over outside a download is a download of its own, committed at once.
  const bool single = !downloading_;
  if (single) beginDownload();
  const Outcome outcome = storeInDownload(stamp, record);
  if (single) {
    finishDownload();
    return failed_ ? Outcome::Failed : outcome;
  }
  return outcome;
}

ArchiveStore::Outcome ArchiveStore::storeInDownload(const StationStamp& stamp, const QList<CXProperty*>& record) {
  // After a failure nothing more of this download is written: the station keeps it all.
  if (failed_ || !agent_.db()) return Outcome::Failed;
  if (!beginBatch()) {
    commit();
    return Outcome::Failed;
  }
  if (!record.isEmpty() && !agent_.pushArchived(record)) noteFailedRow(QString());
  if (!batchFailed_) noteNewest(stamp);
  if (batchFailed_) {
    commit();
    return Outcome::Failed;
  }
  ++storedRecords_;
  if (++recordsInBatch_ >= kRecordsPerTransaction && !commit()) return Outcome::Failed;
  return Outcome::Stored;
}

bool ArchiveStore::setNewest(const StationStamp& stamp) {
  if (failed_ || !beginBatch()) return false;
  noteNewest(stamp);
  return true;
}

void ArchiveStore::noteNewest(const StationStamp& stamp) {
  // The batch's rows and its last stamp commit together; the stamp is written once, at the
  // commit, rather than with every record.
  newest_ = stamp;
  stampToWrite_ = true;
}

bool ArchiveStore::writeStamp(const StationStamp& stamp) {
  DBManager* db = agent_.db();
  if (!db) return false;
  DBResult result = db->executeSQL(QStringLiteral("CREATE TABLE IF NOT EXISTS ArchiveDownload "
                                                  "(agent TEXT PRIMARY KEY, stationTime TEXT NOT NULL, position INTEGER)"),
                                   CXPropertyList());
  if (result.isOK()) {
    result = db->executeSQL(
        QStringLiteral("INSERT OR REPLACE INTO ArchiveDownload (agent, stationTime, position) VALUES (?1, ?2, ?3)"),
        CXPropertyList(),
        QVariantList{agentKey(), stamp.text(), stamp.position ? QVariant(*stamp.position) : QVariant()});
  }
  if (!result.isOK()) {
    noteFailedRow(result.returnMessage);
    return false;
  }
  return true;
}

void ArchiveStore::noteFailedRow(const QString& message) {
  if (!batchOpen_) return;
  batchFailed_ = true;
  if (!message.isEmpty() && failureText_.isEmpty()) failureText_ = message;
}

bool ArchiveStore::noteRowWritten(const QString& table, qint64 time) {
  if (!batchOpen_) return false;
  auto found = batchTimes_.find(table);
  if (found == batchTimes_.end())
    batchTimes_.insert(table, {time, time});
  else
    *found = {std::min(found->first, time), std::max(found->second, time)};
  return true;
}

void ArchiveStore::replaceOlderRowsOfTheBatch() {
  DBManager* db = agent_.db();
  if (!db) return;
  // One statement per table and batch rather than one per row: of the rows sharing a second in
  // the span the batch wrote, only the newest (the record's) stays. Mostly no second holds two,
  // which one pass along the time index tells, cheaper than pairing every row of the span.
  for (auto it = batchTimes_.cbegin(); it != batchTimes_.cend() && !batchFailed_; ++it) {
    if (!DBManager::isValidTableName(it.key())) continue;
    const QString table = DBManager::quotedIdentifier(it.key());
    bool shared = false;
    const DBResult looked = db->executeSQL(
        QStringLiteral("SELECT 1 FROM %1 WHERE time BETWEEN ?1 AND ?2 GROUP BY time HAVING count(*) > 1 LIMIT 1")
            .arg(table),
        QVariantList{it.value().first, it.value().second}, [&shared](const DBRowReader&) {
          shared = true;
          return true;
        });
    if (!looked.isOK()) {
      noteFailedRow(looked.returnMessage);
      break;
    }
    if (!shared) continue;
    const DBResult result = db->executeSQL(
        QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT older.rowid FROM %1 AS older JOIN %1 AS newer "
                       "ON newer.time = older.time AND newer.rowid > older.rowid "
                       "WHERE older.time BETWEEN ?1 AND ?2)")
            .arg(table),
        CXPropertyList(), QVariantList{it.value().first, it.value().second});
    if (!result.isOK()) noteFailedRow(result.returnMessage);
  }
  batchTimes_.clear();
}

bool ArchiveStore::commit() {
  if (!batchOpen_) return !failed_;
  if (!batchFailed_) replaceOlderRowsOfTheBatch();
  if (!batchFailed_ && stampToWrite_ && newest_) writeStamp(*newest_);
  stampToWrite_ = false;
  batchTimes_.clear();
  batchOpen_ = false;
  recordsInBatch_ = 0;
  DBManager* db = agent_.db();
  const bool rollback = batchFailed_;
  const DBResult ended = db ? db->endTransaction(rollback) : DBResult::failure(-1, QStringLiteral("no database"));
  if (!rollback && ended.isOK()) {
    committedNewest_ = newest_;
    // The agent's status: records go in again.
    if (!failed_) agent_.noteStoreSucceeded(WeatherAgent::StoredReadings::Archived);
    return !failed_;
  }
  fail(ended.isOK() ? failureText_ : ended.returnMessage);
  return false;
}

void ArchiveStore::fail(const QString& message) {
  // What the file holds is what the next download goes on from.
  newest_ = committedNewest_;
  batchFailed_ = false;
  const bool first = !failed_;
  failed_ = true;
  if (failureText_.isEmpty()) failureText_ = message;
  if (!first) return;
  // The agent's status says so until records go in again, and the archive is not obtained, so
  // the driver asks for it again.
  agent_.setFailedTransactions(agent_.failedTransactions() + 1);
  agent_.setLastFailedTransaction(Clock::now());
  agent_.setArchiveSuccessfullyObtained(false);
  agent_.noteStoreFailed(WeatherAgent::StoredReadings::Archived, failureText_);
}

bool ArchiveStore::finishDownload() {
  const bool committed = commit();
  downloading_ = false;
  // Everything the station sent is in (a download with nothing new, too).
  if (committed) agent_.noteStoreSucceeded(WeatherAgent::StoredReadings::Archived);
  return committed;
}

void ArchiveStore::abandonDownload() {
  if (batchOpen_) commit();
  downloading_ = false;
}
