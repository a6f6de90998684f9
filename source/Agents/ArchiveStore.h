#pragma once
// The one road of a station's log into the site database, taken by every download driver
// (Davis, RainWise CC-3000 and WS-2000, Kestrel, Fine Offset).
//
// A driver decodes each record of the station's log into its archived twins and hands them over
// with the record as the station sent it: its stamp (the time on the station's own clock, and
// its place in the log where the station has one) and its bytes. The store:
// - lists the records stored, in the order they were stored (the station's own order), in one
//   table of the site, "ArchiveDownload": one row per record with the agent (its driver's
//   class), the stamp, the position, a fingerprint of the bytes, the second its rows are stored
//   at and what the driver continues from (Davis' rain totals). The rows of a record and its
//   line commit together, in the same transaction. Live rows never decide what is already
//   stored: they carry the computer's clock, the log carries the station's;
// - decides what is new by the station's order, not by its clock, which may have been set back
//   (by the program's own clock setting or by hand, by an hour or by a year). A record is
//   already stored when a listed record has the same wall clock (whatever offset each was given)
//   and the same bytes; the one stored last found again means that every record after it is new,
//   whatever its time; so does a record found new, and a clear the program made after the last
//   record stored. Only what earlier versions kept, a stamp without bytes, is judged by stamps: a
//   record at or older than it counts as stored, and finding the newest of them again means that
//   every record after it is new. Such a stamp stands for one record: the first found at it takes
//   it over with its bytes (listed at the second this version would have given its rows), so a
//   record set back onto that stamp later is not taken for it. Once a whole download went in,
//   every record the station holds is listed with its bytes: an earlier version's stamp without
//   a second then goes (unless it is the record stored last), and judges nothing more. A driver
//   that gives no bytes (its station stamps nothing: the Fine Offset, dated by the computer) is
//   judged by its stamps, stored when later than the one stored before it (after a clear the
//   first is new whatever its time);
// - never writes over a stored record: a record whose second already holds a stored record's
//   rows (the clock was set back onto it) is stored at the first second after it that holds
//   none, so both keep their own values, one row of a property per second. A live row of its
//   second gives way to it;
// - writes the records in transactions of kRecordsPerTransaction, and reports success only
//   after the commit: a batch that fails is rolled back whole;
// - tells the driver whether the station's memory may be cleared: only when every record of
//   the download is committed, nothing failed and nothing was refused on its stamp alone. A
//   failed store (a database opened read-only, a full disk) counts one failed transaction per
//   download, leaves the archive not obtained (so the driver asks for it again at its next poll)
//   and tells the agent, whose status says so until a commit goes in
//   (ArchiveStoreAgent::noteArchiveStoreFailed, noteArchiveStored).
// The list keeps the newest records, at least twice as many as the station held at the last
// complete download, so a station's whole memory is always found in it.
//
// Sites of earlier versions kept one stamp per agent in "ArchiveDownload" (agent, stationTime,
// position); the store makes that the first line of its list when the site is opened. A driver
// whose earlier tables hold more adopts them then too (ArchiveStoreAgent::adoptEarlierArchiveTables).
//
// Everything runs on the main thread.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <QVariantMap>
#include <optional>
#include <utility>

class ArchiveRowWriter;
class ArchiveStoreAgent;
class CXProperty;

// A record's time as the station wrote it: a date and a time of day on the station's own clock,
// in no time zone; compared by their components. `position` is where the station keeps the
// record in its log (the Fine Offset's ring address): stored with the time, never compared.
struct StationStamp {
  QDate date;
  QTime time;
  std::optional<qint64> position;
  // For a station whose clock keeps local time: the zone's offset from UTC at the record, in
  // seconds, which tells the two passes of the hour repeated when summer time ends apart. Two
  // stamps that both carry one compare as the moments they are; otherwise by their components
  // (a stamp stored before offsets were kept is the same wall clock).
  std::optional<int> utcOffset;

  bool isValid() const { return date.isValid() && time.isValid(); }
  // The components of `moment` in its own time zone (a local time gives the wall clock).
  static StationStamp fromDateTime(const QDateTime& moment);
  // The wall clock of `moment` in the computer's time zone, with the offset in force then.
  static StationStamp fromLocalMoment(const QDateTime& moment);
  // The components as a date-time in `zone`.
  QDateTime toDateTime(const QTimeZone& zone) const;
  // "yyyy-MM-dd HH:mm:ss", which sorts as the stamps do, and "+hh:mm" after it with an offset.
  QString text() const;
  static std::optional<StationStamp> fromText(const QString& text);

