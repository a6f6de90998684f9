#include "ArchiveStore.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "ArchiveRowWriter.h"
#include "ArchiveStoreAgent.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"
#include "StationLocalTime.h"

namespace {

const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Far enough for any run of records set back onto one second.
constexpr qint64 kMaxSecondsMoved = 24 * 3600;

// Eight bytes of the SHA-256 of a record: two different records share one by chance about once
// in 2^64.
std::optional<qint64> fingerprintOf(const QByteArray& content) {
  if (content.isEmpty()) return std::nullopt;
  const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
  qint64 value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | qint64(quint8(digest.at(i)));
  return value;
}

QVariant nullable(const std::optional<qint64>& value) { return value ? QVariant(*value) : QVariant(); }

QString carriedText(const QVariantMap& carried) {
  if (carried.isEmpty()) return QString();
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(carried)).toJson(QJsonDocument::Compact));
}

QVariantMap carriedFrom(const QString& text) {
  if (text.isEmpty()) return {};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}

// The second of a record's rows: its first row with a time.
std::optional<qint64> secondOfRows(const QList<CXProperty*>& rows) {
  for (const CXProperty* row : rows)
    if (row && row->isValid())
      if (const std::optional<qint64> msecs = row->timeMSecsSinceEpoch()) return DBManager::timeForMSecs(*msecs);
  return std::nullopt;
}

const QString kColumns = QStringLiteral("seq, stationTime, position, content, time, carried, cleared");

// "+hh:mm" or "-hh:mm" of an offset from UTC in seconds.
QString offsetText(int utcOffset) {
  const int minutes = std::abs(utcOffset) / 60;
  return QStringLiteral("%1%2:%3")
      .arg(utcOffset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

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
  // The zone's offset from the cache of StationLocalTime: a download asks for every record's.
  const qint64 msecs = moment.toMSecsSinceEpoch();
  const qint64 second = msecs >= 0 ? msecs / 1000 : -((-(msecs + 1)) / 1000) - 1;
  const int offset = StationLocalTime::offsetAt(second);
  StationStamp stamp = fromDateTime(QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset));
  stamp.utcOffset = offset;
  return stamp;
}

qint64 StationStamp::moment() const {
  return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch() - utcOffset.value_or(0);
}

QDateTime StationStamp::toDateTime(const QTimeZone& zone) const { return QDateTime(date, time, zone); }

QString StationStamp::text() const {
  // A download asks for every record's text several times: the digits are written here rather
  // than by the date-time formatter, for the years it writes in four digits (the same text).
  const int year = date.isValid() ? date.year() : 0;
  constexpr int kLongestOffset = 99 * 3600;  // two digits of hours
  if (year < 1 || year > 9999 || !time.isValid() || (utcOffset && std::abs(qint64(*utcOffset)) > kLongestOffset)) {
    QString written = QDateTime(date, time, QTimeZone::utc()).toString(kStampFormat);
    if (utcOffset) written += offsetText(*utcOffset);
    return written;
  }
  char buffer[32];
  char* out = buffer;
  const auto put = [&out](int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      out[i] = char('0' + value % 10);
      value /= 10;
    }
    out += digits;
  };
  put(year, 4);
  *out++ = '-';
  put(date.month(), 2);
  *out++ = '-';
  put(date.day(), 2);
  *out++ = ' ';
  put(time.hour(), 2);
  *out++ = ':';
  put(time.minute(), 2);
  *out++ = ':';
  put(time.second(), 2);
  if (utcOffset) {
    const int minutes = std::abs(*utcOffset) / 60;
    *out++ = *utcOffset < 0 ? '-' : '+';
    put(minutes / 60, 2);
    *out++ = ':';
    put(minutes % 60, 2);
  }
  return QString::fromLatin1(buffer, out - buffer);
}

