#pragma once
// The hidden folder a save builds a whole new package in, beside the name it goes to
// (".<name>.cxsite.saving-<8 hex>"), and what a save that never finished left of it.
//
// The saving program holds an exclusive flock on the staging folder from the moment it is made
// until the save is done; the system drops the lock when the program ends, however it ends. A
// staging folder nobody holds is what a killed save left (a power cut, the system killing the
// program): it is never put in place, and it may be as large as the site's whole history.

#include <QString>
#include <QStringList>
#include <utility>

class SaveStaging {
 public:
  SaveStaging() = default;
  ~SaveStaging();
  SaveStaging(const SaveStaging&) = delete;
  SaveStaging& operator=(const SaveStaging&) = delete;
  SaveStaging(SaveStaging&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

  // Makes and locks a new staging folder beside `target`; false (with `problem`) when it cannot.
  bool create(const QString& target, QString* problem);
  QString path() const { return path_; }
  // Lets go of the folder (wherever it is now: put in place, it is the site itself).
  void release();

  // Whether `name` (a file name, no folder) is one a save of this program stages in.
  static bool isStagingName(const QString& name);
  // Removes from `folder` every staging folder of a save that no live program holds; answers the
  // paths removed. Nothing else is touched: no other name, no link, nothing that is no folder.
  static QStringList removeAbandoned(const QString& folder);

 private:
  QString path_;
  int fd_ = -1;
};
