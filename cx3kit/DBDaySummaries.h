#pragma once
// The day summaries of a site database: "DaySummaries" beside the property tables, one row per
// table and UTC day (day = floor(time / 86400)) with what the day's rows add up to, so that the
// extremes, counts and sums of a long range read a row per day instead of every reading.
//
// A summary is written only for a day that is over, from the day's rows, on the first read that
// needs it. Every change of a row by the store is seen: the prepared insert of a reading notes its
// day, and any other statement that changes rows runs with a pre-update hook that notes the days
// of the rows it changes (DBTouchedDays). The summaries of the days touched are deleted in the
// same transaction, before it commits. Rows added behind the store's back while it is open are
// found by their row ids: each table's summaries hold the highest row id they knew of (a mark row
// of the day INT64_MIN), and the days of rows beyond it lose their summaries when the table is
// first read.
//
// Changes made while the store is closed (another program, an earlier version, a VACUUM) are found
// by the file's stamp: when the store closes a file it writes into the table the modification
// time it then gives the file and the file's device and inode (the row of the property "" and the
// day INT64_MIN: rows, numbers, minimumTime and maximumTime), after its last commit and the
// checkpoint that empties the log. The time is of whole even seconds, which every file system
// keeps as given, and lies before that last write. Any later write by anyone moves the file's
// modification time, or leaves a log with content beside it, and a copy (cp -p, rsync -t) is
// another inode; so a file whose time or identity is not its stamp's (or that has no stamp, as an
// older site has) keeps summaries that vouch for nothing: they are all dropped at the first read
// that can write, and until then not read. A crash of this program leaves the old stamp behind a
// newer file time, or a log: doubted.
//
// Changes made while the store has the file open (a script with the sqlite3 tool) are noticed
// through a connection of the store's own that never writes (watchCommits): before summaries are
// read and when they are stamped, a commit of any connection but the store's own doubts them all.
//
// A summary row is read only when it can be what rows of its day add up to: counts in their
// bounds, extremes finite, in order and at times of the day, a sum between what the extremes
// allow. Any other row (another program may write anything) is read from the day's rows again and
// written anew.
//
// The store knows nothing of these rows but what it asks here: DBDaySummaries runs its statements
// through a DBSummaryConnection, the store's connection as the summaries see it.

#include <QSet>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DBManager.h"
#include "DBSiteFiles.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// What the summaries ask of one connection of the store.
class DBSummaryConnection {
 public:
  virtual ~DBSummaryConnection() = default;
  // Runs each statement of `sql` with the parameters bound, each row to `onRow` (may be empty),
  // which answers false to stop the statement (the answer is then SQLITE_ABORT).
  virtual DBResult run(const QString& sql, const QVariantList& parameters = {},
                       const std::function<bool(sqlite3_stmt*)>& onRow = {}) = 0;
  // The statement stepped by `stepper` itself.
  virtual DBResult step(const QString& sql, const QVariantList& parameters,
                        const DBManager::DBStatementStepper& stepper) = 0;
  // Rolls back the open transaction; what it touched is gone with it.
  virtual void rollBack() = 0;
  // Whether no statement may touch the table (a view, a table with triggers, one of another shape).
  virtual bool isRefused(const QString& table) const = 0;
  // Whether the table's values are numbers (else texts, such as a forecast's).
  virtual bool takesNumbers(const QString& table) = 0;
};

// The days whose rows one connection's statements changed since it last committed, where a
// summary may stand: their summaries go before the commit (DBDaySummaries::dropTouched).
class DBTouchedDays {
 public:
  struct Day {
    std::string table;
    qint64 day = 0;
    bool operator<(const Day& other) const;
    bool operator==(const Day& other) const { return day == other.day && table == other.table; }
  };

  // Whether the summaries watch the connection (DBDaySummaries::watch).
  bool isWatched() const { return through_ != nullptr; }
  // The latest day that may have a summary.
  qint64 latest() const;
  // Notes the day of a row stored at `time` if it may have a summary.
  void touchTime(const char* table, qint64 time);
  void clear() { days_.clear(); }
  bool isEmpty() const { return days_.empty(); }

  // Sets the pre-update hook on `db` for the life of a statement that changes rows.
  class Watch {
   public:
    Watch(DBTouchedDays& days, sqlite3* db, bool watched);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    sqlite3* db_;
  };

 private:
  friend class DBDaySummaries;
  void touch(const char* table, qint64 day);
  static void rowChanging(void* context, sqlite3* db, int operation, const char* database, const char* table, qint64,
                          qint64);

