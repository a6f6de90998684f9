#include "DBSiteFiles.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QVLog.h"

namespace {

constexpr const char* kVfsName = "cirrolux-site";

struct SiteFiles {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::mutex mutex;
  // Every database opened through the layer, by the full name SQLite gave it. Kept for the
  // life of the program: a handful of names, and forgetting one would need a hook on each close.
  std::set<std::string> databases;
  // The databases pinned to their folders (pinSiteDatabase), the latest last.
  struct Pin {
    quint64 id;
    std::string path;
    std::string entry;
    std::shared_ptr<DBSiteFolder> folder;
    bool readOnly;
  };
  std::vector<Pin> pins;
  quint64 nextPin = 1;
  // The platform layer's own open(2), under the pinned names' opens.
  int (*plainOpen)(const char*, int, int) = nullptr;

  // The folder and entry name of `path` when it is a pinned database or a companion of one.
  struct PinnedEntry {
    std::shared_ptr<DBSiteFolder> folder;
    std::string entry;
    bool isDatabase;
    bool readOnly;
  };
  std::optional<PinnedEntry> pinnedEntry(const char* path) {
    std::lock_guard lock(mutex);
    const std::string_view name(path);
    for (auto pin = pins.rbegin(); pin != pins.rend(); ++pin) {
      if (name.substr(0, pin->path.size()) != pin->path) continue;
      const std::string_view suffix = name.substr(pin->path.size());
      if (suffix.empty() || suffix == "-wal" || suffix == "-journal" || suffix == "-shm")
        return PinnedEntry{pin->folder, pin->entry + std::string(suffix), suffix.empty(), pin->readOnly};
    }
    return std::nullopt;
  }
  bool isPinnedDatabase(const char* path) { return pinnedDatabase(path).has_value(); }
  // Whether the pinned database at `path` is only read; none when it is no pinned database.
  std::optional<bool> pinnedDatabase(const char* path) {
    std::lock_guard lock(mutex);
    for (auto pin = pins.rbegin(); pin != pins.rend(); ++pin)
      if (pin->path == path) return pin->readOnly;
    return std::nullopt;
  }
};

SiteFiles& siteFiles() {
  static SiteFiles files;
  return files;
}

std::function<void(const QString&)>& judgedHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

void refuse(const char* what, const char* name) {
  QVLog::log(QVLog::kError,
             QStringLiteral("SQLite was kept from %1 %2: it is no file of the site's database")
                 .arg(QString::fromLatin1(what), QString::fromLocal8Bit(name)),
             "DBManager");
}

// Whether `name` is the journal or the log of a database opened through the layer.
bool isCompanion(SiteFiles& files, const char* name) {
  const std::string path(name);
  for (const char* suffix : {"-journal", "-wal"}) {
    const size_t length = std::strlen(suffix);
    if (path.size() <= length || path.compare(path.size() - length, length, suffix) != 0) continue;
    std::lock_guard lock(files.mutex);
    if (files.databases.count(path.substr(0, path.size() - length))) return true;
  }
  return false;
}

int openFile(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  SiteFiles& files = *static_cast<SiteFiles*>(vfs->pAppData);
  if (name) {
    if (flags & SQLITE_OPEN_MAIN_DB) {
      {
        std::lock_guard lock(files.mutex);
        files.databases.insert(name);
      }
      // SQLite then never writes the file, nor rolls a journal beside it back into it.
      if (files.pinnedDatabase(name).value_or(false))
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    } else if (!(flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) || !isCompanion(files, name)) {
      // A super-journal above all: only a journal of a change across attached databases names
      // one, and the program attaches none.
      file->pMethods = nullptr;
      refuse("opening", name);
      return SQLITE_CANTOPEN;
    }
  }
  return files.base->xOpen(files.base, name, file, flags, outFlags);
}

int deleteFile(sqlite3_vfs* vfs, const char* name, int syncFolder) {
  SiteFiles& files = *static_cast<SiteFiles*>(vfs->pAppData);
  if (!name || !isCompanion(files, name)) {
    refuse("deleting", name ? name : "");
    return SQLITE_IOERR_DELETE;
  }
  return files.base->xDelete(files.base, name, syncFolder);
}

int access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  SiteFiles& files = *static_cast<SiteFiles*>(vfs->pAppData);
  return files.base->xAccess(files.base, name, flags, result);
}

int fullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  SiteFiles& files = *static_cast<SiteFiles*>(vfs->pAppData);
  // A pinned database keeps the name it was checked under: the platform layer would follow a
  // link put there meanwhile and name the file it leads to, and its companions beside that.
  if (name && files.isPinnedDatabase(name)) {
    const size_t length = std::strlen(name);
    if (length + 1 > size_t(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  return files.base->xFullPathname(files.base, name, size, out);
}

// Every open(2) of the platform layer comes here: the files of a pinned database are opened in
// their folder, everything else as before.
int openThroughFolder(const char* path, int flags, int mode) {
  SiteFiles& files = siteFiles();
  if (path) {
    if (auto pinned = files.pinnedEntry(path))
      return pinned->folder->openEntry(pinned->entry, pinned->isDatabase, flags, mode, pinned->readOnly);
  }
  return files.plainOpen(path, flags, mode);
}

}  // namespace

const char* siteFilesVfsName() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    SiteFiles& files = siteFiles();
    files.base = sqlite3_vfs_find(nullptr);
    if (!files.base) return;
    // Everything but naming, opening and deleting files is the platform layer's own.
    files.vfs = *files.base;
    files.vfs.pNext = nullptr;
    files.vfs.zName = kVfsName;
    files.vfs.pAppData = &files;
    files.vfs.xOpen = openFile;
    files.vfs.xDelete = deleteFile;
    files.vfs.xAccess = access;
    files.vfs.xFullPathname = fullPathname;
    // The platform layer opens the files itself, by name; its open(2) is wrapped once, before
    // any site file opens, so a pinned database's files open only in their folder.
    files.plainOpen = reinterpret_cast<int (*)(const char*, int, int)>(
        files.base->xGetSystemCall ? files.base->xGetSystemCall(files.base, "open") : nullptr);
    if (!files.plainOpen ||
        files.base->xSetSystemCall(files.base, "open", reinterpret_cast<sqlite3_syscall_ptr>(openThroughFolder)) !=
            SQLITE_OK) {
      files.base = nullptr;
      return;
    }
    if (sqlite3_vfs_register(&files.vfs, 0) != SQLITE_OK) files.base = nullptr;
  });
  return siteFiles().base ? kVfsName : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Package folders

std::shared_ptr<DBSiteFolder> DBSiteFolder::open(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::shared_ptr<DBSiteFolder>(new DBSiteFolder(path, fd));
}

std::shared_ptr<DBSiteFolder> DBSiteFolder::openFolderOf(const QString& filePath) {
  return open(QFileInfo(QDir::cleanPath(QFileInfo(filePath).absoluteFilePath())).absolutePath());
}

DBSiteFolder::~DBSiteFolder() {
  ::close(fd_);
}

