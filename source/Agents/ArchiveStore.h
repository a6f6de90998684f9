#pragma once
// The one road of a station's log into the site database, taken by every download driver
// (Davis, RainWise CC-3000 and WS-2000, Kestrel, Fine Offset).
//
// A driver decodes each record of the station's log into its archived twins and hands them over
// with the record's time as the station stamped it. The store:
// - keeps the stamp of the newest archive record stored, in one table of the site,
//   "ArchiveDownload" (one row per agent, keyed by the driver's class), written in the same transaction as the record's rows,
//   so rows and stamp commit together. Live rows never decide what is already stored: they carry
//   the computer's clock, the log carries the station's. A site whose stamp is still in the
//   table the Davis driver kept before ("DavisArchiveDownload") goes on from that one;
// - stores a record only when its stamp is later than the newest stored, so a download that is
//   cut off and asked for again, or a log whose clear did not take, stores nothing twice;
// - writes the records in transactions of kRecordsPerTransaction, each row replacing any row of
//   the same property at the same second (a live row stored then), and reports success only
//   after the commit: a batch that fails is rolled back whole;
// - tells the driver whether the station's memory may be cleared: only when every record read
//   on this connection is committed and nothing failed. A failed store (a database opened
//   read-only, a full disk) counts one failed transaction per download, leaves the archive not
//   obtained (so the driver asks for it again at its next poll) and tells the agent, whose
//   status says so until a commit goes in (WeatherAgent::noteStoreFailed, noteStoreSucceeded).
//
// Everything runs on the main thread.

#include <QDate>
#include <QList>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <optional>
#include <utility>

class CXProperty;
class WeatherAgent;

// A record's time as the station wrote it: a date and a time of day on the station's own clock,
// in no time zone; compared by their components. `position` is where a station without stamps
// of its own keeps the record in its log (the Fine Offset's ring address): stored with the time,
// never compared.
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

class ArchiveStore {
 public:
  // A commit writes the last pages of every table the batch touched (and their indexes) to the
  // log, syncs it and runs one replace statement per table: at a hundred records a batch that
  // was a tenth of a download's cost. A cut-off download still keeps what came (its batch is
  // committed), and a batch lost to a crash is asked for again, the station not being cleared.
  static constexpr int kRecordsPerTransaction = 500;
  static const QString kTableName;        // "ArchiveDownload"
  static const QString kDavisTableName;   // "DavisArchiveDownload", read when ours has no row

  enum class Outcome {
    Stored,         // in the open batch; committed with it
    AlreadyStored,  // not later than the newest record stored: nothing written
    Failed,         // the store failed in this download: nothing written
  };

  explicit ArchiveStore(WeatherAgent& agent);
  ~ArchiveStore();
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;

  // The stamp of the newest archive record stored for this agent, read from the database; none
  // before the first.
  std::optional<StationStamp> storedNewest() const;

  // A download begins on a connection: commits whatever is open, notes the newest stamp stored
  // and forgets the failures of earlier downloads.
  void beginDownload();
  bool isDownloading() const { return downloading_; }
  // The newest stamp stored, or stored in the open batch, as beginDownload() and store() keep it.
  std::optional<StationStamp> newest() const { return newest_; }
  // Later than the newest record stored (true when nothing is stored yet).
  bool isNew(const StationStamp& stamp) const { return !newest_ || stamp > *newest_; }

  // Stores one record: the twins in `record` that are valid are written at their own times (the
  // record's), replacing rows of the same second, and `stamp` becomes the newest stamp, in the
  // open batch (one is opened when none is). A record that is not new is not written (counted).
  // Outside a download (no beginDownload()) the record is a download of its own, committed at
  // once.
  Outcome store(const StationStamp& stamp, const QList<CXProperty*>& record);
  // For a driver that asks its station for the records after the stored stamp and so judges
  // "new" itself (Davis): writes the record without the test, in the open batch.
  Outcome storeUnchecked(const StationStamp& stamp, const QList<CXProperty*>& record);
  // Opens a batch when none is open (store() does it itself). False when it cannot be opened.
  bool beginBatch();
  // Sets the stamp kept for the next download (in the open batch, opening one): a driver that
  // follows its station's log order rather than time order (Davis).
  bool setNewest(const StationStamp& stamp);
  // Commits the open batch. False when the batch, or an earlier one of this download, failed:
  // then none of that batch's rows nor its stamp is kept. Nothing open: answers the state.
  bool commit();

  // The end of a download: commits, and answers whether the station's memory may be cleared
  // (every record of this download committed, nothing failed).
  bool finishDownload();
  // The link ended or the agent stopped in the middle: what came is committed.
  void abandonDownload();

  // A row of a record handed to the agent's pushArchived() inside an open batch did not go in:
  // the batch fails (the agent tells the store).
  void noteFailedRow(const QString& message);
  // A row of a record went into `table` at `time` in the open batch: before the commit, any
  // other row of that second gives way to it. False when no batch is open (the agent then
  // replaces the row itself).
  bool noteRowWritten(const QString& table, qint64 time);

  bool hasFailed() const { return failed_; }
  QString failureText() const { return failureText_; }
  // Records of this download stored (committed or in the open batch), and refused as stored.
  quint64 storedRecords() const { return storedRecords_; }
  quint64 alreadyStoredRecords() const { return alreadyStoredRecords_; }

 private:
  // `stamp` is the newest of the open batch, written with it at the commit.
  void noteNewest(const StationStamp& stamp);
  bool writeStamp(const StationStamp& stamp);
  Outcome storeInDownload(const StationStamp& stamp, const QList<CXProperty*>& record);
  // The agent's row: its driver's class, which a site keeps for good (its identity in web paths
  // may be new in a document that never stored one).
  QString agentKey() const;
  void fail(const QString& message);
  // One row per time: the rows of this batch replace the older rows of their seconds.
  void replaceOlderRowsOfTheBatch();

  WeatherAgent& agent_;
  bool downloading_ = false;
  bool batchOpen_ = false;
  bool batchFailed_ = false;
  bool failed_ = false;
  int recordsInBatch_ = 0;
  bool stampToWrite_ = false;  // newest_ changed in the open batch
  std::optional<StationStamp> newest_;           // stored, or in the open batch
  std::optional<StationStamp> committedNewest_;  // as the file holds it
  QString failureText_;
  // The span of times this batch wrote into each table.
  QHash<QString, std::pair<qint64, qint64>> batchTimes_;
  quint64 storedRecords_ = 0;
  quint64 alreadyStoredRecords_ = 0;
};