  std::vector<Day> days_;
  const std::atomic<qint64>* through_ = nullptr;
};

// What the store knows of its day summaries, for the file open now (reset when it changes).
class DBDaySummaries {
 public:
  // The table: no property's, read and written only here.
  static const QString kTable;  // "DaySummaries"

  // The UTC day of a `time` value; none for a value that is no number, which no range selects.
  static std::optional<qint64> dayOfTime(sqlite3_value* time);
  static qint64 floorDay(qint64 seconds);
  // Whether a table of the summaries' name, made by `createStatement` (its text in the schema),
  // is the one written here; the check of a file's tables refuses any other.
  static bool isOwnTable(const QString& createStatement);

  // The file's modification time and identity, as a stamp holds them: a copy of the file (cp -p,
  // rsync -t) keeps its time but is another file, whose summaries are made anew once.
  struct FileStamp {
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    DBFileIdentity file;
    bool operator==(const FileStamp& other) const = default;
  };
  // The stamp of the file at `path` before it opens: its modification time; none when there is no
  // such file or a log with content lies beside it (a change not yet in the file).
  static std::optional<FileStamp> stampOfFile(const QString& path);
  // After the file opened: whether its summaries vouch for it as stampOfFile() found it before.
  void judgeStamp(DBSummaryConnection& connection, const std::optional<FileStamp>& before);
  // Before the store's last checkpoint of a file: writes the stamp the file (`file`, where it is
  // then) is to get, when the summaries vouch for it. Answers the stamp written.
  std::optional<FileStamp> writeStamp(DBSummaryConnection& connection, const DBFileIdentity& file);
  // Once the file is closed with nothing left in its log: gives it the stamp's modification time.
  static bool applyStamp(const QString& path, const FileStamp& stamp);
  // Whether the summaries of the file open now may be out of date (they are not read then).
  bool isDoubted() const { return doubted_; }

  // Commits of other connections while the store has the file open (another program, a script
  // with the sqlite3 tool): `watcher` is a connection of the store's own that never writes, whose
  // data version (PRAGMA data_version) moves with every commit of any other connection. Every
  // commit of the store's own connections runs inside an OwnCommit, which checks the watcher
  // before it and takes its new version after it, so a version the watcher shows later that is
  // not the one taken then is another connection's commit, which doubts the summaries.
  // `since`: the watcher's version from which on commits are another's (taken before the file's
  // stamp was looked at).
  void watchCommits(sqlite3* watcher, std::optional<qint64> since);
  void stopWatchingCommits() { watchCommits(nullptr, std::nullopt); }
  // The connection's data version, none when it cannot be read.
  static std::optional<qint64> dataVersionOf(sqlite3* db);
  bool watchesCommits() const { return watcher_.load() != nullptr; }
  // Looks at the watcher: whether another connection committed since the store last looked (the
  // summaries are doubted then).
  bool noticeOutsideCommits();
  // How many times another connection's commits were seen since the store began.
  quint64 outsideCommitsSeen() const { return outsideCommitsSeen_; }
  // Brackets one statement of the store's own that may commit, on the connection `committer`.
  // `heldAcross`: the commit watch is held while the statement runs (a COMMIT, which holds the
  // file's write lock already); else it is let go meanwhile (a PRAGMA, which may wait for it).
  class OwnCommit {
   public:
    OwnCommit(DBDaySummaries& summaries, sqlite3* committer, bool heldAcross);
    ~OwnCommit();
    OwnCommit(const OwnCommit&) = delete;
    OwnCommit& operator=(const OwnCommit&) = delete;

   private:
    DBDaySummaries& summaries_;
    sqlite3* committer_;
    std::unique_lock<std::mutex> lock_;
    std::optional<qint64> before_;
  };

  // Forgets what was known of the file open before (not whether its summaries are doubted, which
  // goes with the file's content to where the store moves or copies it).
  void reset();
  // The connection's changes are watched from now on.
  void watch(DBTouchedDays& days) { days.through_ = &through_; }
  // Held by a reading stored outside a transaction from asking summarizedThrough() until it is
  // in, so no such reading lands in a day whose summary is being written as if it had not come.
  std::mutex& gate() { return gate_; }

