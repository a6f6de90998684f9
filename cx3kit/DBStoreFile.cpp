#include "DBStoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "QVLog.h"

namespace {

// Long enough for a background read to finish a step, short enough that a stuck lock shows up
// as an error rather than a hang.
constexpr int kBusyTimeoutMs = 5000;

// A journal left with content beside a database is rolled back into it by the first read, and
// the super-journal it names (any path) deleted: such a file is no database to open.
bool hasJournalContent(const QString& path) {
  struct stat status {};
  return ::lstat(QFile::encodeName(path + QStringLiteral("-journal")).constData(), &status) == 0 &&
         (!S_ISREG(status.st_mode) || status.st_size > 0);
}

QString cleanFilePath(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opens

DBResult DBManager::StoreFile::openConnection(const QString& path, std::unique_ptr<Connection>& connection) {
  const QByteArray fileName = QFile::encodeName(path);
  if (hasJournalContent(path)) {
    const QString message = QStringLiteral("%1 has a journal of an unfinished change beside it").arg(path);
    log(QVLog::kError, message);
    return DBResult::failure(SQLITE_CANTOPEN, message);
  }
  connection = std::make_unique<Connection>();
  int rc = sqlite3_open_v2(fileName.constData(), &connection->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, siteFilesVfsName());
  if (rc == SQLITE_OK) rc = store_.configureConnection(connection->db);
  if (rc != SQLITE_OK) {
    DBResult result = store_.failed(connection->db, rc, QStringLiteral("open ") + path);
    connection.reset();
    return result;
  }
  sqlite3_busy_timeout(connection->db, kBusyTimeoutMs);
  return {};
}

DBResult DBManager::StoreFile::openMain(const QString& path, std::unique_ptr<Connection>& main, bool judging) {
  DBResult result = openConnection(path, main);
  if (!result.isOK()) return result;
  // A file being judged is read as it came: not switched to the log (which rewrites its
  // header), and what its log holds is not folded into it when it closes.
  if (judging) sqlite3_db_config(main->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // journal_mode reads the file's header, so a file that is no database fails here.
  QString mode;
  result = store_.journalMode(
      *main, judging ? QStringLiteral("PRAGMA journal_mode") : QStringLiteral("PRAGMA journal_mode=WAL"), mode);
  if (result.isOK()) result = store_.execLocked(*main, "PRAGMA synchronous=FULL");
  if (result.isOK()) result = store_.execLocked(*main, "SELECT count(*) FROM sqlite_master");
  if (!result.isOK()) {
    main.reset();
    return result;
  }
  store_.takeRefusalsOf(*main, path, judging);
  if (!judging && mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
    log(QVLog::kWarning,
        QStringLiteral("%1 runs in journal mode %2: background reads will wait for writes").arg(path, mode));
  // What was prepared before the refusals were known was judged by the earlier ones.
  main->dropCachedStatements();
  store_.watchRows(*main);
  return result;
}

std::pair<std::unique_ptr<DBManager::Connection>, std::optional<qint64>> DBManager::StoreFile::openCommitWatcher(
    const QString& path, bool judging) {
  std::unique_ptr<Connection> watcher;
  if (!openConnection(path, watcher).isOK()) {
    log(QVLog::kWarning, QStringLiteral("Changes of other programs to %1 while it is open are not noticed").arg(path));
    return {};
  }
  // A file being judged is left as it came, by this connection too.
  if (judging) sqlite3_db_config(watcher->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const std::optional<qint64> version = DBDaySummaries::dataVersionOf(watcher->db);
  return {std::move(watcher), version};
}

void DBManager::StoreFile::watchCommitsWith(std::pair<std::unique_ptr<Connection>, std::optional<qint64>> watcher) {
  commitWatcher_ = std::move(watcher.first);
  store_.summaries_->watchCommits(commitWatcher_ ? commitWatcher_->db : nullptr, watcher.second);
  // A commit since the watcher first looked (while the file opened) is seen now.
  store_.summaries_->noticeOutsideCommits();
}

void DBManager::StoreFile::beginWriting() {
  if (commitWatcher_) sqlite3_db_config(commitWatcher_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

int DBManager::StoreFile::openForReading(const QString& path, bool isDatabase) {
  return folder_
             ? folder_->openEntry(QFile::encodeName(QFileInfo(path).fileName()).toStdString(), isDatabase, O_RDONLY, 0)
             : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

QString DBManager::StoreFile::problem() const {
  if (!fileProblem_.isEmpty()) return fileProblem_;
  return folder_ ? folder_->problem() : QString();
}

std::shared_ptr<DBSiteFolder> DBManager::StoreFile::judgedFolderOf(const QString& path,
                                                                   std::optional<DBFileIdentity> written, bool create) {
  fileProblem_.clear();
  const QString entry = QFileInfo(path).fileName();
  const auto refuse = [&](const QString& why) -> std::shared_ptr<DBSiteFolder> {
    fileProblem_ = why;
    log(QVLog::kError, QStringLiteral("Refusing %1: %2").arg(path, why));
    return nullptr;
  };
  const std::shared_ptr<DBSiteFolder> folder = DBSiteFolder::openFolderOf(path);
  if (!folder)
    return refuse(QStringLiteral("The folder %1 cannot be opened: %2")
                      .arg(QFileInfo(path).absolutePath(), QString::fromLocal8Bit(std::strerror(errno))));
  if (create && !folder->status(entry)) {
    const int fd = ::openat(folder->descriptor(), QFile::encodeName(entry).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat made {};
    if (fd < 0 || ::fstat(fd, &made) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      return refuse(QStringLiteral("%1 cannot be created: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
    written = DBFileIdentity::of(made);
  }
  if (const std::optional<DBSiteFolder::Refusal> refused = folder->judgeDatabase(entry, written))
    return refuse(QStringLiteral("The entry \"%1\" of the Site Document %2.").arg(refused->entry, refused->reason));
  return folder;
}

// ---------------------------------------------------------------------------------------------
// Switches of the store's file

void DBManager::StoreFile::carryOn(std::unique_ptr<Connection> main, const QString& path, std::shared_ptr<void> pin,
                                   std::shared_ptr<DBSiteFolder> folder) {
  store_.main_ = std::move(main);
  store_.readerTried_ = false;
  store_.path_ = path;
  pin_ = std::move(pin);
  folder_ = std::move(folder);
  fileIdentity_.reset();
  if (folder_) fileIdentity_ = folder_->checkedIdentity(QFileInfo(path).fileName());
}

void DBManager::StoreFile::adopt(std::unique_ptr<Connection> main, const QString& path, std::shared_ptr<void> pin,
                                 std::shared_ptr<DBSiteFolder> folder) {
  carryOn(std::move(main), path, std::move(pin), std::move(folder));
  watchCommitsWith(openCommitWatcher(path, false));
}

DBResult DBManager::StoreFile::switchTo(const QString& path, std::shared_ptr<void> pin,
                                        std::shared_ptr<DBSiteFolder> folder) {
  std::unique_ptr<Connection> main;
  DBResult result = openMain(path, main);
  if (!result.isOK()) return result;  // the store carries on where it was
  close();
  adopt(std::move(main), path, std::move(pin), std::move(folder));
  return result;
}

int DBManager::StoreFile::open(const QString& path, bool judging, std::shared_ptr<DBSiteFolder> folder) {
  const bool hadLog = QFileInfo::exists(path + QStringLiteral("-wal"));
  const bool hadSharedMemory = QFileInfo::exists(path + QStringLiteral("-shm"));
  std::shared_ptr<void> pin;
  if (folder && !(pin = pinSiteDatabase(path, folder))) {
    log(QVLog::kError, QStringLiteral("Cannot open %1 only in its folder").arg(path));
    return SQLITE_CANTOPEN;
  }
  // Before the stamp is looked at: every commit of another connection from then on is noticed.
  auto watcher = openCommitWatcher(path, judging);
  // Taken before SQLite opens the file: what its day summaries must vouch for.
  const std::optional<DBDaySummaries::FileStamp> stamp = DBDaySummaries::stampOfFile(path);
  std::unique_ptr<Connection> main;
  DBResult result = openMain(path, main, judging);
  if (!result.isOK()) {
    // A file refused before it opened keeps no companion the attempt made.
    if (judging) {
      if (!hadLog && QFileInfo(path + QStringLiteral("-wal")).size() == 0) QFile::remove(path + QStringLiteral("-wal"));
      if (!hadSharedMemory) QFile::remove(path + QStringLiteral("-shm"));
    }
    return result.returnCode;
  }
  std::shared_ptr<DBSiteFolder> judgedIn = pin ? folder : nullptr;
  close();
  carryOn(std::move(main), path, std::move(pin), std::move(judgedIn));
  store_.judging_ = judging;
  judgedFileHadLog_ = hadLog;
  judgedFileHadSharedMemory_ = hadSharedMemory;
  {
    SummaryStatements statements(store_, *store_.main_);
    store_.summaries_->judgeStamp(statements, stamp);
  }
  watchCommitsWith(std::move(watcher));
  log(QVLog::kDebug, QStringLiteral("Opened database %1").arg(path));
  return SQLITE_OK;
}

int DBManager::StoreFile::writeTo(const QString& path) {
  // Written, and opened again, only as the file made or judged in its folder.
  const QString file = cleanFilePath(path);
  const std::shared_ptr<DBSiteFolder> folder = judgedFolderOf(file, std::nullopt, true);
  if (!folder) return SQLITE_CANTOPEN;
  std::shared_ptr<void> pin = pinSiteDatabase(file, folder);
  if (!pin) {
    log(QVLog::kError, QStringLiteral("Cannot write %1 only in its folder").arg(file));
    return SQLITE_CANTOPEN;
  }
  {
    Connection destination;
    const QByteArray fileName = QFile::encodeName(file);
    int rc = sqlite3_open_v2(fileName.constData(), &destination.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             siteFilesVfsName());
    if (rc == SQLITE_OK) rc = store_.configureConnection(destination.db);
    if (rc != SQLITE_OK) return store_.failed(destination.db, rc, QStringLiteral("open ") + path).returnCode;
    sqlite3_busy_timeout(destination.db, kBusyTimeoutMs);
    sqlite3_backup* backup = sqlite3_backup_init(destination.db, "main", store_.main_->db, "main");
    if (!backup)
      return store_.failed(destination.db, sqlite3_errcode(destination.db), QStringLiteral("backup to ") + path)
          .returnCode;
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return store_.failed(destination.db, rc, QStringLiteral("backup to ") + path).returnCode;
  }
  const DBResult result = switchTo(file, std::move(pin), folder);
  if (!result.isOK()) return result.returnCode;
  log(QVLog::kDebug, QStringLiteral("Wrote database to %1").arg(file));
  return SQLITE_OK;
}

int DBManager::StoreFile::moveTo(const QString& path) {
  // The file was moved, not written: what has its new name must be that very file. While it is
  // not found there, the store keeps the connections it has, on the file itself whatever
  // happened to its names, so a refusal loses nothing.
  const QString file = cleanFilePath(path);
  const std::shared_ptr<DBSiteFolder> folder = judgedFolderOf(file, fileIdentity_, false);
  if (!folder) return SQLITE_CANTOPEN;
  std::shared_ptr<void> pin = pinSiteDatabase(file, folder);
  if (!pin) {
    log(QVLog::kError, QStringLiteral("Cannot open %1 only in its folder").arg(file));
    return SQLITE_CANTOPEN;
  }
  // The file itself is held while the store changes its connections: should SQLite be kept from
  // it at its new name after all, the store goes on with a copy of it.
  const int held = folder->openEntry(QFile::encodeName(QFileInfo(file).fileName()).toStdString(), true, O_RDONLY, 0);
  if (held < 0) {
    fileProblem_ = folder->problem();
    log(QVLog::kError,
        QStringLiteral("The database moved to %1 is not found there; the store keeps it open as it was").arg(file));
    return SQLITE_CANTOPEN;
  }
  const auto closeHeld = qScopeGuard([held] { ::close(held); });
  const QString previous = store_.path_;
  close(file, folder.get());
  if (!QFileInfo::exists(previous)) {
    // SQLite leaves the log of a moved file where it was; the checkpoint above emptied it.
    const QFileInfo walFile(previous + QStringLiteral("-wal"));
    if (walFile.exists() && walFile.size() == 0) {
      QFile::remove(walFile.filePath());
      QFile::remove(previous + QStringLiteral("-shm"));
    } else if (walFile.exists()) {
      log(QVLog::kCritical,
          QStringLiteral("Rows of the database moved to %1 remain in %2").arg(path, walFile.filePath()));
    }
  }
  std::unique_ptr<Connection> main;
  DBResult result = openMain(file, main);
  if (result.isOK()) {
    adopt(std::move(main), file, std::move(pin), folder);
    return SQLITE_OK;
  }
  fileProblem_ = folder->problem();
  if (fileProblem_.isEmpty()) fileProblem_ = result.returnMessage;
  return keepMovedFile(file, held, folder, result);
}

int DBManager::StoreFile::keepMovedFile(const QString& file, int held, const std::shared_ptr<DBSiteFolder>& folder,
                                        const DBResult& failure) {
  // The copy goes to the store's private folder, where nobody else puts a file.
  const QString kept = QFileInfo(store_.temporaryPath()).absolutePath() + QStringLiteral("/kept-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".db");
  struct stat status {};
  const int out = ::open(QFile::encodeName(kept).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool copied = out >= 0 && ::fstat(held, &status) == 0 && copyBytes(held, out, qint64(status.st_size), {}) == 0;
  struct stat made {};
  copied = copied && ::fstat(out, &made) == 0;
  if (out >= 0) ::close(out);
  std::unique_ptr<Connection> main;
  if (copied) {
    const std::shared_ptr<DBSiteFolder> keptFolder = judgedFolderOf(kept, DBFileIdentity::of(made), false);
    std::shared_ptr<void> keptPin = keptFolder ? pinSiteDatabase(kept, keptFolder) : nullptr;
    fileProblem_ = folder->problem().isEmpty() ? failure.returnMessage : folder->problem();
    if (keptPin && openMain(kept, main).isOK()) {
      log(QVLog::kCritical, QStringLiteral("The database moved to %1 cannot be opened there (%2); the store goes on "
                                           "with a copy of it, %3, until the site is saved again")
                                .arg(file, fileProblem_, kept));
      adopt(std::move(main), kept, std::move(keptPin), keptFolder);
      return SQLITE_CANTOPEN;
    }
  }
  log(QVLog::kCritical, QStringLiteral("Database file %1 cannot be opened; keeping readings in memory").arg(file));
  main = std::make_unique<Connection>();
  sqlite3_open_v2(":memory:", &main->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                  siteFilesVfsName());
  store_.configureConnection(main->db);
  store_.main_ = std::move(main);
  store_.reader_.reset();
  store_.path_.clear();
  return failure.returnCode ? failure.returnCode : SQLITE_CANTOPEN;
}

int DBManager::StoreFile::carryOnWithCopy(const QString& file, const std::optional<DBFileIdentity>& identity,
                                          QString& error) {
  // Opened again only as the file the copy made, in its folder.
  const std::shared_ptr<DBSiteFolder> folder = identity ? judgedFolderOf(file, identity, false) : nullptr;
  std::shared_ptr<void> pin = folder ? pinSiteDatabase(file, folder) : nullptr;
  if (!pin) {
    error = fileProblem_.isEmpty() ? QStringLiteral("The copy %1 cannot be opened only in its folder").arg(file)
                                   : fileProblem_;
    log(QVLog::kError, error);
    return SQLITE_CANTOPEN;
  }
  const DBResult result = switchTo(file, std::move(pin), folder);
  if (!result.isOK()) {
    error = folder->problem().isEmpty() ? result.returnMessage : folder->problem();
    return result.returnCode;
  }
  log(QVLog::kDebug, QStringLiteral("Copied database to %1").arg(store_.path_));
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------------------------
// The close

void DBManager::StoreFile::close(const QString& fileNow, DBSiteFolder* folderNow) {
  DBDaySummaries& summaries = *store_.summaries_;
  std::unique_ptr<Connection>& main = store_.main_;
  const QString& path = store_.path_;
  // The pin goes with the last connection: the next file is another one.
  const auto unpin = qScopeGuard([this] {
    pin_.reset();
    folder_.reset();
    fileIdentity_.reset();
  });
  summaries.reset();
  // The watcher closes last: a commit of another connection until the file's time is set undoes
  // the stamp.
  std::unique_ptr<Connection> watcher = std::move(commitWatcher_);
  const auto unwatch = qScopeGuard([&summaries, &watcher] {
    summaries.stopWatchingCommits();
    watcher.reset();
  });
  // Folding the write-ahead log into the file first means the file is complete on its own,
  // wherever it has been moved to meanwhile.
  if (store_.reader_) store_.reader_->close();
  store_.reader_.reset();
  if (store_.judging_) {
    // Let go as it came; only the empty log and the shared memory the read made go again.
    if (main) main->close();
    summaries.stopWatchingCommits();
    watcher.reset();
    store_.judging_ = false;
    const QString wal = path + QStringLiteral("-wal");
    if (!judgedFileHadLog_ && QFileInfo(wal).isFile() && QFileInfo(wal).size() == 0) QFile::remove(wal);
    if (!judgedFileHadSharedMemory_) QFile::remove(path + QStringLiteral("-shm"));
    return;
  }
  std::optional<DBDaySummaries::FileStamp> stamp;
  quint64 seenAtStamp = 0;
  // Without it, the next open finds a file its summaries do not vouch for, and makes them anew.
  const QString stamped = fileNow.isEmpty() ? path : fileNow;
  // On the file itself where it was judged: a link put at its name meanwhile leads elsewhere.
  DBSiteFolder* folder = fileNow.isEmpty() ? folder_.get() : folderNow;
  if (main && main->db && !path.isEmpty()) {
    // The summaries vouch for the file as this program leaves it, after its last commit, and as
    // the very file it is where it is then (a copy is another one).
    std::optional<DBFileIdentity> file = folder ? folder->checkedIdentity(QFileInfo(stamped).fileName()) : std::nullopt;
    struct stat status {};
    if (!folder && ::lstat(QFile::encodeName(stamped).constData(), &status) == 0) file = DBFileIdentity::of(status);
    if (file && sqlite3_get_autocommit(main->db)) {
      SummaryStatements statements(store_, *main);
      stamp = summaries.writeStamp(statements, *file);
      seenAtStamp = summaries.outsideCommitsSeen();
    }
    main->finalizeStatements();
    // SQLite itself skips this when the file was moved (it finds it gone from its name).
    bool complete = false;
    const DBResult checkpoint = store_.truncateLog(*main, complete);
    if (!checkpoint.isOK() || !complete) {
      log(QVLog::kError, QStringLiteral("Checkpoint of %1 incomplete before closing").arg(path));
      stamp.reset();
    }
  }
  // Another connection's commit until here is in the file the stamp would vouch for.
  if (stamp && (summaries.noticeOutsideCommits() || summaries.outsideCommitsSeen() != seenAtStamp)) stamp.reset();
  if (main) main->close();
  const auto setTime = [&](const timespec& time) {
    return folder ? folder->setModificationTime(QFileInfo(stamped).fileName(), time)
                  : DBDaySummaries::applyStamp(stamped, {qint64(time.tv_sec), qint64(time.tv_nsec), {}});
  };
  const bool applied = !stamp || setTime(timespec{time_t(stamp->seconds), long(stamp->nanoseconds)});
  if (!applied) log(QVLog::kWarning, QStringLiteral("Cannot set the modification time of %1").arg(stamped));
  // One that came in between is a write the time now set hides: the file gets a time of now.
  if (stamp && applied && summaries.noticeOutsideCommits()) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    setTime(now);
  }
}

// ---------------------------------------------------------------------------------------------
// Copies of files

int DBManager::StoreFile::copyBytes(int source, int target, qint64 size,
                                    const std::function<void(qint64, qint64)>& progress) {
  constexpr qint64 kPiece = 64 * 1024 * 1024;
  bool inKernel = true;
  std::vector<char> buffer;
  qint64 done = 0;
  while (done < size) {
    const size_t piece = size_t(std::min(kPiece, size - done));
    ssize_t n = 0;
    if (inKernel) {
      loff_t in = done;
      loff_t out = done;
      n = ::copy_file_range(source, &in, target, &out, piece, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        inKernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(4 * 1024 * 1024);
      n = ::pread(source, buffer.data(), std::min(piece, buffer.size()), done);
      for (ssize_t written = 0; n > 0 && written < n;) {
        const ssize_t w = ::pwrite(target, buffer.data() + written, size_t(n - written), done + written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        written += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file ended before its size
    done += n;
    if (progress) progress(done, size);
  }
  return ::fsync(target) == 0 ? 0 : errno;
}
