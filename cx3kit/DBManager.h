#pragma once
// The site database of one document: an SQLite 3 store with one table per property, named by the
// property's key, holding the columns `time` (whole seconds since 1970, UTC) and `value` (the
// property's value text in its storage unit).
//
// Storage rules:
// - `value` has NUMERIC affinity in the tables of number properties, so a value text that reads
//   as a number is stored as one and MAX/MIN/ORDER BY compare numbers ("10.2" beats "9.5"); the
//   tables of text properties use TEXT affinity, so a text such as "007" keeps its zeros.
// - Every table has an index on `time`; the window reads and the aggregates all filter on it.
// - Table names are only ever our own property keys. Every operation that takes a table name
//   refuses one that is not a plain identifier ([A-Za-z_][A-Za-z0-9_]*) and quotes it as an SQL
//   identifier; values and times always travel as bound parameters.
//
// Life of the store: a new manager holds the database in memory; writeToPath() copies it to a
// file and carries on there; openDatabase() works on an existing file. Files run in WAL mode with
// synchronous=FULL, so a committed transaction survives a crash or power cut and readers on other
// threads never wait for the writer.
//
// Threads: the thread that created the manager (the main thread) writes through the manager's
// own connection. Calls from any other thread (the operations on queue(), report operations)
// read through a second connection to the same file, so a long read never holds up a push (it
// opens at the first such read, not with the file); while the database is still in memory, both
// share the one connection under a lock.
//
// Untrusted files: a site database may come from anyone. Every connection runs with SQLite's
// defensive mode on and its schema untrusted. A table that has a trigger, that is a view or a
// virtual table, or (for a property) whose columns are not exactly `time` and `value` is refused
// with a log line: no statement of ours reads or writes it, so none of the file's triggers fires
// and none of its views is read. A file opened to be judged (a received site) has every table and
// index held against the forms this program makes and made (DBSchemaCheck): a constraint, a
// conflict clause or an index of the sender's would decide whether a reading is stored, so any
// other object refuses the table it stands on.
//
// Day summaries: beside the property tables the store keeps "DaySummaries", one row per table
// and UTC day with what the day's rows add up to, so that the extremes, counts and sums of a long
// range read a row per day instead of every reading (summarizeRange). They are kept by
// DBDaySummaries (DBDaySummaries.h), which the store tells of every change of a row it makes.
//
// Failures: a failing statement is logged with SQLite's message and answers a DBResult whose
// returnCode is SQLite's result code (never 0) and whose returnMessage is the message.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "DBSiteFiles.h"
#include "OperationQueue.h"

class CXProperty;
class DBDaySummaries;
class DBSiteFolder;
struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// The agent's property list as the manager reads it: to find the property of a table.
using CXPropertyList = QList<CXProperty*>;

// What a statement answers: {"returnCode": 0} on success, else SQLite's code and message.
struct DBResult {
  int returnCode = 0;
  QString returnMessage;

  bool isOK() const { return returnCode == 0; }
  // The dictionary form the windows show: "returnCode", and "returnMessage" on failure.
  QVariantMap dictionary() const;

  static DBResult failure(int code, const QString& message) { return {code, message}; }
};

// One row answered into a row array. A row with a `time` or a `value` column is a property like
// the table's (found by key in the property list given: same kind, key, name, display unit and
// number format, no offset) carrying the row's value and time; any other row (COUNT(*),
// MAX(value), SUM(value) ...) is the number, or text, of its first column.
struct DBRow {
  std::shared_ptr<CXProperty> property;
  QVariant number;

  bool isProperty() const { return property != nullptr; }
};
using DBRows = QList<DBRow>;

// The columns of the row being stepped, for the row-callback form. Valid only during the call.
class DBRowReader {
 public:
  explicit DBRowReader(sqlite3_stmt* statement) : statement_(statement) {}

  int columnCount() const;
  QString columnName(int column) const;
  // The index of the column of that name (any case), or -1.
  int columnIndex(std::string_view name) const;
  bool isNull(int column) const;
  // SQLite's storage class of the value: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, ...
  int storageClass(int column) const;
  double doubleValue(int column) const;
  qint64 integerValue(int column) const;
  QString textValue(int column) const;
  // The value's text as SQLite holds it (UTF-8), without copying.
  std::string_view utf8Value(int column) const;
  // A column read at once (one call into the connection instead of one per question): its
  // storage class, and the number (INTEGER, FLOAT) or the text (TEXT, without copying).
  struct Value {
    int storageClass = 0;
    double number = 0.0;
    std::string_view text;
  };
  Value value(int column) const;

