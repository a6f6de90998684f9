#pragma once
// The files SQLite may touch for a site database, kept to the database and its own companions.
//
// A site database may come from anyone, and SQLite acts on names that a file carries: a journal
// left beside a database names a super-journal (any path) that SQLite reads, follows to the
// journals it lists and then deletes when it rolls the journal back. Every site connection opens
// through this file layer, which lets SQLite open only a database, that database's own
// "-journal" and "-wal" and nameless temporary files, and delete only such a journal or log;
// any other name is refused (and logged), so no file outside is ever read, made or deleted for
// a site. (The shared memory "-shm" is SQLite's own business beside its log.)
//
// A received package is checked first and opened afterwards, and a name is no file: whoever can
// write the package folder can put a link to another file at the database's name in between. So
// a package's folder is held open from its check on (DBSiteFolder), and while a database is
// pinned to its folder every file SQLite opens under the database's name or a companion's
// ("-wal", "-journal", "-shm") is opened in that folder, never through a link, and taken only
// when it is the very file that was checked: a regular file with one name, of the same device
// and inode. A companion that was not there when the package was checked is made by SQLite only
// as a new file (never one that appeared meanwhile); one SQLite removed is made again so.

#include <sys/stat.h>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// The name of the file layer to give sqlite3_open_v2; registered at the first call.
const char* siteFilesVfsName();

// A package folder, held open by its descriptor.
class DBSiteFolder {
 public:
  // The folder at `path` (an absolute, clean path), or none when it is no folder that can be
  // opened (errno tells why).
  static std::shared_ptr<DBSiteFolder> open(const QString& path);
  ~DBSiteFolder();
  DBSiteFolder(const DBSiteFolder&) = delete;
  DBSiteFolder& operator=(const DBSiteFolder&) = delete;

  const QString& path() const { return path_; }
  int descriptor() const { return fd_; }
  // The entry's own status in the folder (a link is not followed); none when nothing is there.
  std::optional<struct stat> status(const QString& entry) const;
  // Notes what was found checked at the entry's name: the database's or a companion's file, or
  // nothing. Only such a file, or a new one, is opened for SQLite later.
  void noteChecked(const QString& entry, const std::optional<struct stat>& status);
  // Whether the file of that device and inode (both 0 for no file) is what was checked at the
  // entry's name (true for an entry never checked through this folder).
  bool isCheckedFile(const QString& entry, quint64 device, quint64 inode) const;
  // The first file SQLite was kept from, in words naming the entry; empty while there is none.
  QString problem() const;

  // For the file layer: opens the entry (the database itself, or a companion) for SQLite as
  // described above, with open(2)'s flags and mode; -1 with errno set when it is refused.
  int openEntry(const std::string& entry, bool isDatabase, int flags, int mode);

 private:
  DBSiteFolder(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
  int refuse(const std::string& entry, const QString& why, int error);

  const QString path_;
  const int fd_;
  mutable std::mutex mutex_;
  struct Identity {
    dev_t device;
    ino_t inode;
  };
  // Entries checked: their file then (or made since by SQLite), none when nothing was there.
  std::unordered_map<std::string, std::optional<Identity>> checked_;
  QString problem_;
};

// While the answer lives, SQLite opens the database at `databasePath` (the folder's path, "/" and
// the database's entry name) and its companions only through `folder`, as described above. Let
// the answer go once the database's connections are closed.
std::shared_ptr<void> pinSiteDatabase(const QString& databasePath, std::shared_ptr<DBSiteFolder> folder);
