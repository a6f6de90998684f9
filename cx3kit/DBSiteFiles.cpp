#include "DBSiteFiles.h"

#include <sqlite3.h>

#include <QString>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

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
};

SiteFiles& siteFiles() {
  static SiteFiles files;
  return files;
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
      std::lock_guard lock(files.mutex);
      files.databases.insert(name);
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
  return files.base->xFullPathname(files.base, name, size, out);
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
    if (sqlite3_vfs_register(&files.vfs, 0) != SQLITE_OK) files.base = nullptr;
  });
  return siteFiles().base ? kVfsName : nullptr;
}
