#include "SaveStaging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "CXSitePackage.h"
#include "PathReplacement.h"
#include "QVLog.h"

namespace {

const char* const kComponent = "SaveStaging";
const QString kWhat = QStringLiteral("saving");

// The folder at `path` opened without following a link; -1 for anything else.
int openFolder(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether `fd` is still the folder at `path` (nobody removed or replaced it meanwhile).
bool stillAt(int fd, const QString& path) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::lstat(QFile::encodeName(path).constData(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_nlink > 0;
}

}  // namespace

SaveStaging::~SaveStaging() {
  release();
}

bool SaveStaging::isStagingName(const QString& name) {
  // PathReplacement::besideName(target, "saving") of a package: ".<name>.cxsite.saving-<8 hex>".
  static const QRegularExpression pattern(
      QStringLiteral("^\\..+\\.%1\\.%2-[0-9a-f]{8}$")
          .arg(QRegularExpression::escape(CXSitePackage::kPackageExtension), kWhat));
  return pattern.match(name).hasMatch();
}

bool SaveStaging::create(const QString& target, QString* problem) {
  release();
  // A cleaner may take a folder in the moment between its making and its lock; a new name then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QString staging = PathReplacement::besideName(target, kWhat);
    if (::mkdir(QFile::encodeName(staging).constData(), 0777) != 0) {
      if (errno == EEXIST) continue;
      if (problem)
        *problem =
            QStringLiteral("%1 cannot be created: %2").arg(staging, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    const int fd = openFolder(staging);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillAt(fd, staging)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = staging;
    return true;
  }
  if (problem) *problem = QStringLiteral("No folder to save in can be made beside %1.").arg(target);
  return false;
}

void SaveStaging::release() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  fd_ = -1;
  path_.clear();
}

QStringList SaveStaging::removeAbandoned(const QString& folder) {
  QStringList removed;
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    if (!isStagingName(name)) continue;
    const QString path = folder + QLatin1Char('/') + name;
    // A link or anything but a folder at such a name is no save's of this program: left alone.
    const int fd = openFolder(path);
    if (fd < 0) continue;
    // Held: a save of this or another running program is building it now.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillAt(fd, path);
    QString problem;
    // Removed while the lock is held, so no save can take it up meanwhile.
    if (free && PathReplacement::removeName(path, &problem)) {
      removed.append(path);
      QVLog::log(QVLog::kInfo, QStringLiteral("Removed %1, left by a save that never finished").arg(path), kComponent);
    } else if (free) {
      QVLog::log(QVLog::kWarning, problem, kComponent);
    }
    ::close(fd);
  }
  return removed;
}
