#include "PathReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace PathReplacement {

namespace {

QString errorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

bool fail(QString* problem, const QString& why) {
  if (problem) *problem = why;
  return false;
}

bool exists(const QByteArray& path) {
  struct stat status {};
  return ::lstat(path.constData(), &status) == 0;
}

// The file's own bytes to the disk (a folder's too); a pipe or a device has none to flush.
bool syncPath(const QString& path, QString* problem) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(problem, QStringLiteral("Cannot flush %1 to the disk: %2").arg(path, errorText(errno)));
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(fd);
  return synced || fail(problem, QStringLiteral("Cannot flush %1 to the disk: %2").arg(path, errorText(error)));
}

}  // namespace

QString besideName(const QString& path, const QString& what) {
  const QFileInfo info(path);
  for (;;) {
    const QString name =
        QStringLiteral("%1/.%2.%3-%4")
            .arg(info.path(), info.fileName(), what, QUuid::createUuid().toString(QUuid::Id128).left(8));
    if (!exists(QFile::encodeName(name))) return name;
  }
}

bool removeName(const QString& path, QString* problem) {
  const QByteArray native = QFile::encodeName(path);
  struct stat status {};
  if (::lstat(native.constData(), &status) != 0) {
    if (errno == ENOENT) return true;
    return fail(problem, QStringLiteral("Cannot remove %1: %2").arg(path, errorText(errno)));
  }
  if (S_ISDIR(status.st_mode)) {
    // QDir follows no link inside the folder; only the folder itself had to be no link.
    if (!QDir(path).removeRecursively())
      return fail(problem, QStringLiteral("Cannot remove the folder %1 with all it holds").arg(path));
    return true;
  }
  if (::unlink(native.constData()) != 0 && errno != ENOENT)
    return fail(problem, QStringLiteral("Cannot remove %1: %2").arg(path, errorText(errno)));
  return true;
}

bool putInPlace(const QString& built, const QString& target, QString* problem) {
  const QByteArray from = QFile::encodeName(built);
  const QByteArray to = QFile::encodeName(target);
  const QString folder = QFileInfo(target).absolutePath();
  const auto cannot = [&](int error) {
    return fail(problem, QStringLiteral("%1 cannot be put in place of %2: %3").arg(built, target, errorText(error)));
  };
  // Nothing at the name: the new thing takes it, unless something came meanwhile.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return syncFolder(folder, problem);
  const bool canExchange = errno == EEXIST;
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return cannot(errno);
  // Something at the name: the two swap names in one step, and the old one goes under the name
  // the new one was built at.
  if (canExchange && ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
    QString removal;
    if (!removeName(built, &removal)) qWarning("%s", qPrintable(removal));
    return syncFolder(folder, problem);
  }
  if (errno != EINVAL && errno != ENOSYS) return cannot(errno);
  // A file system that swaps no names: the old thing is moved aside first, for a moment.
  if (!exists(to)) {
    if (::rename(from.constData(), to.constData()) != 0) return cannot(errno);
    return syncFolder(folder, problem);
  }
  const QString aside = besideName(target, QStringLiteral("old"));
  const QByteArray old = QFile::encodeName(aside);
  if (::rename(to.constData(), old.constData()) != 0) return cannot(errno);
  if (::rename(from.constData(), to.constData()) != 0) {
    const int error = errno;
    ::rename(old.constData(), to.constData());
    return cannot(error);
  }
  QString removal;
  if (!removeName(aside, &removal)) qWarning("%s", qPrintable(removal));
  return syncFolder(folder, problem);
}

bool writeFile(const QString& target, const std::function<bool(const QString& path)>& write, QString* problem) {
  const QString beside = besideName(target, QStringLiteral("writing"));
  {
    // Made here, so that the writer only ever opens a file of its own.
    const int fd =
        ::open(QFile::encodeName(beside).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
      return fail(
          problem,
          QStringLiteral("Cannot write in the folder %1: %2").arg(QFileInfo(target).absolutePath(), errorText(errno)));
    ::close(fd);
  }
  const auto discard = [&] { ::unlink(QFile::encodeName(beside).constData()); };
  if (!write(beside)) {
    discard();
    return fail(problem, QStringLiteral("%1 could not be written").arg(target));
  }
  struct stat status {};
  if (::lstat(QFile::encodeName(beside).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
    discard();
    return fail(problem, QStringLiteral("%1 could not be written").arg(target));
  }
  if (!syncPath(beside, problem) || !putInPlace(beside, target, problem)) {
    discard();
    return false;
  }
  return true;
}

bool syncFolder(const QString& folder, QString* problem) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  return synced || fail(problem, QStringLiteral("Cannot flush %1 to the disk: %2").arg(folder, errorText(error)));
}

}  // namespace PathReplacement
