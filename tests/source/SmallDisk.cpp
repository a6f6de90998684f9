#include "SmallDisk.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString fillerPath(const QString& folder) { return folder + QStringLiteral("/.filler"); }

}  // namespace

SmallDisk::~SmallDisk() {
  makeRoom();
  // Lazily: a file the test still holds open must not keep the folder from going.
  if (isMounted()) umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
}

QString SmallDisk::mountOver(const QString& path, qint64 bytes) {
  const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
  if (mount("cirrolux-test", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
            options.constData()) != 0)
    return QStringLiteral(
               "no small filesystem can be mounted here (%1); a full disk needs one: run the test as root, "
               "or under unshare --user --map-root-user --mount")
        .arg(QString::fromLocal8Bit(std::strerror(errno)));
  path_ = path;
  return {};
}

qint64 SmallDisk::fill() {
  if (!isMounted()) return 0;
  if (filler_ < 0) filler_ = ::open(QFile::encodeName(fillerPath(path_)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (filler_ < 0) return 0;
  // Large pieces first, then ever smaller ones, until not one byte more goes in.
  const QByteArray piece(64 * 1024, 'x');
  qint64 taken = 0;
  for (qsizetype size = piece.size(); size >= 1; size /= 8) {
    for (;;) {
      const ssize_t written = ::write(filler_, piece.constData(), size_t(size));
      if (written <= 0) break;
      taken += written;
    }
  }
  ::fsync(filler_);
  return taken;
}

void SmallDisk::makeRoom() {
  if (filler_ >= 0) {
    ::close(filler_);
    filler_ = -1;
  }
  if (isMounted()) ::unlink(QFile::encodeName(fillerPath(path_)).constData());
}

qint64 SmallDisk::freeBytes() const {
  struct statvfs info {};
  if (!isMounted() || statvfs(QFile::encodeName(path_).constData(), &info) != 0) return 0;
  return qint64(info.f_bavail) * qint64(info.f_frsize);
}