  friend bool operator<(const StationStamp& a, const StationStamp& b) {
    if (a.utcOffset && b.utcOffset) return a.moment() < b.moment();
    return a.date != b.date ? a.date < b.date : a.time < b.time;
  }
  friend bool operator>(const StationStamp& a, const StationStamp& b) { return b < a; }
  friend bool operator<=(const StationStamp& a, const StationStamp& b) { return !(b < a); }
  friend bool operator>=(const StationStamp& a, const StationStamp& b) { return !(a < b); }
  friend bool operator==(const StationStamp& a, const StationStamp& b) {
    if (a.utcOffset && b.utcOffset) return a.moment() == b.moment();
    return a.date == b.date && a.time == b.time;
  }

 private:
  // Seconds since 1970 with the offset (the components as UTC without one).
  qint64 moment() const;
};

// One record of the station's log as the driver hands it to the store.
struct StationRecord {
  StationStamp stamp;
  // The record's bytes as the station sent them (a Davis record, a listing line); empty when the
  // station gives nothing that tells one record from another.
  QByteArray content;
  // The second (since 1970) its rows are stored at, where the driver knows it before the rows
  // are made; otherwise the rows' own time is taken.
  std::optional<qint64> second;
  // What a download that starts after this record continues from (Davis' rain totals).
  QVariantMap carried;

  StationRecord() = default;
  StationRecord(const StationStamp& stationStamp, QByteArray bytes = {})  // NOLINT: a stamp is a record without bytes
      : stamp(stationStamp), content(std::move(bytes)) {}
};

// A line of the list of stored records.
struct StoredArchiveRecord {
  qint64 sequence = 0;  // the order of storing
  StationStamp stamp;
  std::optional<qint64> second;  // the second its rows are at; none for a stamp of earlier versions
  QVariantMap carried;
  bool hasContent = false;    // false: known by its stamp alone (earlier versions)
  bool clearedAfter = false;  // the station's memory was cleared after it
};

class ArchiveStore {
 public:
  // A commit writes the last pages of every table the batch touched (and their indexes) to the
  // log, syncs it and runs one replace statement per table: at a hundred records a batch that
  // was a tenth of a download's cost. A cut-off download still keeps what came (its batch is
  // committed), and a batch lost to a crash is asked for again, the station not being cleared.
  static constexpr int kRecordsPerTransaction = 500;
  // At least this many records stay listed: more than a Davis console (2,560) or a Fine Offset
  // ring (4,080) holds.
  static constexpr int kRecordsKept = 5120;
  static const QString kTableName;  // "ArchiveDownload"

  enum class Outcome {
    Stored,         // in the open batch; committed with it
    AlreadyStored,  // a record the site holds: nothing written
    Failed,         // the store failed in this download: nothing written
  };

  // The store of `agent`'s records (ArchiveStoreAgent.h: what it asks of the agent). `writer`
  // writes the rows of each record stored (mostly the agent); the store keeps its batch's
  // account from the answers.
  ArchiveStore(ArchiveStoreAgent& agent, ArchiveRowWriter& writer);
  ~ArchiveStore();
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;

  // The site's database is there (the agent was given it): makes the list, taking over what
  // earlier versions kept. Answers false when that could not be written.
  bool openDatabase();

  // The stamp of the record stored last, as the station wrote it (its newest in the station's
  // order), read from the database or the open batch; none before the first.
  std::optional<StationStamp> storedNewest() const;
  // The record stored last, and the one stored before `record`.
  std::optional<StoredArchiveRecord> lastStored() const;
  std::optional<StoredArchiveRecord> storedBefore(const StoredArchiveRecord& record) const;

  // A download begins on a connection: commits whatever is open, notes the record stored last
  // and forgets the failures of earlier downloads.
  void beginDownload();
  bool isDownloading() const { return downloading_; }
  // The stamp of the record stored last, as beginDownload() and store() keep it.
  std::optional<StationStamp> newest() const;

  // Whether `record` is one to store (see the rules above). The records of a download are asked
  // in the station's order: the answer may tell that the later ones are new. A record refused
  // is counted.
  bool isNew(const StationRecord& record);
  // The stored record that the last record refused was found to be (none when refused on its
  // stamp alone).
  const std::optional<StoredArchiveRecord>& lastMatch() const { return lastMatch_; }

  // Stores one record: the twins in `rows` that are valid are written at their own time (the
  // record's; the next free second when a stored record's rows are there), and the record goes
  // on the list, in the open batch (one is opened when none is). A record that is not new is not
  // written. Outside a download (no beginDownload()) the record is a download of its own,
  // committed at once.
  Outcome store(const StationRecord& record, const QList<CXProperty*>& rows);
  // Opens a batch when none is open (store() does it itself). False when it cannot be opened.
  bool beginBatch();
  // Commits the open batch. False when the batch, or an earlier one of this download, failed:
  // then none of that batch's rows nor its records is kept. Nothing open: answers the state.
  bool commit();

  // The end of a download: commits, and answers whether the station's memory may be cleared
  // (every record of this download committed, nothing failed, none refused on its stamp alone).
  bool finishDownload();
  // The link ended or the agent stopped in the middle: what came is committed.
  void abandonDownload();
  // The station acknowledged a clear of its memory: whatever it logs from now on is new.
  void noteStationCleared();