 private:
  sqlite3_stmt* statement_;
};

// What the rows of one table in a range add up to, as the plain aggregates over the rows say it:
// COUNT(*), COUNT(value), and over the values that are not NULL, read as CAST(value AS REAL), the
// least and the greatest with the time of the earliest row that holds each, and the sum.
struct DBRangeSummary {
  qint64 rows = 0;
  qint64 numbers = 0;
  std::optional<double> minimum;
  qint64 minimumTime = 0;
  std::optional<double> maximum;
  qint64 maximumTime = 0;
  double sum = 0.0;

  // Adds a reading; readings are added in the order of their times.
  // A row of a number table counts as a number only when it holds a reading (a number, or a text
  // with one in front); a row of a text table, when it holds any value.
  void addRow(qint64 time, sqlite3_value* value, bool numberTable = true);
  // Adds what later rows add up to.
  void add(const DBRangeSummary& later);
};

// How far the day summaries of a range reach. Each table counts the days from its first row in the
// range to its last that are over (its table-days), and those before its first day whose summary
// is missing; `days` are the calendar days from the first row of any of the tables to the last
// one's, and `daysDone` the same share of them as of the table-days (a pass over two tables of
// twenty years is some 7,300 days, not 14,600).
struct DBSummaryProgress {
  qint64 daysDone = 0;
  qint64 days = 0;
  bool complete = true;  // no summary is left to write
  qint64 tableDaysDone = 0;
  qint64 tableDays = 0;
  std::optional<qint64> firstDay;  // of the rows counted
  std::optional<qint64> lastDay;
};

// A table of the file that no statement may touch, and why ("it is a view", ...).
struct DBRefusal {
  QString table;
  QString reason;
};

// Answers false to stop the statement early (the result is then SQLITE_ABORT).
using DBRowCallback = std::function<bool(const DBRowReader& row)>;

// One row of a batch insert.
struct DBTimedValue {
  qint64 time = 0;
  QString value;
};

// A copy of a database file in the making (DBManager::beginFileCopy): the file's bytes as they
// were when it began, copied on any thread while the store goes on taking readings, which wait
// in the write-ahead log meanwhile (the copy holds a read of the file open, so no checkpoint
// changes the file under it).
class DBFileCopy {
 public:
  ~DBFileCopy();
  DBFileCopy(const DBFileCopy&) = delete;
  DBFileCopy& operator=(const DBFileCopy&) = delete;

  // Copies the file and flushes the copy to the disk; once, on any one thread. `progress` (may
  // be empty) hears the bytes copied and the bytes in all after each piece. False on failure,
  // with the reason in error().
  bool copy(const std::function<void(qint64 done, qint64 total)>& progress = {});
  qint64 size() const { return size_; }
  QString error() const { return error_; }
  QString path() const { return path_; }

 private:
  friend class DBManager;
  DBFileCopy() = default;
  bool fail(const QString& what);

  QString path_;
  QString sourcePath_;
  int source_ = -1;
  qint64 size_ = 0;
  bool copied_ = false;
  // The copy's file as this program made it.
  std::optional<DBFileIdentity> identity_;
  QString error_;
  struct Snapshot;
  std::unique_ptr<Snapshot> snapshot_;
};

class DBManager {
 public:
  DBManager();   // in memory
  ~DBManager();  // waits for the queue's running operation, then closes the store
  DBManager(const DBManager&) = delete;
  DBManager& operator=(const DBManager&) = delete;

  // --- The store's file.