std::optional<struct stat> DBSiteFolder::status(const QString& entry) const {
  struct stat status {};
  if (::fstatat(fd_, QFile::encodeName(entry).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status;
}

void DBSiteFolder::noteChecked(const QString& entry, const std::optional<struct stat>& status) {
  std::lock_guard lock(mutex_);
  std::optional<DBFileIdentity> identity;
  if (status) identity = DBFileIdentity::of(*status);
  checked_[QFile::encodeName(entry).toStdString()] = identity;
}

bool DBSiteFolder::isCheckedFile(const QString& entry, quint64 device, quint64 inode) const {
  std::lock_guard lock(mutex_);
  const auto found = checked_.find(QFile::encodeName(entry).toStdString());
  if (found == checked_.end()) return true;
  if (!found->second) return device == 0 && inode == 0;
  return *found->second == DBFileIdentity{device, inode};
}

std::optional<DBFileIdentity> DBSiteFolder::checkedIdentity(const QString& entry) const {
  std::lock_guard lock(mutex_);
  const auto found = checked_.find(QFile::encodeName(entry).toStdString());
  return found == checked_.end() ? std::nullopt : found->second;
}

std::optional<DBSiteFolder::Refusal> DBSiteFolder::judgeDatabase(const QString& database,
                                                                 const std::optional<DBFileIdentity>& written,
                                                                 bool journalMayHoldChange) {
  const QString journal = database + QStringLiteral("-journal");
  for (const QString& entry :
       {database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm"), journal}) {
    const std::optional<struct stat> found = status(entry);
    if (!found) {
      if (entry == database && written) return Refusal{entry, QStringLiteral("is missing")};
      noteChecked(entry, std::nullopt);
      continue;
    }
    if (S_ISLNK(found->st_mode)) return Refusal{entry, QStringLiteral("is a symbolic link")};
    if (!S_ISREG(found->st_mode)) return Refusal{entry, QStringLiteral("is not a regular file")};
    if (found->st_nlink != 1)
      return Refusal{entry, QStringLiteral("is a hard link: the same file has %1 names, and writing the site would "
                                           "change the file under its other names")
                                .arg(qulonglong(found->st_nlink))};
    if (entry == database && written && !written->is(*found))
      return Refusal{entry,
                     QStringLiteral("is not the file this program wrote there: another file was put at its name")};
    // The program's sites keep their changes in the log and leave no journal. One with content
    // is a change left unfinished elsewhere: SQLite would roll it back into the database at the
    // first read and then delete the file it names as its super-journal, wherever that is.
    if (entry == journal && found->st_size > 0 && !journalMayHoldChange)
      return Refusal{entry, QStringLiteral("is not empty: it is the journal of a change left unfinished, which "
                                           "would rewrite the database and delete the files it names")};
    noteChecked(entry, found);
  }
  if (const auto& hook = judgedHook()) hook(path_ + QLatin1Char('/') + database);
  return std::nullopt;
}

bool DBSiteFolder::setModificationTime(const QString& entry, const timespec& time) {
  const std::optional<DBFileIdentity> noted = checkedIdentity(entry);
  if (!noted) return false;
  const int fd = ::openat(fd_, QFile::encodeName(entry).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat found {};
  const bool same = ::fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && noted->is(found);
  const timespec times[2] = {{0, UTIME_OMIT}, time};
  const bool set = same && ::futimens(fd, times) == 0;
  ::close(fd);
  return set;
}

QString DBSiteFolder::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

int DBSiteFolder::refuse(const std::string& entry, const QString& why, int error) {
  const QString text =
      QStringLiteral("The entry \"%1\" of the Site Document %2.").arg(QFile::decodeName(entry.c_str()), why);
  if (problem_.isEmpty()) problem_ = text;
  QVLog::log(QVLog::kError, QStringLiteral("SQLite was kept from %1: %2").arg(path_, text), "DBManager");
  errno = error;
  return -1;
}

int DBSiteFolder::openEntry(const std::string& entry, bool isDatabase, int flags, int mode, bool readOnly) {
  std::lock_guard lock(mutex_);
  if (isDatabase && readOnly) flags = (flags & ~(O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC)) | O_RDONLY;
  // Never through a link, and never waiting on a pipe or a device put at the name.
  const int plain = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const bool creates = (flags & O_CREAT) != 0;
  std::optional<DBFileIdentity>& checked = checked_[entry];
  // The database is never made anew: that would open the site with an empty history.
  if (isDatabase && !checked) return refuse(entry, QStringLiteral("is not the file that was checked"), ENOENT);
  if (checked) {
    const int fd = ::openat(fd_, entry.c_str(), plain);
    if (fd >= 0) {
      struct stat status {};
      const bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                        checked->is(status);
      if (same) return fd;
      ::close(fd);
      return refuse(entry, QStringLiteral("was replaced by another file after the site was checked"), EACCES);
    }
    if (errno == ELOOP)
      return refuse(entry, QStringLiteral("was replaced by a symbolic link after the site was checked"), EACCES);
    if (errno != ENOENT) return -1;
    if (isDatabase) return refuse(entry, QStringLiteral("was removed after the site was checked"), ENOENT);
    // SQLite removes its log, journal and shared memory when it is done with them; another is
    // made as a new file below.
    checked.reset();
  }
  if (!creates) {
    const int fd = ::openat(fd_, entry.c_str(), plain);
    if (fd < 0) return -1;
    ::close(fd);
    return refuse(entry, QStringLiteral("appeared after the site was checked"), EACCES);
  }
  const int fd = ::openat(fd_, entry.c_str(), plain | O_CREAT | O_EXCL, mode);
  if (fd < 0) {
    if (errno == EEXIST) return refuse(entry, QStringLiteral("appeared after the site was checked"), EACCES);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  checked = DBFileIdentity::of(status);
  return fd;
}

std::shared_ptr<void> pinSiteDatabase(const QString& databasePath, std::shared_ptr<DBSiteFolder> folder,
                                      bool readOnly) {
  if (!folder || !siteFilesVfsName()) return nullptr;
  SiteFiles& files = siteFiles();
  const std::string path = QFile::encodeName(databasePath).toStdString();
  const std::string prefix = QFile::encodeName(folder->path()).toStdString() + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return nullptr;
  quint64 id = 0;
  {
    std::lock_guard lock(files.mutex);
    id = files.nextPin++;
    files.pins.push_back({id, path, path.substr(prefix.size()), std::move(folder), readOnly});
  }
  // Made in place: a copy of the token going would let the pin go with it.
  struct Token {
    explicit Token(quint64 pin) : id(pin) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() {
      SiteFiles& files = siteFiles();
      std::lock_guard lock(files.mutex);
      std::erase_if(files.pins, [this](const SiteFiles::Pin& pin) { return pin.id == id; });
    }
    const quint64 id;
  };
  return std::make_shared<Token>(id);
}

void setDatabaseJudgedHookForTesting(std::function<void(const QString& databasePath)> hook) {
  judgedHook() = std::move(hook);
}