std::optional<StationStamp> StationStamp::fromText(const QString& text) {
  constexpr qsizetype kStampLength = 19;  // "yyyy-MM-dd HH:mm:ss"
  // The date and the time of day each on its own: as a date-time of the computer's zone, a stamp
  // in the hour skipped when summer time begins would not read (a station's clock need not skip it).
  StationStamp stamp;
  stamp.date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
  stamp.time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
  if (text.size() < kStampLength || text[10] != QLatin1Char(' ') || !stamp.isValid()) return std::nullopt;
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

ArchiveStore::ArchiveStore(ArchiveStoreAgent& agent, ArchiveRowWriter& writer) : agent_(agent), writer_(writer) {}

QString ArchiveStore::agentKey() const {
  return agent_.archiveAgentKey();
}

// The agent commits an open batch when it stops; the database may be gone by the time the
// agent is.
ArchiveStore::~ArchiveStore() = default;

// ---- The list ---------------------------------------------------------------------------------

bool ArchiveStore::hasTable() const {
  if (tableReady_) return true;
  DBManager* db = agent_.archiveDatabase();
  tableReady_ = db && db->tableExists(kTableName);
  return tableReady_;
}

bool ArchiveStore::ensureTable() {
  DBManager* db = agent_.archiveDatabase();
  if (!db) return false;
  if (tableReady_) return true;
  // Earlier versions kept one stamp per agent: (agent PRIMARY KEY, stationTime, position).
  struct EarlierStamp {
    QString agent, stationTime;
    QVariant position;
  };
  QList<EarlierStamp> earlier;
  if (db->tableExists(kTableName)) {
    if (db->executeSQL(QStringLiteral("SELECT seq, content, time, carried, cleared FROM ArchiveDownload LIMIT 1"),
                       [](const DBRowReader&) { return true; })
            .isOK())
      return tableReady_ = true;
    const DBResult read = db->executeSQL(
        QStringLiteral("SELECT agent, stationTime, position FROM ArchiveDownload"), [&earlier](const DBRowReader& row) {
          if (row.isNull(0) || row.isNull(1)) return true;
          earlier.append({row.textValue(0), row.textValue(1), row.isNull(2) ? QVariant() : QVariant(row.integerValue(2))});
          return true;
        });
    if (!read.isOK() || !db->executeSQL(QStringLiteral("DROP TABLE ArchiveDownload"), CXPropertyList()).isOK()) {
      agent_.logArchiveMessage(
          QVLog::kError,
          QStringLiteral("The list of stored archive records could not be made: %1").arg(read.returnMessage));
      return false;
    }
  }
  const char* const statements[] = {
      "CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, agent TEXT NOT NULL, stationTime TEXT NOT NULL, "
      "position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL DEFAULT 0)",
      "CREATE INDEX ArchiveDownloadStamp ON ArchiveDownload (agent, stationTime)",
      "CREATE INDEX ArchiveDownloadTime ON ArchiveDownload (agent, time)",
      "CREATE INDEX ArchiveDownloadOrder ON ArchiveDownload (agent, seq)",
  };
  for (const char* statement : statements) {
    const DBResult made = db->executeSQL(QString::fromLatin1(statement), CXPropertyList());
    if (!made.isOK()) {
      agent_.logArchiveMessage(
          QVLog::kError,
          QStringLiteral("The list of stored archive records could not be made: %1").arg(made.returnMessage));
      return false;
    }
  }
  for (const EarlierStamp& stamp : earlier) {
    if (!db->executeSQL(QStringLiteral("INSERT INTO ArchiveDownload (agent, stationTime, position) VALUES (?1, ?2, ?3)"),
                        CXPropertyList(), QVariantList{stamp.agent, stamp.stationTime, stamp.position})
             .isOK())
      return false;
  }
  return tableReady_ = true;
}

bool ArchiveStore::openDatabase() {
  DBManager* db = agent_.archiveDatabase();
  if (!db) return false;
  db->startTransaction();
  // Made at the first record stored; only an earlier version's table is changed now.
  const bool made = (!db->tableExists(kTableName) || ensureTable()) && agent_.adoptEarlierArchiveTables(*this);
  const bool committed = db->endTransaction(!made).isOK();
  if (!made || !committed)
    agent_.logArchiveMessage(QVLog::kError,
                             QStringLiteral("The archive records stored by an earlier version were not taken over."));
  return made && committed;
}

std::optional<StoredArchiveRecord> ArchiveStore::readLine(const QString& where, const QVariantList& parameters) const {
  DBManager* db = agent_.archiveDatabase();
  if (!db || !hasTable()) return std::nullopt;
  std::optional<StoredArchiveRecord> line;
  db->executeSQL(QStringLiteral("SELECT %1 FROM ArchiveDownload WHERE agent = ?1 %2 LIMIT 1").arg(kColumns, where),
                 QVariantList{agentKey()} + parameters, [&line](const DBRowReader& row) {
                   // Anything else was not written here: no stamp, so the whole log is new.
                   std::optional<StationStamp> stamp = row.isNull(1) ? std::nullopt : StationStamp::fromText(row.textValue(1));
                   if (!stamp) return true;
                   if (!row.isNull(2)) stamp->position = row.integerValue(2);
                   StoredArchiveRecord record;
                   record.sequence = row.integerValue(0);
                   record.stamp = *stamp;
                   record.hasContent = !row.isNull(3);
                   if (!row.isNull(4)) record.second = row.integerValue(4);
                   if (!row.isNull(5)) record.carried = carriedFrom(row.textValue(5));
                   record.clearedAfter = !row.isNull(6) && row.integerValue(6) != 0;
                   line = record;
                   return true;
                 });
  return line;
}

std::optional<StoredArchiveRecord> ArchiveStore::lastStored() const {
  // The open batch's records are read back through the same connection.
  return readLine(QStringLiteral("ORDER BY seq DESC"), {});
}

std::optional<StoredArchiveRecord> ArchiveStore::storedBefore(const StoredArchiveRecord& record) const {
  return readLine(QStringLiteral("AND seq < ?2 ORDER BY seq DESC"), {record.sequence});
}

std::optional<StationStamp> ArchiveStore::storedNewest() const {
  const std::optional<StoredArchiveRecord> last = lastStored();
  if (!last) return std::nullopt;
  return last->stamp;
}

std::optional<StationStamp> ArchiveStore::newest() const {
  if (!last_) return std::nullopt;
  return last_->stamp;
}

bool ArchiveStore::listsByStampAlone(const StationStamp& stamp, qint64 second) const {
  DBManager* db = agent_.archiveDatabase();
  if (!db || !hasTable()) return false;
  bool listed = false;
  db->executeSQL(QStringLiteral("SELECT 1 FROM ArchiveDownload WHERE agent = ?1 AND stationTime = ?2 AND time = ?3 "
                                "AND content IS NULL LIMIT 1"),
                 QVariantList{agentKey(), stamp.text(), second}, [&listed](const DBRowReader&) {
                   listed = true;
                   return false;
                 });
  return listed;
}

bool ArchiveStore::holdsRecordAt(qint64 second) const {
  DBManager* db = agent_.archiveDatabase();
  if (!db || !hasTable()) return false;
  // In the open batch nobody else writes this agent's lines: beyond the latest second listed
  // (as the batch found it, and moved on by its own lines) there is none. A download's records
  // mostly come after every one stored.
  if (batchOpen_ && latestListedSecond_ && second > *latestListedSecond_) return false;
  bool held = false;
  db->executeSQL(QStringLiteral("SELECT 1 FROM ArchiveDownload WHERE agent = ?1 AND time = ?2 LIMIT 1"),
                 QVariantList{agentKey(), second}, [&held](const DBRowReader&) {
                   held = true;
                   return false;
                 });
  return held;
}

qint64 ArchiveStore::freeSecondFrom(qint64 second) const {
  qint64 free = second;
  while (holdsRecordAt(free) && free - second < kMaxSecondsMoved) ++free;
  return free;
}

bool ArchiveStore::adoptEarlierRecords(const QList<StoredArchiveRecord>& records) {
  DBManager* db = agent_.archiveDatabase();
  if (!db || !ensureTable()) return false;
  if (!db->executeSQL(QStringLiteral("DELETE FROM ArchiveDownload WHERE agent = ?1 AND content IS NULL"),
                      CXPropertyList(), QVariantList{agentKey()})
           .isOK())
    return false;
  // Each goes before every line listed: the newest first.
  for (auto it = records.crbegin(); it != records.crend(); ++it) {
    StationRecord line(it->stamp);
    line.carried = it->carried;
    if (!insertLine(line, std::nullopt, it->second, true)) return false;
  }
  return true;
}

bool ArchiveStore::insertLine(const StationRecord& record, std::optional<qint64> fingerprint,
                              std::optional<qint64> second, bool beforeEverything) {
  DBManager* db = agent_.archiveDatabase();
  if (!db) return false;
  // A record the site held before the list began goes before every record listed, in the order
  // given; the others after them, in the order stored.
  const auto statement = [](const QString& sequence) {
    return QStringLiteral("INSERT INTO ArchiveDownload (seq, agent, stationTime, position, content, time, carried) "
                          "VALUES (%1, ?1, ?2, ?3, ?4, ?5, ?6)")
        .arg(sequence);
  };
  static const QString kInsertFirst = statement(
      QStringLiteral("(SELECT CASE WHEN MIN(seq) IS NULL THEN 1 ELSE MIN(seq) - 1 END FROM ArchiveDownload)"));
  static const QString kInsertNext = statement(QStringLiteral("NULL"));
  const QString stampText = record.stamp.text();
  const DBResult result = db->executeSQL(
      beforeEverything ? kInsertFirst : kInsertNext,
      CXPropertyList(),
      QVariantList{agentKey(), stampText, nullable(record.stamp.position), nullable(fingerprint),
                   nullable(second), record.carried.isEmpty() ? QVariant() : QVariant(carriedText(record.carried))});
  if (!result.isOK()) {
    noteFailedRow(result.returnMessage);
    return false;
  }
  if (second && latestListedSecond_) latestListedSecond_ = std::max(*latestListedSecond_, *second);
  if (latestListedStamp_) {
    const QByteArray stamp = stampText.toUtf8();
    if (stamp > *latestListedStamp_) latestListedStamp_ = stamp;
  }
  return true;
}

std::optional<qint64> ArchiveStore::lastInsertedSequence() const {
  DBManager* db = agent_.archiveDatabase();
  if (!db) return std::nullopt;
  return db->lastInsertedRowId();
}

void ArchiveStore::findLatestListed() {
  latestListedSecond_.reset();
  latestListedStamp_.reset();
  DBManager* db = agent_.archiveDatabase();
  if (!db || !hasTable()) return;
  // Each from the end of its index.
  qint64 second = std::numeric_limits<qint64>::min();
  const DBResult seconds = db->executeSQL(QStringLiteral("SELECT MAX(time) FROM ArchiveDownload WHERE agent = ?1"),
                                          QVariantList{agentKey()}, [&second](const DBRowReader& row) {
                                            if (!row.isNull(0)) second = row.integerValue(0);
                                            return true;
                                          });
  if (seconds.isOK()) latestListedSecond_ = second;
  QByteArray stamp;
  const DBResult stamps = db->executeSQL(QStringLiteral("SELECT MAX(stationTime) FROM ArchiveDownload WHERE agent = ?1"),
                                         QVariantList{agentKey()}, [&stamp](const DBRowReader& row) {
                                           if (row.isNull(0)) return true;
                                           const std::string_view text = row.utf8Value(0);
                                           stamp = QByteArray(text.data(), qsizetype(text.size()));
                                           return true;
                                         });
  if (stamps.isOK()) latestListedStamp_ = stamp;
}

// ---- What is new ------------------------------------------------------------------------------

void ArchiveStore::beginDownload() {
  if (batchOpen_) commit();
  downloading_ = true;
  failed_ = false;
  batchFailed_ = false;
  failureText_.clear();
  storedRecords_ = 0;
  alreadyStoredRecords_ = 0;
  refusedByStamp_ = 0;
  recordsSeen_ = 0;
  sawContent_ = false;
  lastMatch_.reset();
  lastVerdict_.reset();
  committedLast_ = last_ = lastStored();
  // After a clear the program made, the station holds only what it logged since.
  afterLastStoredCommitted_ = afterLastStored_ = last_ && last_->clearedAfter;
  oldestByStamp_.reset();
  if (const std::optional<StoredArchiveRecord> oldest = readLine(QStringLiteral("ORDER BY seq ASC"), {});
      oldest && !oldest->hasContent)
    oldestByStamp_ = oldest->stamp;
}

ArchiveStore::Verdict ArchiveStore::judge(const StationRecord& record, std::optional<qint64> fingerprint) {
  lastMatch_.reset();
  // A station that tells its records apart by nothing but the time the computer gave them.
  if (!fingerprint) {
    // After a clear the first record is new whatever its time; from then on each must be later
    // than the one stored before it, or it is one that came twice.
    if (afterLastStored_ && storedRecords_ == 0) return Verdict::New;
    if (last_ && record.stamp <= last_->stamp) return Verdict::NotLater;
    afterLastStored_ = true;
    return Verdict::New;
  }

  DBManager* db = agent_.archiveDatabase();
  std::optional<StoredArchiveRecord> same;
  std::optional<StoredArchiveRecord> sameStamp;
  // A record is looked for by its wall clock, whatever offset it was given: a driver that dates
  // the records of a listing one after the other may give a record of the hour repeated when
  // summer time ends the other pass at another download (it goes on from the newest stored), and
  // its bytes tell it still.
  constexpr qsizetype kWallClockLength = 19;  // "yyyy-MM-dd HH:mm:ss"
  const QString wallClock = record.stamp.text().left(kWallClockLength);
  // In the open batch a wall clock after the latest stamp listed (compared as the list's index
  // compares them: their bytes) begins no stamp listed.
  const bool unlisted = batchOpen_ && latestListedStamp_ && wallClock.toUtf8() > *latestListedStamp_;
  if (db && hasTable() && !unlisted) {
    // Every stamp of that wall clock: the bare one and those with an offset ("+", "-" sort
    // before "~").
    static const QString kSameStamp =
        QStringLiteral("SELECT %1 FROM ArchiveDownload WHERE agent = ?1 AND stationTime >= ?2 AND stationTime < ?3")
            .arg(kColumns);
    db->executeSQL(kSameStamp,
                   QVariantList{agentKey(), wallClock, wallClock + QLatin1Char('~')}, [&](const DBRowReader& row) {
                     StoredArchiveRecord line;
                     line.sequence = row.integerValue(0);
                     line.stamp = StationStamp::fromText(row.textValue(1)).value_or(record.stamp);
                     if (!row.isNull(2)) line.stamp.position = row.integerValue(2);
                     line.hasContent = !row.isNull(3);
                     if (!row.isNull(4)) line.second = row.integerValue(4);
                     if (!row.isNull(5)) line.carried = carriedFrom(row.textValue(5));
                     if (line.hasContent && row.integerValue(3) == *fingerprint) {
                       same = line;
                       return false;
                     }
                     // Earlier versions knew a record by its stamp (Davis: and its second).
                     if (!line.hasContent && (!line.second || !record.second || *line.second == *record.second))
                       sameStamp = line;
                     return true;
                   });
  }
  if (same) {
    lastMatch_ = same;
    // The record stored last, found again: everything the station logged after it is new.
    if (last_ && same->sequence == last_->sequence) afterLastStored_ = true;
    return Verdict::Stored;
  }
  if (afterLastStored_) return Verdict::New;
  if (sameStamp) {
    lastMatch_ = sameStamp;
    // The newest record an earlier version stored: what the station logged after it is new,
    // though its clock was set back before it.
    if (last_ && sameStamp->sequence == last_->sequence) afterLastStored_ = true;
    return Verdict::StoredByStamp;
  }
  if (oldestByStamp_ && record.stamp < *oldestByStamp_) return Verdict::StoredByStamp;
  afterLastStored_ = true;
  return Verdict::New;
}

std::optional<qint64> ArchiveStore::fingerprint(const QByteArray& content) {
  // A record is asked about, then stored and listed: its bytes are hashed once.
  if (!fingerprinted_ || fingerprinted_->first != content) fingerprinted_ = std::make_pair(content, fingerprintOf(content));
  return fingerprinted_->second;
}

bool ArchiveStore::isNew(const StationRecord& record) {
  const std::optional<qint64> fingerprint = this->fingerprint(record.content);
  const QString key = record.stamp.text() + QLatin1Char('/') + (fingerprint ? QString::number(*fingerprint) : QString());
  if (lastVerdict_ && lastVerdict_->first == key) return lastVerdict_->second;
  ++recordsSeen_;
  if (fingerprint) sawContent_ = true;
  const Verdict verdict = judge(record, fingerprint);
  const bool fresh = verdict == Verdict::New;
  lastVerdict_ = std::make_pair(key, fresh);
  if (fresh) return true;
  ++alreadyStoredRecords_;
  if (verdict == Verdict::StoredByStamp) {
    // Stored, says what an earlier version kept, which knew no more than the stamps: not proof
    // enough to clear the station. Listed with its bytes, it is known at the next download.
    ++refusedByStamp_;
    if (!failed_ && beginBatch()) listRefusedByStamp(record, fingerprint);
  }
  return false;
}

void ArchiveStore::listRefusedByStamp(const StationRecord& record, std::optional<qint64> fingerprint) {
  // Where this version would have put its rows: the first second from its own that no listed
  // record holds (two stamps of the hour a zone skips name one moment, the later stored a second
  // on). A record later set back onto that second then goes past it.
  const std::optional<qint64> second =
      record.second ? std::optional<qint64>(freeSecondFrom(*record.second)) : std::nullopt;
  if (!lastMatch_) {
    // Older than every stamp an earlier version kept: before everything listed.
    insertLine(record, fingerprint, second, true);
    return;
  }
  // The line an earlier version kept stands for one record, this one: it takes its bytes, and
  // a record set back onto its stamp later is not taken for it again.
  DBManager* db = agent_.archiveDatabase();
  if (!db) return;
  const DBResult result = db->executeSQL(
      QStringLiteral("UPDATE ArchiveDownload SET content = ?1, time = COALESCE(time, ?2) WHERE seq = ?3"),
      CXPropertyList(), QVariantList{nullable(fingerprint), nullable(second), lastMatch_->sequence});
  if (!result.isOK()) {
    noteFailedRow(result.returnMessage);
    return;
  }
  if (!lastMatch_->second && second) {
    lastMatch_->second = second;
    if (latestListedSecond_) latestListedSecond_ = std::max(*latestListedSecond_, *second);
  }
  lastMatch_->hasContent = fingerprint.has_value();
  if (last_ && last_->sequence == lastMatch_->sequence) {
    last_->second = lastMatch_->second;
    last_->hasContent = lastMatch_->hasContent;
  }
}

// ---- Storing ----------------------------------------------------------------------------------

bool ArchiveStore::beginBatch() {
  if (batchOpen_) return true;
  DBManager* db = agent_.archiveDatabase();
  if (!db) return false;
  const DBResult begun = db->startTransaction();
  batchOpen_ = true;
  batchFailed_ = false;
  recordsInBatch_ = 0;
  batchTimes_.clear();
  if (!begun.isOK()) noteFailedRow(begun.returnMessage);
  if (!batchFailed_ && !ensureTable()) noteFailedRow(QStringLiteral("the list of stored archive records could not be made"));
  if (!batchFailed_) findLatestListed();
  return !batchFailed_;
}

ArchiveStore::Outcome ArchiveStore::store(const StationRecord& record, const QList<CXProperty*>& rows) {
  // A record handed over outside a download is a download of its own, committed at once.
  if (!downloading_) {
    beginDownload();
    const Outcome outcome = store(record, rows);
    finishDownload();
    return failed_ ? Outcome::Failed : outcome;
  }
  // A record refused on its stamp alone is listed at its second, which holds an earlier
  // version's rows of it: a record set back onto that second goes beside them.
  if (!record.second)
    if (const std::optional<qint64> second = secondOfRows(rows)) {
      StationRecord placed = record;
      placed.second = second;
      return store(placed, rows);
    }
  if (!isNew(record)) return Outcome::AlreadyStored;
  // Asked once: a record stored is found as stored when asked again.
  lastVerdict_.reset();
  return storeInDownload(record, rows);
}

ArchiveStore::Outcome ArchiveStore::storeInDownload(const StationRecord& record, const QList<CXProperty*>& rows) {
  // After a failure nothing more of this download is written: the station keeps it all.
  if (failed_ || !agent_.archiveDatabase()) return Outcome::Failed;
  if (!beginBatch()) {
    commit();
    return Outcome::Failed;
  }
  std::optional<qint64> second = record.second ? record.second : secondOfRows(rows);
  // Never over a stored record: the clock was set back onto its second.
  QList<CXProperty*> written = rows;
  std::vector<std::unique_ptr<CXProperty>> moved;
  if (second) {
    const qint64 free = freeSecondFrom(*second);
    if (free != *second) {
      agent_.logArchiveMessage(QVLog::kNotice,
                               QStringLiteral("Archive record of %1 stored %2 s later: a record stored before has "
                                              "that time (the station's clock was set back).")
                                   .arg(record.stamp.text())
                                   .arg(free - *second));
      written.clear();
      for (const CXProperty* row : rows) {
        if (!row) continue;
        moved.push_back(row->copy());
        CXProperty* copy = moved.back().get();
        if (const std::optional<QDateTime> time = row->time()) copy->setTime(time->addSecs(free - *second));
        written.append(copy);
      }
      second = free;
    }
  }
  if (!written.isEmpty()) {
    // The rows go in beside the older rows of their seconds; the commit clears those.
    const ArchiveRowWriter::Written rows = writer_.writeArchivedRows(written);
    for (const auto& [table, time] : rows.rows) noteRowWritten(table, time);
    if (!rows.rowFailure.isEmpty()) noteFailedRow(rows.rowFailure);
    if (!rows.allIn) noteFailedRow(QString());
  }
  if (!batchFailed_ && insertLine(record, fingerprint(record.content), second, false)) {
    StoredArchiveRecord line;
    line.sequence = lastInsertedSequence().value_or(last_ ? last_->sequence + 1 : 1);
    line.stamp = record.stamp;
    line.second = second;
    line.carried = record.carried;
    line.hasContent = !record.content.isEmpty();
    last_ = line;
  }
  if (batchFailed_) {
    commit();
    return Outcome::Failed;
  }
  ++storedRecords_;
  if (++recordsInBatch_ >= kRecordsPerTransaction && !commit()) return Outcome::Failed;
  return Outcome::Stored;
}

void ArchiveStore::noteFailedRow(const QString& message) {
  if (!batchOpen_) return;
  batchFailed_ = true;
  if (!message.isEmpty() && failureText_.isEmpty()) failureText_ = message;
}

void ArchiveStore::noteRowWritten(const QString& table, qint64 time) {
  if (!batchOpen_) return;
  auto found = batchTimes_.find(table);
  if (found == batchTimes_.end()) {
    batchTimes_.insert(table, BatchSpan{time, time, 1, time, true});
    return;
  }
  BatchSpan& span = *found;
  span.first = std::min(span.first, time);
  span.last = std::max(span.last, time);
  ++span.rows;
  span.ascending = span.ascending && time > span.latest;
  span.latest = time;
}

void ArchiveStore::replaceOlderRowsOfTheBatch() {
  DBManager* db = agent_.archiveDatabase();
  if (!db) return;
  // One statement per table and batch rather than one per row: of the rows sharing a second in
  // the span the batch wrote, only the newest (the record's) stays. Mostly no second holds two,
  // which one pass along the time index tells, cheaper than pairing every row of the span; and
  // when the span holds no row but the batch's own, each at a later second than the one before,
  // counting them tells it more cheaply still.
  for (auto it = batchTimes_.cbegin(); it != batchTimes_.cend() && !batchFailed_; ++it) {
    if (!DBManager::isValidTableName(it.key())) continue;
    const QString table = DBManager::quotedIdentifier(it.key());
    const BatchSpan& span = it.value();
    if (span.ascending) {
      std::optional<qint64> inSpan;
      const DBResult counted =
          db->executeSQL(QStringLiteral("SELECT count(*) FROM %1 WHERE time BETWEEN ?1 AND ?2").arg(table),
                         QVariantList{span.first, span.last}, [&inSpan](const DBRowReader& row) {
                           inSpan = row.integerValue(0);
                           return true;
                         });
      if (!counted.isOK()) {
        noteFailedRow(counted.returnMessage);
        break;
      }
      if (inSpan && *inSpan == span.rows) continue;
    }
    bool shared = false;
    const DBResult looked = db->executeSQL(
        QStringLiteral("SELECT 1 FROM %1 WHERE time BETWEEN ?1 AND ?2 GROUP BY time HAVING count(*) > 1 LIMIT 1")
            .arg(table),
        QVariantList{span.first, span.last}, [&shared](const DBRowReader&) {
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
        CXPropertyList(), QVariantList{span.first, span.last});
    if (!result.isOK()) noteFailedRow(result.returnMessage);
  }
  batchTimes_.clear();
}

bool ArchiveStore::commit() {
  if (!batchOpen_) return !failed_;
  if (!batchFailed_) replaceOlderRowsOfTheBatch();
  batchTimes_.clear();
  batchOpen_ = false;
  latestListedSecond_.reset();
  latestListedStamp_.reset();
  recordsInBatch_ = 0;
  DBManager* db = agent_.archiveDatabase();
  const bool rollback = batchFailed_;
  const DBResult ended = db ? db->endTransaction(rollback) : DBResult::failure(-1, QStringLiteral("no database"));
  if (!rollback && ended.isOK()) {
    committedLast_ = last_;
    afterLastStoredCommitted_ = afterLastStored_;
    // The agent's status: records go in again.
    if (!failed_) agent_.noteArchiveStored();
    return !failed_;
  }
  fail(ended.isOK() ? failureText_ : ended.returnMessage);
  return false;
}

void ArchiveStore::fail(const QString& message) {
  // What the file holds is what the next download goes on from; the list's table too may have
  // been made in the transaction that was rolled back.
  tableReady_ = false;
  last_ = committedLast_;
  afterLastStored_ = afterLastStoredCommitted_;
  lastVerdict_.reset();
  batchFailed_ = false;
  const bool first = !failed_;
  failed_ = true;
  if (failureText_.isEmpty()) failureText_ = message;
  if (!first) return;
  // The agent's status says so until records go in again, and the archive is not obtained, so
  // the driver asks for it again.
  agent_.noteArchiveStoreFailed(failureText_);
}

void ArchiveStore::prune() {
  DBManager* db = agent_.archiveDatabase();
  if (!db || !hasTable()) return;
  // Enough to find again every record of the station's whole memory as the last complete
  // download listed it.
  const qint64 kept = std::max<qint64>(kRecordsKept, 2 * qint64(recordsSeen_));
  db->executeSQL(QStringLiteral("DELETE FROM ArchiveDownload WHERE agent = ?1 AND seq <= "
                                "(SELECT seq FROM ArchiveDownload WHERE agent = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)"),
                 CXPropertyList(), QVariantList{agentKey(), kept});
}

void ArchiveStore::settleEarlierStamps() {
  DBManager* db = agent_.archiveDatabase();
  if (!db || !hasTable()) return;
  // A whole listing went in: every record the station holds is listed with its bytes now (those
  // refused on an earlier version's stamp too), and whatever it logs from now on is later than
  // them. The stamp an earlier version kept (no bytes, no second) judges nothing more: kept, it
  // would refuse a record logged after a clock set back before it, or after a clear the station
  // did not acknowledge. It stays while it is the record stored last, which the next download
  // goes on from.
  db->executeSQL(QStringLiteral("DELETE FROM ArchiveDownload WHERE agent = ?1 AND content IS NULL AND time IS NULL "
                                "AND seq < (SELECT MAX(seq) FROM ArchiveDownload WHERE agent = ?1)"),
                 CXPropertyList(), QVariantList{agentKey()});
}

bool ArchiveStore::finishDownload() {
  const bool committed = commit();
  downloading_ = false;
  // A failure is already in the agent's status (noteStoreFailed), until records go in again.
  if (!committed) return false;
  if (sawContent_) settleEarlierStamps();
  prune();
  // Everything the station sent is in (a download with nothing new, too).
  agent_.noteArchiveStored();
  if (refusedByStamp_ > 0)
    agent_.logArchiveMessage(QVLog::kNotice,
                             QStringLiteral("%1 archive records not stored: an earlier version stored records of "
                                            "their times. The station's memory is kept this time.")
                                 .arg(refusedByStamp_));
  return refusedByStamp_ == 0;
}

void ArchiveStore::abandonDownload() {
  if (batchOpen_) commit();
  downloading_ = false;
}

void ArchiveStore::noteStationCleared() {
  DBManager* db = agent_.archiveDatabase();
  const std::optional<StoredArchiveRecord> last = lastStored();
  if (!db || !last) return;
  if (db->executeSQL(QStringLiteral("UPDATE ArchiveDownload SET cleared = 1 WHERE seq = ?1"), CXPropertyList(),
                     QVariantList{last->sequence})
          .isOK())
    last_ = committedLast_ = [&] {
      StoredArchiveRecord cleared = *last;
      cleared.clearedAfter = true;
      return cleared;
    }();
}