  // The latest day with a summary (read once per store), INT64_MIN for none.
  qint64 summarizedThrough(DBSummaryConnection& connection);
  // Deletes the summaries of the days touched since the last commit; called just before each
  // commit. Answers the failure that must roll it back.
  DBResult dropTouched(DBSummaryConnection& connection, DBTouchedDays& touched);
  // After a DROP: the summaries of tables that are gone go, in the same transaction.
  DBResult forgetDroppedTables(DBSummaryConnection& connection);
  // One step of writing the summaries a read of `table` over [from, to) needs (DBManager::
  // prepareSummaries): the whole days from the first day without its summary that hold at most
  // `rowsLeft` rows (one day at least unless another table `stepped` already), which it takes
  // off `rowsLeft`. Adds how far the table's summaries reach to `progress`.
  DBResult prepare(DBSummaryConnection& connection, bool writable, const QString& table, qint64 from, qint64 to,
                   DBSummaryProgress& progress, qint64& rowsLeft, bool& stepped,
                   const std::function<bool()>& cancelled);
  // What the rows of `table` with from <= time < to add up to (DBManager::summarizeRange); where
  // `writable`, the summaries of whole days read from the rows are written.
  DBResult summarizeRange(DBSummaryConnection& connection, bool writable, const QString& table, qint64 from, qint64 to,
                          DBRangeSummary& summary, const std::function<bool()>& cancelled);

 private:
  static constexpr qint64 kUnknown = std::numeric_limits<qint64>::max();
  // The steps of prepare(). Whether the table's summaries can be prepared now (the doubted ones
  // dropped, the table's checked), and whether the file has the table of summaries; `failure`
  // when the schema cannot be read.
  bool mayPrepare(DBSummaryConnection& connection, bool writable, const QString& table, qint64 from, qint64 to,
                  bool& summariesExist, DBResult& failure);
  // The day of the first (or `last`) row of [fromDay, toDay).
  DBResult rowDay(DBSummaryConnection& connection, const QString& table, qint64 fromDay, qint64 toDay, bool last,
                  std::optional<qint64>& day);
  // The first day from `firstRow` to `last` with rows and without a summary.
  DBResult firstMissingDay(DBSummaryConnection& connection, const QString& table, bool summariesExist, qint64 firstRow,
                           qint64 last, std::optional<qint64>& missing);
  DBResult checkSummariesOf(DBSummaryConnection& connection, const QString& table);
  // A step's share of the rows: whole days from the range's start while their rows add up to no
  // more than `rows` (the first day whatever its rows when `takesADayAtLeast`). The read stops
  // before the first day that does not fit, which `end` then names; it stays empty when the range
  // ran out first.
  struct RowBudget {
    qint64 rows = 0;
    bool takesADayAtLeast = false;
    qint64 taken = 0;
    std::optional<qint64> end;
  };
  // Sums up the rows of [from, to) into `summary`; where `writable`, the whole days that are over
  // get their summaries. With a `budget`, `from` and `to` are whole days.
  DBResult summarizeRows(DBSummaryConnection& connection, bool writable, const QString& table, qint64 from, qint64 to,
                         DBRangeSummary& summary, const std::function<bool()>& cancelled, RowBudget* budget = nullptr);
  // Whether the file has the table (read once per store).
  std::optional<bool> tableExists(DBSummaryConnection& connection);
  void raiseTo(qint64 day);
  // Drops every summary of a doubted file; answers whether they are gone.
  bool dropDoubted(DBSummaryConnection& connection);

  // Set when a file opened whose stamp is not its own, or another connection committed while it
  // is open; cleared once its summaries are dropped.
  std::atomic<bool> doubted_{false};
  void outsideCommitSeen();
  // The watcher's data version as the store last saw it (OwnCommit, noticeOutsideCommits).
  std::mutex commitsMutex_;
  std::atomic<sqlite3*> watcher_{nullptr};
  std::optional<qint64> watchedVersion_;
  std::atomic<quint64> outsideCommitsSeen_{0};
  // Whether the stamp of the file just opened vouched for summaries it holds (judgeStamp).
  bool vouched_ = false;

  // The latest day with a summary of any table; kUnknown until read, INT64_MIN for none. Raised
  // before a summary of a later day is written, so a change of that day is never let pass.
  std::atomic<qint64> through_{kUnknown};
  std::mutex mutex_;
  QSet<QString> checked_;  // tables whose summaries were checked against their rows (lower case)
  // Whether the file has the table: -1 not known yet, 0 no, 1 yes.
  std::atomic<int> tableExists_{-1};
  // Held from raising `through_` until the summaries written commit (see gate()).
  std::mutex gate_;
};
