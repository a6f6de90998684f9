#include "NamedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace NamedFile {

namespace {

Read readOpened(int folder, const QByteArray& name, const QString& path, qint64 limit) {
  Read result;
  const auto fail = [&](Read::Problem problem, const QString& why) {
    result.bytes.reset();
    result.problem = problem;
    result.why = why;
    return result;
  };
  const auto errorText = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
  const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      return fail(Read::Problem::Absent, QStringLiteral("%1 does not exist").arg(path));
    if (error == ELOOP) return fail(Read::Problem::NotAFile, QStringLiteral("%1 is a symbolic link").arg(path));
    return fail(Read::Problem::Unreadable, QStringLiteral("%1 cannot be opened: %2").arg(path, errorText(error)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return fail(Read::Problem::Unreadable, QStringLiteral("%1 cannot be read: %2").arg(path, errorText(errno)));
  if (!S_ISREG(status.st_mode))
    return fail(Read::Problem::NotAFile, QStringLiteral("%1 is not a regular file").arg(path));
  result.size = status.st_size;
  result.device = quint64(status.st_dev);
  result.inode = quint64(status.st_ino);
  if (status.st_size > limit)
    return fail(Read::Problem::TooLarge, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit));
  QByteArray data(qsizetype(status.st_size) + 1, Qt::Uninitialized);
  qint64 done = 0;
  for (;;) {
    if (done == data.size()) {
      if (done > limit) break;
      data.resize(qsizetype(std::min<qint64>(limit + 1, std::max<qint64>(done * 2, 4096))));
    }
    const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail(Read::Problem::Unreadable, QStringLiteral("%1 cannot be read: %2").arg(path, errorText(errno)));
    if (n == 0) break;
    done += n;
  }
  if (done > limit) {
    result.size = done;
    return fail(Read::Problem::TooLarge, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit));
  }
  data.resize(qsizetype(done));
  result.bytes = std::move(data);
  return result;
}

}  // namespace

Read read(const QString& path, qint64 limit) {
  return readOpened(AT_FDCWD, QFile::encodeName(path), path, limit);
}

Read readAt(int folder, const QString& name, const QString& shownPath, qint64 limit) {
  // A name with a slash in it would lead out of the folder.
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
    Read result;
    result.problem = Read::Problem::Absent;
    result.why = QStringLiteral("%1 does not exist").arg(shownPath);
    return result;
  }
  return readOpened(folder, QFile::encodeName(name), shownPath, limit);
}

}  // namespace NamedFile
