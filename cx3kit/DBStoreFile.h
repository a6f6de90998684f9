#pragma once
// The store's file, for DBManager alone: the connections to a site database, and how the store
// opens a file, carries on with another after a save wrote, copied or moved it, and lets it go.
//
// Every open of a site's file goes through the site files' layer (DBSiteFiles.h): a file the
// store carries on with is held open in its folder and its database pinned there, so a later
// open by its name (a second connection, a copy, the open after a move) is of that very file.
// Beside the main connection the file keeps the one through which the day summaries notice other
// connections' commits, and checks the summaries' stamp as it opens and writes it as it closes.
//
// Locks: StoreFile takes none of the store's. Its opens, reopens and the close run with both of
// the store's locks held (mainMutex_ first), as the store's switches always did; a connection of
// its own (openConnection) is opened under whichever lock the caller holds.

#include <sqlite3.h>

#include <QHash>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "DBDaySummaries.h"
#include "DBManager.h"
#include "DBSiteFiles.h"

struct DBManager::Connection {
  // A text of one statement run through run(), prepared once and kept for the next time: the
  // archive store and the drivers run the same few statements for every record or page, and
  // preparing one costs more than running it. `inUse` while a run steps it (a row callback may run
  // the same text again: that run prepares a statement of its own); `stale` once the tables it
  // may touch changed (a table refused), so it goes after its run.
  struct CachedStatement {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
    bool stale = false;
  };
  static constexpr std::size_t kMaxCachedStatements = 64;

  sqlite3* db = nullptr;
  // The prepared INSERT of each table, and whether its value column takes numbers (an affinity
  // of numbers, as the tables of numeric properties have), so that a number goes in as itself.
  struct PreparedInsert {
    sqlite3_stmt* statement = nullptr;
    bool takesNumbers = false;
  };
  QHash<QString, PreparedInsert> inserts;
  struct TextHash {
    std::size_t operator()(const QString& text) const noexcept { return qHash(text); }
  };
  // Node-based, so an entry stays where it is while other entries come and go. Found by the
  // text as given: a text that is kept needs no encoding for its next run.
  std::unordered_map<QString, CachedStatement, TextHash> statements;
  int changes = 0;

  // The days whose rows the connection's statements changed since it last committed.
  DBTouchedDays touched;

  // Rolls back an open transaction; what it touched is gone with it.
  void rollBack() {
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    touched.clear();
  }

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Lets go of the kept statements that no run is stepping; those that are go after their run.
  void dropCachedStatements() {
    for (auto it = statements.begin(); it != statements.end();) {
      if (it->second.inUse) {
        it->second.stale = true;
        ++it;
      } else {
        sqlite3_finalize(it->second.statement);
        it = statements.erase(it);
      }
    }
  }
  void finalizeStatements() {
    for (const PreparedInsert& insert : std::as_const(inserts)) sqlite3_finalize(insert.statement);
    inserts.clear();
    for (auto& entry : statements) sqlite3_finalize(entry.second.statement);
    statements.clear();
  }
  void close() {
    finalizeStatements();
    if (db) sqlite3_close(db);
    db = nullptr;
  }
};

// The store's connection as the day summaries see it (DBDaySummaries).
class DBManager::SummaryStatements : public DBSummaryConnection {
 public:
  SummaryStatements(DBManager& store, Connection& connection) : store_(store), connection_(connection) {}
  DBResult run(const QString& sql, const QVariantList& parameters,
               const std::function<bool(sqlite3_stmt*)>& onRow) override;
  DBResult step(const QString& sql, const QVariantList& parameters, const DBStatementStepper& stepper) override;
  void rollBack() override { connection_.rollBack(); }
  bool isRefused(const QString& table) const override;
  bool takesNumbers(const QString& table) override;

 private:
  DBManager& store_;
  Connection& connection_;
};

class DBManager::StoreFile {
 public:
  explicit StoreFile(DBManager& store) : store_(store) {}
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // A connection of its own to the file at `path`, configured as every site connection is; a
  // file with a journal of an unfinished change beside it is refused.
  DBResult openConnection(const QString& path, std::unique_ptr<Connection>& connection);
  // Opens the main connection of the file at `path` and reads its refusals.
  DBResult openMain(const QString& path, std::unique_ptr<Connection>& main, bool judging = false);