  // Works on the existing database file at `path` (created when nothing is there). On failure
  // the manager keeps its current store. Answers SQLite's result code (0 on success).
  int openDatabase(const QString& path);
  // The same for a file that came from elsewhere, judged before anything is written to it: it
  // opens in the journal mode it came in, its tables are read (refusals(), judgeTables()), and
  // nothing is written to it, nor folded into it from its log, until beginWriting(). A file let
  // go before that keeps every byte it came with.
  //
  // With `folder` (the package folder held open since its entries were checked), the file and
  // its companions are opened only in that folder and only as the files checked there
  // (pinSiteDatabase), for as long as the store works on this file; a file refused so fails the
  // open, and the folder's problem() says which entry and why.
  int openDatabaseToJudge(const QString& path, std::shared_ptr<DBSiteFolder> folder = nullptr);
  // Switches a judged file to the write-ahead log, after which it is the store's own file.
  // Answers SQLite's code (0 on success, and when no file is being judged).
  int beginWriting();
  // Copies the whole database to the file at `path` (its earlier content replaced) and carries on
  // with that file. The store stays as it was when the copy fails. Answers SQLite's code.
  int writeToPath(const QString& path);
  // A file store's copy at `path` (which must not exist), for a save elsewhere: begun here on
  // the creating thread (the log is folded into the file first), copied by DBFileCopy::copy()
  // on any thread while readings are stored, and finished by finishFileCopy(). None when the
  // store is in memory, a transaction is open or the file cannot be read (logged).
  std::unique_ptr<DBFileCopy> beginFileCopy(const QString& path);
  // On the creating thread, with the file copied: adds what was stored meanwhile (the write-ahead
  // log, copied beside the file and flushed), then carries on with the copy, as writeToPath()
  // does. The store stays as it was when this fails. Answers SQLite's code (0 on success).
  int finishFileCopy(DBFileCopy& copy);
  // Points the manager at the file at `path`, where the caller has just moved the current
  // database file (a document save moves it out of the package and back). The old file's
  // connections are checkpointed and closed first, so nothing committed stays behind in a
  // write-ahead log beside the old name. While the store is in memory this writes it there
  // (refusing to drop it for another file that exists). Answers SQLite's code.
  int setDatabaseName(const QString& path);
  // The path of the database file; empty while the store is in memory.
  QString databaseName() const;
  // Why the store's last write, copy or move to a file was refused at the file's folder, naming
  // the entry ("The entry \"weather.db\" of the Site Document ..."); empty when none was.
  QString fileProblem() const;
  bool isInMemory() const;
  // The database's whole content as the bytes of an SQLite file.
  QByteArray readRawDBData();
  // A scratch path for the database file while its document package is rewritten: in a private
  // temporary folder, one per manager.
  QString temporaryPath() const;

  // --- Tables.

  // Adds the table (and its time index) of each property that lacks one.
  DBResult createDatabaseTables(const CXPropertyList& properties);
  // Refuses, as createDatabaseTables() does, each table of the properties that the file holds in
  // another shape (refusals()), and makes none.
  DBResult judgeTables(const CXPropertyList& properties);
  DBResult createDatabaseTableForProperty(const CXProperty& property);
  DBResult createDatabaseTable(const QString& table, bool textValues = false);
  bool tableExists(const QString& table);
  // Whether the table's value column has an affinity of numbers, so that a number is bound to it
  // as itself rather than as a text SQLite would read again.
  bool valueColumnTakesNumbers(const QString& table);

  // The display name of the property whose key is `table` ("Time" for the time column); the
  // table name itself when no property has that key.
  static QString nameForTable(const QString& table, const CXPropertyList& properties);
  // The key of the property whose display name is `name` ("time" for "Time"); empty when none.
  static QString tableForName(const QString& name, const CXPropertyList& properties);

  // --- Statements. The SQL texts are the application's own, built from its property keys.

  DBResult executeSQL(const QString& sql, const CXPropertyList& properties);
  // Appends each row to `userInfo` (see DBRow). A row whose columns are all NULL is no row: an
  // aggregate over no rows ("SELECT time,MAX(value) FROM t" of an empty table) answers none.
  DBResult executeSQL(const QString& sql, const CXPropertyList& properties, DBRows& userInfo);
  // The same with values bound to the statement's parameters (?1, ?2, ... in order): numbers
  // as numbers, everything else as text.
  DBResult executeSQL(const QString& sql, const CXPropertyList& properties, const QVariantList& parameters,
                      DBRows* userInfo = nullptr);
  // The row-callback form: `callback` sees each row (all-NULL rows skipped, as above); what the
  // C form passed as user info travels in the callback's captures.
  DBResult executeSQL(const QString& sql, const DBRowCallback& callback);
  DBResult executeSQL(const QString& sql, const QVariantList& parameters, const DBRowCallback& callback);
  // The same for reads of so many rows that a call per row shows: `stepper` gets the statement,
  // its parameters bound, steps it itself with sqlite3_step and answers the code it stopped at
  // (SQLITE_DONE after the last row; SQLITE_ABORT when it stopped early, which is answered as
  // "stopped by the reader"; an error code as it came).
  using DBStatementStepper = std::function<int(sqlite3_stmt* statement)>;
  DBResult stepEveryRow(const QString& sql, const QVariantList& parameters, const DBStatementStepper& stepper);
  // Reads stepped as stepEveryRow steps one, up to `threads` of them at once from another thread
  // than the owner's, each thread on a connection of its own to the file (opened for these reads
  // and closed after them), so a read of millions of rows can take several cores. Each read's
  // stepper runs on the thread that steps it. While the store is in memory, from the owner's
  // thread (whose reads see its open transaction), or with one thread, they are stepped one after
  // the other. Answers the first failure; reads not begun by then are not begun. The store does
  // not change while they run.
  struct RowsRead {
    QString sql;
    QVariantList parameters;
    DBStatementStepper stepper;
  };
  DBResult stepReadsSideBySide(const std::vector<RowsRead>& reads, int threads);