  // Whether a stored record's rows are at this second (a live row there would be a second one).
  bool holdsRecordAt(qint64 second) const;
  // Whether a line known by its stamp alone (an earlier version's) has this stamp and second.
  bool listsByStampAlone(const StationStamp& stamp, qint64 second) const;

  // For the drivers' adoption of their earlier tables (inside openDatabase() only): `records`,
  // oldest first, become the list of this agent, replacing the stamp that earlier versions kept
  // in this table. Each is known by its stamp alone.
  bool adoptEarlierRecords(const QList<StoredArchiveRecord>& records);

  // A row did not go in while a batch is open (a live row the agent wrote into the batch's
  // transaction): the batch fails.
  void noteFailedRow(const QString& message);

  bool hasFailed() const { return failed_; }
  QString failureText() const { return failureText_; }
  // Records of this download stored (committed or in the open batch), and refused as stored.
  quint64 storedRecords() const { return storedRecords_; }
  quint64 alreadyStoredRecords() const { return alreadyStoredRecords_; }

 private:
  enum class Verdict { New, Stored, StoredByStamp, NotLater };
  Verdict judge(const StationRecord& record, std::optional<qint64> fingerprint);
  // The fingerprint of a record's bytes (none without bytes).
  std::optional<qint64> fingerprint(const QByteArray& content);
  Outcome storeInDownload(const StationRecord& record, const QList<CXProperty*>& rows);
  bool ensureTable();
  bool hasTable() const;
  std::optional<qint64> lastInsertedSequence() const;
  // Reads the latest second and the latest stamp of this agent's lines for the batch just
  // opened.
  void findLatestListed();
  // Lists a record refused on its stamp alone with its bytes, so the next download knows it.
  void listRefusedByStamp(const StationRecord& record, std::optional<qint64> fingerprint);
  bool insertLine(const StationRecord& record, std::optional<qint64> fingerprint, std::optional<qint64> second,
                  bool beforeEverything);
  // The first second from `second` on that holds no stored record's rows.
  qint64 freeSecondFrom(qint64 second) const;
  std::optional<StoredArchiveRecord> readLine(const QString& where, const QVariantList& parameters) const;
  void prune();
  // After a whole download: the stamps earlier versions kept without a second go, but the last.
  void settleEarlierStamps();
  // The agent's row: its driver's class, which a site keeps for good (its identity in web paths
  // may be new in a document that never stored one).
  QString agentKey() const;
  void fail(const QString& message);
  // One row per time: the rows of this batch replace the older rows of their seconds.
  void replaceOlderRowsOfTheBatch();
  // A row of a record went into `table` at `time` in the open batch: before the commit, any
  // other row of that second gives way to it.
  void noteRowWritten(const QString& table, qint64 time);

  ArchiveStoreAgent& agent_;
  ArchiveRowWriter& writer_;
  mutable bool tableReady_ = false;
  bool downloading_ = false;
  bool batchOpen_ = false;
  bool batchFailed_ = false;
  bool failed_ = false;
  int recordsInBatch_ = 0;
  std::optional<StoredArchiveRecord> last_;           // stored, or in the open batch
  std::optional<StoredArchiveRecord> committedLast_;  // as the file holds it
  // The oldest line listed when it is known by its stamp alone: what is older was stored
  // before the list began.
  std::optional<StationStamp> oldestByStamp_;
  bool afterLastStored_ = false;  // every later record of this download is new
  bool afterLastStoredCommitted_ = false;
  std::optional<StoredArchiveRecord> lastMatch_;
  // While a batch is open: no line of this agent is at a later second (none when unknown).
  std::optional<qint64> latestListedSecond_;
  // While a batch is open: no line of this agent has a later stamp text, as its UTF-8 bytes
  // compare (none when unknown).
  std::optional<QByteArray> latestListedStamp_;
  // The bytes hashed last and their fingerprint.
  std::optional<std::pair<QByteArray, std::optional<qint64>>> fingerprinted_;
  // The verdict on the record asked last, so store() does not ask again.
  std::optional<std::pair<QString, bool>> lastVerdict_;
  QString failureText_;
  // What this batch wrote into a table: the span of its times, its rows, and whether each row
  // came later than the one before.
  struct BatchSpan {
    qint64 first = 0;
    qint64 last = 0;
    qint64 rows = 0;
    qint64 latest = 0;
    bool ascending = true;
  };
  QHash<QString, BatchSpan> batchTimes_;
  quint64 storedRecords_ = 0;
  quint64 alreadyStoredRecords_ = 0;
  quint64 refusedByStamp_ = 0;  // refused with nothing but a stamp to go by
  quint64 recordsSeen_ = 0;
  bool sawContent_ = false;  // a record of this download came with its bytes
};
