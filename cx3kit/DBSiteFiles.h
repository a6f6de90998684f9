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
//
// The same holds for a file this program wrote or moved itself and then opens again by its name
// (a save's copy, the package it was moved into, an old site's database read for an import):
// its folder is held open, its entries are judged (judgeDatabase) and the database is pinned to
// the very file that was written, or that was judged.

#include <sys/stat.h>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// The name of the file layer to give sqlite3_open_v2; registered at the first call.
const char* siteFilesVfsName();

// A file by its device and inode.
struct DBFileIdentity {
  quint64 device = 0;
  quint64 inode = 0;
  bool operator==(const DBFileIdentity&) const = default;
  static DBFileIdentity of(const struct stat& status) { return {quint64(status.st_dev), quint64(status.st_ino)}; }
  // Whether `status` is of this very file.
  bool is(const struct stat& status) const { return *this == of(status); }
};

// A package folder, held open by its descriptor.
class DBSiteFolder {
 public:
  // An entry refused, and why ("is a symbolic link", ...), for a message that names it.
  struct Refusal {
    QString entry;
    QString reason;
  };
  // The folder at `path` (an absolute, clean path), or none when it is no folder that can be
  // opened (errno tells why).
  static std::shared_ptr<DBSiteFolder> open(const QString& path);
  // The folder that holds the file at `filePath` (made absolute and clean); none as above.
  static std::shared_ptr<DBSiteFolder> openFolderOf(const QString& filePath);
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
  // The identity noted for the entry; none when nothing was noted there, or no file.
  std::optional<DBFileIdentity> checkedIdentity(const QString& entry) const;

  // Judges the database `database` (an entry name) and its companions ("-wal", "-shm",
  // "-journal") as SQLite would find them now, and notes each (or that it is absent), so that
  // only these are opened later. Each one there must be a regular file with one name, not a
  // link; with `written`, the database must be that very file (as this program wrote or moved
  // it). A journal with content is refused unless `journalMayHoldChange` (a database only read,
  // which SQLite never rolls one back into). Answers the first entry refused, or none.
  std::optional<Refusal> judgeDatabase(const QString& database, const std::optional<DBFileIdentity>& written = {},
                                       bool journalMayHoldChange = false);
  // Sets the modification time of the entry's file, when it is the file noted there (opened in
  // the folder, never through a link); false otherwise.
  bool setModificationTime(const QString& entry, const timespec& time);

  // The first file SQLite was kept from, in words naming the entry; empty while there is none.
  QString problem() const;

  // For the file layer: opens the entry (the database itself, or a companion) for SQLite as
  // described above, with open(2)'s flags and mode; -1 with errno set when it is refused.
  // A database pinned to be read only is opened for reading alone, whatever SQLite asks.
  int openEntry(const std::string& entry, bool isDatabase, int flags, int mode, bool readOnly = false);

 private:
  DBSiteFolder(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
  int refuse(const std::string& entry, const QString& why, int error);

  const QString path_;
  const int fd_;
  mutable std::mutex mutex_;
  // Entries checked: their file then (or made since by SQLite), none when nothing was there.
  std::unordered_map<std::string, std::optional<DBFileIdentity>> checked_;
  QString problem_;
};

// While the answer lives, SQLite opens the database at `databasePath` (the folder's path, "/" and
// the database's entry name) and its companions only through `folder`, as described above. Let
// the answer go once the database's connections are closed. With `readOnly`, SQLite opens the
// database for reading alone (an old site's file that is imported, never written).
std::shared_ptr<void> pinSiteDatabase(const QString& databasePath, std::shared_ptr<DBSiteFolder> folder,
                                      bool readOnly = false);

// Called with the database's path each time judgeDatabase() passed a database, before it is
// opened: for tests, which put another file at a name there, as a local writer could.
void setDatabaseJudgedHookForTesting(std::function<void(const QString& databasePath)> hook);