  // Prepared inserts of one row into a property's table, for the agent's push and for imports.
  DBResult insertValue(const QString& table, qint64 time, const QString& valueText);
  // A number: as itself where the table's value column takes numbers, else as its shortest text
  // (CXUnits::formatRoundTrip).
  DBResult insertValue(const QString& table, qint64 time, double value);
  // Many rows into one table, inside the open transaction or else one of their own.
  DBResult insertValues(const QString& table, const QList<DBTimedValue>& rows);

  // What the rows of `table` with from <= time < to add up to: read from the day summaries for the
  // whole days inside the range and from the rows at its ends and on days without a summary (whose
  // summaries are written then, where the store can be written). `cancelled` (may be empty) is
  // asked between days; a read it stops answers SQLITE_ABORT.
  DBResult summarizeRange(const QString& table, qint64 from, qint64 to, DBRangeSummary& summary,
                          const std::function<bool()>& cancelled = {});
  // A step of the summaries' first pass over a long range, so that it can be made of short steps
  // between which the other reads on the queue run: writes the missing day summaries of `tables`
  // in [from, to) from some rowsPerSummaryStep() rows (whole days, one at least). Answers how far
  // they reach in `progress` (complete also where nothing can be written: summarizeRange then
  // reads the rows). A range of fewer rows is done in one step.
  DBResult prepareSummaries(const QStringList& tables, qint64 from, qint64 to, DBSummaryProgress& progress,
                            const std::function<bool()>& cancelled = {});
  static constexpr qint64 kRowsPerSummaryStep = 100000;
  qint64 rowsPerSummaryStep() const { return rowsPerSummaryStep_; }
  void setRowsPerSummaryStep(qint64 rows) { rowsPerSummaryStep_ = std::max<qint64>(rows, 1); }
  // The table of the day summaries: no property's, read and written only by the store itself.
  static const QString kDaySummariesTable;  // "DaySummaries"
  static constexpr qint64 kSecondsPerDay = 86400;

  // Seconds since 1970 as the `time` column holds them: rounded to the nearest second.
  static qint64 timeForDate(const QDateTime& date);
  static qint64 timeForMSecs(qint64 msecsSinceEpoch);

  // --- Transactions bracket a batch of statements of the creating thread. They nest: only the
  // outermost pair begins and commits; a rollback asked at any level rolls the whole back.
  DBResult startTransaction();
  DBResult endTransaction(bool rollback = false);
  bool isInTransaction() const;
  // Rows changed by the caller's thread's last INSERT, UPDATE or DELETE.
  int numberOfRowsAffected() const;
  // The rowid of the caller's thread's last successful INSERT on its connection (0 before any):
  // what "SELECT last_insert_rowid()" answers, without a statement; none without a database.
  std::optional<qint64> lastInsertedRowId() const;

  // --- Background reads.

  OperationQueue& queue() { return queue_; }
  void waitForOperationsToFinish() { queue_.waitUntilAllOperationsAreFinished(); }
  // The agent stopped: commits a transaction left open and checkpoints the log into the file.
  void stop();

  // Identifier rules, for callers that build SQL texts from property keys.
  static bool isValidTableName(const QString& table);
  static QString quotedIdentifier(const QString& identifier);

  // The tables of the store that no statement may touch (see above).
  struct RefusedTables;
  // Those of the file open now, in the order they were found: the views, virtual tables and
  // tables with triggers as the file opened, then each table refused by createDatabaseTables().
  QList<DBRefusal> refusals() const;

 private:
  friend class DBFileCopy;
  struct Connection;
  // The store's file: how its connections open, reopen and close (DBStoreFile.h).
  class StoreFile;

  // The connection for the calling thread, locked for the life of the answer.
  class LockedConnection;
  LockedConnection connectionForCaller();
  bool isOwnerThread() const { return std::this_thread::get_id() == ownerThread_; }