  // The bodies of the store's switches of its file (DBManager::openDatabase, writeToPath,
  // setDatabaseName, finishFileCopy), once the store found it may switch.
  int open(const QString& path, bool judging, std::shared_ptr<DBSiteFolder> folder);
  int writeTo(const QString& path);
  int moveTo(const QString& path);
  // `file` is the copy as DBFileCopy made it (`identity`, none when unknown); `error` hears why
  // the store could not carry on with it.
  int carryOnWithCopy(const QString& file, const std::optional<DBFileIdentity>& identity, QString& error);

  // `fileNow`: where the file is when the caller moved it (its day summaries' stamp goes there).
  // `folderNow` (with fileNow) is the folder the file was moved into, judged there.
  void close(const QString& fileNow = {}, DBSiteFolder* folderNow = nullptr);

  // The judged file's log is folded into it from now on, by the watcher's close too.
  void beginWriting();
  // Opens the file the store works on (or its companion "-wal"), as it was judged in its folder;
  // by its name only when it was never judged. -1 with errno set on failure.
  int openForReading(const QString& path, bool isDatabase);
  // Why the store's last write, copy or move to a file was refused at the file's folder.
  QString problem() const;

  // Copies `size` bytes from the start of `source` to `target`: in the kernel where the file
  // system can (copy_file_range), else through a buffer. Answers 0 or the errno of the failure.
  static int copyBytes(int source, int target, qint64 size, const std::function<void(qint64, qint64)>& progress);

 private:
  // The folder of the file at `path` (absolute and clean) held open, its database entry and
  // companions judged there (DBSiteFolder::judgeDatabase): with `written`, the database must be
  // that very file; with `create`, a database absent there is made first, as a new file. None
  // when it is refused (logged, and said by problem()).
  std::shared_ptr<DBSiteFolder> judgedFolderOf(const QString& path, std::optional<DBFileIdentity> written, bool create);
  // Carries on with `main` on the file at `path`, pinned by `pin` to `folder` (may be none).
  void adopt(std::unique_ptr<Connection> main, const QString& path, std::shared_ptr<void> pin,
             std::shared_ptr<DBSiteFolder> folder);
  // The store's connections go to `main` on the file at `path`, pinned by `pin` to `folder`.
  void carryOn(std::unique_ptr<Connection> main, const QString& path, std::shared_ptr<void> pin,
               std::shared_ptr<DBSiteFolder> folder);
  // Opens the main connection of the file at `path` (pinned by `pin` to `folder`), lets the
  // file open now go and carries on with the new one; on failure the store stays as it was.
  DBResult switchTo(const QString& path, std::shared_ptr<void> pin, std::shared_ptr<DBSiteFolder> folder);
  // Opens the watcher of the file at `path` and answers it with its first data version.
  std::pair<std::unique_ptr<Connection>, std::optional<qint64>> openCommitWatcher(const QString& path, bool judging);
  void watchCommitsWith(std::pair<std::unique_ptr<Connection>, std::optional<qint64>> watcher);
  // After a move whose file cannot be opened at its new name: the store goes on with a copy of
  // the file `held` open, or else in memory. Answers SQLite's code.
  int keepMovedFile(const QString& file, int held, const std::shared_ptr<DBSiteFolder>& folder,
                    const DBResult& failure);

  DBManager& store_;
  // The file's pin to its package folder, when it was opened through one (pinSiteDatabase), the
  // folder, and the file's identity there: every later open of the file by its name (a second
  // connection, a copy, the open after a move) is of that very file.
  std::shared_ptr<void> pin_;
  std::shared_ptr<DBSiteFolder> folder_;
  std::optional<DBFileIdentity> fileIdentity_;
  QString fileProblem_;
  // Whether the judged file's log and shared memory were there before it opened.
  bool judgedFileHadLog_ = false;
  bool judgedFileHadSharedMemory_ = false;
  // A connection to the file that never writes, through which the day summaries notice other
  // connections' commits (DBDaySummaries::watchCommits); none while in memory.
  std::unique_ptr<Connection> commitWatcher_;
};