  // Runs each statement of `sql`, handing every row that is not all NULL to onRow, with the
  // table the statement reads when wantsTable is set; with a stepper, the stepper steps them.
  DBResult run(Connection& connection, const QString& sql, const QVariantList& parameters,
               const std::function<bool(sqlite3_stmt*, const QString& table)>& onRow, bool wantsTable = false,
               bool skipsAllNullRows = true, const DBStatementStepper* stepper = nullptr);
  // run()'s steps for each statement of the text: the next one prepared (kept on the connection
  // when it is the whole text, `mayKeep`), the parameters bound to the first, and the one run.
  struct StatementRun;
  DBResult prepareNext(StatementRun& current, const char* tail, const char* end, const char*& next, bool mayKeep);
  DBResult bindFirst(StatementRun& current, const QVariantList& parameters);
  DBResult runStatement(StatementRun& current, const std::function<bool(sqlite3_stmt*, const QString& table)>& onRow,
                        bool wantsTable, bool skipsAllNullRows, const DBStatementStepper* stepper);
  DBResult insertLocked(Connection& connection, const QString& table, qint64 time, const QString& valueText);
  // The text when one is given, else the number.
  DBResult insertLocked(Connection& connection, const QString& table, qint64 time, const QString* valueText,
                        double number);
  DBResult execLocked(Connection& connection, const char* sql);
  // Reads the journal mode into `mode` with `pragma` ("PRAGMA journal_mode", or one that sets it).
  DBResult journalMode(Connection& connection, const QString& pragma, QString& mode);
  // Folds the write-ahead log into the file and empties it; `complete` when all of it went in.
  DBResult truncateLog(Connection& connection, bool& complete);
  // The reader of the file, opened at its first use; none while in memory or when it cannot
  // open. readerMutex_ held.
  Connection* backgroundReader();
  DBResult refuseTableName(const QString& table) const;
  DBResult refuseTable(const QString& table, const QString& why);
  // The tables refused in the file open on `connection` (DBSchemaCheck) become the store's
  // refusals: every object not of this program's forms when it is `received`, else the views,
  // virtual tables and tables with triggers.
  void takeRefusalsOf(Connection& connection, const QString& path, bool received);
  int configureConnection(sqlite3* db);
  DBResult failed(sqlite3* db, int code, const QString& what) const;
  struct Schema;
  std::optional<Schema> readSchema();
  // Day summaries (DBDaySummaries), through a connection of the store as they see it.
  class SummaryStatements;
  // Deletes the summaries of the days the connection's statements touched since it last
  // committed; called just before each commit. Answers the failure that must roll it back.
  DBResult dropTouchedSummaries(Connection& connection);
  // After a DROP: the summaries of tables that are gone go, in the same transaction.
  DBResult forgetDroppedTables(Connection& connection);
  // COMMIT with the touched days' summaries dropped first; ROLLBACK on failure.
  DBResult commitWatched(Connection& connection);
  // The latest day with a summary (read once per store), INT64_MIN for none.
  qint64 summarizedThrough(Connection& connection);
  void watchRows(Connection& connection);
  DBResult createDatabaseTable(const QString& table, bool textValues, const Schema* known, bool make = true);
  DBResult checkTables(const CXPropertyList& properties, bool make);
  int openDatabase(const QString& path, bool judging, std::shared_ptr<DBSiteFolder> folder = nullptr);
  static void log(int level, const QString& message);

  const std::thread::id ownerThread_;
  // Before the connections: their authorizers read it until they close.
  std::unique_ptr<RefusedTables> refused_;
  // Before the connections: their hooks read it until they close.
  std::unique_ptr<DBDaySummaries> summaries_;
  // After the summaries: they watch its watcher's commits until it closes. Guarded by both
  // mutexes.
  std::unique_ptr<StoreFile> file_;
  // mainMutex_ guards main_ and every switch of the store; readerMutex_ guards reader_. A thread
  // that takes both takes mainMutex_ first; background reads take one only.
  mutable std::recursive_mutex mainMutex_;
  mutable std::recursive_mutex readerMutex_;
  std::unique_ptr<Connection> main_;
  std::unique_ptr<Connection> reader_;  // none while in memory, and until the first background read
  bool readerTried_ = false;            // since the store last changed; guarded by readerMutex_
  // The file open now is being judged (openDatabaseToJudge). Guarded by both mutexes.
  bool judging_ = false;
  QString path_;
  mutable QString temporaryPath_;
  mutable QString temporaryFolder_;  // made by temporaryPath(), removed at the end when empty
  int transactionDepth_ = 0;
  bool rollbackRequested_ = false;
  std::atomic<qint64> rowsPerSummaryStep_{kRowsPerSummaryStep};
  OperationQueue queue_{1};
};
