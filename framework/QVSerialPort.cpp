#include "QVSerialPort.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QVLog.h"
#include "QuorvaneErrors.h"

void QVSerialPortDelegate::didReceiveData(QVSerialPort&, const QByteArray&) {}
void QVSerialPortDelegate::didFailToWrite(QVSerialPort&, const QString&) {}
void QVSerialPortDelegate::didLoseDevice(QVSerialPort&, const QString&) {}

namespace {

constexpr const char* kComponent = "QVSerialPort";
constexpr int kReaderWaitMs = 100;
// Blocks read in one go after a wait, before the reader looks at its other duties again.
constexpr int kMaxChunksPerWake = 16;

void logSerial(int level, const QString& message) {
  QVLog::log(level, message, kComponent);
}

// The group a user joins to open the device: the one that owns it, when that group may read and
// write it and is not the superuser's (serial adapters belong to "dialout" on Debian); else empty.
QString groupThatMayOpen(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return QString();
  if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || info.st_gid == 0) return QString();
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return QString();
  return QString::fromLocal8Bit(found->gr_name);
}

QString systemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

struct SpeedCode {
  long bitsPerSecond;
  speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool speedCodeFor(long bitsPerSecond, speed_t* code) {
  for (const SpeedCode& speed : kSpeeds) {
    if (speed.bitsPerSecond == bitsPerSecond) {
      *code = speed.code;
      return true;
    }
  }
  return false;
}

long bitsPerSecondFor(speed_t code) {
  for (const SpeedCode& speed : kSpeeds)
    if (speed.code == code) return speed.bitsPerSecond;
  return -1;
}

}  // namespace

QVSerialPort::QVSerialPort(QString deviceName, QString serviceName)
    : deviceName_(std::move(deviceName)), serviceName_(std::move(serviceName)) {}

QVSerialPort::~QVSerialPort() {
  delegate_.store(nullptr);
  closePort();
  joinReader();
}

bool QVSerialPort::onReaderThread() const {
  return readerId_.load() == std::this_thread::get_id();
}

void QVSerialPort::joinReader() {
  if (reader_.joinable() && !onReaderThread()) {
    reader_.join();
    readerId_.store(std::thread::id());
  }
}

bool QVSerialPort::openPort(const void* owner, Error* error) {
  auto fail = [&](Error failure) {
    if (error) *error = std::move(failure);
    return false;
  };
  // A device that stays away is tried again and again by its owner: the same failure is logged
  // once, then at the debug level until an opening succeeds.
  auto logOpenFailure = [this](const QString& text) {
    logSerial(text == lastOpenFailure_ ? QVLog::kDebug : QVLog::kError, text);
    lastOpenFailure_ = text;
  };
  if (fd_.load() >= 0) return fail(QuorvaneErrors::serialPortAlreadyOpen());
  // A reader that closed the port from its own callback may still be on its way out.
  joinReader();

  const QByteArray path = QFile::encodeName(deviceName_);
  // Non-blocking: the open must not hang on the modem lines, and no write may ever wait for the
  // device (the reader thread polls before it reads).
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int openError = errno;
    if (openError == EBUSY) {
      // Another program holds the device exclusively.
      logOpenFailure(QStringLiteral("Cannot open %1: it is in use elsewhere").arg(deviceName_));
      return fail(QuorvaneErrors::serialPortAlreadyOpen());
    }
    logOpenFailure(QStringLiteral("Cannot open %1: %2").arg(deviceName_, systemError(openError)));
    if (openError == EACCES || openError == EPERM)
      return fail(QuorvaneErrors::serialPortPermissionDenied(deviceName_, groupThatMayOpen(path)));
    return fail(QuorvaneErrors::serialPortFailedToOpen());
  }
  // Two readers of one line would each get part of the station's bytes. The lock keeps out every
  // other port (of this program or another instance of it), whatever path names the device;
  // TIOCEXCL also keeps out programs that do not lock (except the superuser's).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    logOpenFailure(QStringLiteral("Cannot open %1: it is in use elsewhere").arg(deviceName_));
    return fail(QuorvaneErrors::serialPortAlreadyOpen());
  }
  ::ioctl(fd, TIOCEXCL);
  lastOpenFailure_.clear();
  fd_.store(fd);
  owner_.store(owner);

  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  wakeFd_.store(wakeFd);
  bool configured = wakeFd >= 0 && ::tcgetattr(fd, &originalTTYAttrs_) == 0;
  if (configured) {
    ttyAttrs_ = originalTTYAttrs_;
    ::cfmakeraw(&ttyAttrs_);
    ttyAttrs_.c_cflag |= CS8 | CREAD | CLOCAL;
    ttyAttrs_.c_lflag = ECHOK | ECHOKE;
    ttyAttrs_.c_cc[VMIN] = 1;
    ttyAttrs_.c_cc[VTIME] = 0;
    setBaudRate(9600);
    configured = applyAttributes();
    setWordSize(8);
    setParity(kParityNone);
    setStopBits(1);
    setMinimumReadBytes(0);
    setReadTimeout(1);
  }
  if (!configured) {
    logSerial(QVLog::kError, QStringLiteral("Cannot configure %1: %2").arg(deviceName_, systemError(errno)));
    releaseDescriptor(fd);
    return fail(QuorvaneErrors::serialPortFailedToOpen());
  }

  closeOnReaderExit_.store(false);
  allowedToRun_.store(true);
  reader_ = std::thread([this, fd, wakeFd] { readerLoop(fd, wakeFd); });
  return true;
}

bool QVSerialPort::closePort() {
  if (!allowedToRun_.exchange(false)) return false;
  if (onReaderThread()) {
    closeOnReaderExit_.store(true);
    return true;
  }
  {
    std::lock_guard lock(outputMutex_);
    wakeReader();
  }
  joinReader();
  const int fd = fd_.load();
  if (fd >= 0) releaseDescriptor(fd);
  return true;
}

void QVSerialPort::releaseDescriptor(int fd) {
  std::lock_guard lock(outputMutex_);
  output_.clear();
  fd_.store(-1);
  owner_.store(nullptr);
  // The exclusive flag would otherwise outlive us on a device that others keep open (the master
  // of a pseudo-terminal); closing drops the lock.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
  const int wakeFd = wakeFd_.exchange(-1);
  if (wakeFd >= 0) ::close(wakeFd);
}

void QVSerialPort::wakeReader() const {
  const int wakeFd = wakeFd_.load();
  if (wakeFd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void QVSerialPort::readerLoop(int fd, int wakeFd) {
  // Known before the first delivery, so that a delegate closing the port is recognised.
  readerId_.store(std::this_thread::get_id());
  logSerial(QVLog::kDebug, QStringLiteral("Entering QVSerialPort Thread..."));
  char buffer[kMaxChunkBytes];
  bool failing = false;
  streamRunning_ = false;
  while (allowedToRun_.load()) {
    int waitMs = kReaderWaitMs;
    bool watchOutput = false;
    {
      std::lock_guard lock(outputMutex_);
      watchOutput = !output_.isEmpty();
      const double stall = writeStallTimeout_.load();
      if (watchOutput && stall > 0) {
        const auto left = lastOutputProgress_ + std::chrono::duration<double>(stall) - std::chrono::steady_clock::now();
        const double leftMs = std::chrono::duration<double, std::milli>(left).count();
        waitMs = static_cast<int>(std::clamp(std::ceil(leftMs), 0.0, double(kReaderWaitMs)));
      }
    }
    pollfd waits[2] = {{fd, short(POLLIN | (watchOutput ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(waits, 2, waitMs);
    if (!allowedToRun_.load()) break;
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (waits[1].revents & POLLIN)) {
      std::uint64_t wakeups = 0;
      [[maybe_unused]] const ssize_t taken = ::read(wakeFd, &wakeups, sizeof wakeups);
    }
    drainOutput(fd);

    const short deviceEvents = ready > 0 ? waits[0].revents : 0;
    ssize_t count = 0;
    int readError = 0;
    if (deviceEvents & POLLIN) {
      if (!failing && !(deviceEvents & (POLLHUP | POLLERR))) letBytesGather(fd, wakeFd);
      bool delivered = false;
      for (int chunk = 0; chunk < kMaxChunksPerWake && allowedToRun_.load(); ++chunk) {
        count = ::read(fd, buffer, sizeof buffer);
        readError = count < 0 ? errno : 0;
        if (count <= 0) break;
        delivered = true;
        failing = false;
        const QByteArray bytes(buffer, static_cast<qsizetype>(count));
        if (logIncomingBytes_.load() && QVLog::isLevelOn(QVLog::kDebug))
          QVLog::sharedLog()->logLevel(QVLog::kDebug,
                                       QVLog::bytesMessage(QLatin1StringView("Incoming bytes"), bytes, kComponent));
        if (QVSerialPortDelegate* delegate = delegate_.load()) delegate->didReceiveData(*this, bytes);
        if (count < static_cast<ssize_t>(sizeof buffer)) break;
      }
      if (delivered) continue;
      if (count < 0 && (readError == EINTR || readError == EAGAIN)) continue;
    }
    // A read of nothing from a readable line is the end of the line (a hung-up terminal).
    const bool lineGone =
        ready < 0 || count < 0 || ((deviceEvents & POLLIN) && count == 0) || (deviceEvents & (POLLHUP | POLLERR | POLLNVAL));
    if (!lineGone) continue;
    // An unplugged adapter or a hung-up line reports this at once on every wait; pause for the
    // rest of the period rather than spin, and say so once.
    if (!failing) {
      failing = true;
      const QString reason = readError ? systemError(readError) : QStringLiteral("the line hung up");
      logSerial(QVLog::kError, QStringLiteral("Reading %1 failed: %2").arg(deviceName_, reason));
      if (QVSerialPortDelegate* delegate = delegate_.load()) delegate->didLoseDevice(*this, reason);
    }
    for (int waited = 0; waited < kReaderWaitMs && allowedToRun_.load(); waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  logSerial(QVLog::kDebug, QStringLiteral("Exiting QVSerialPort Thread..."));
  if (closeOnReaderExit_.exchange(false)) releaseDescriptor(fd);
}

void QVSerialPort::letBytesGather(int fd, int wakeFd) {
  const double longest = readCoalescingTime_.load();
  streamRunning_ = streamRunning_ && longest > 0;
  if (!(longest > 0)) return;
  // First sixteen bytes' time at the line speed (ten bits a byte), between 2 and 10 ms: a
  // running stream always brings something new in that time, and a short answer is read soon
  // after its end. While the bytes keep coming the look is taken twice as late each time, up to
  // 10 ms, so a long listing wakes the reader a few times per gathering rather than every few
  // bytes. A stream that was still coming when the last block was taken is looked at every 10 ms
  // from the start.
  const long bitsPerSecond = std::max(lineBitsPerSecond_.load(), 50L);
  constexpr double kLongestStepMs = 10.0;
  double stepMs = streamRunning_ ? kLongestStepMs
                                 : std::clamp(16.0 * 10.0 * 1000.0 / double(bitsPerSecond), 2.0, kLongestStepMs);
  streamRunning_ = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(longest);
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) return;
  while (allowedToRun_.load()) {
    const double leftMs =
        std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
    if (waiting >= kMaxChunkBytes || leftMs <= 0) {
      streamRunning_ = true;
      return;
    }
    // Only the wake descriptor: the line is readable already and would end the wait at once.
    pollfd wake{wakeFd, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::ceil(std::min(stepMs, leftMs)))) > 0 && (wake.revents & POLLIN)) {
      std::uint64_t wakeups = 0;
      [[maybe_unused]] const ssize_t taken = ::read(wakeFd, &wakeups, sizeof wakeups);
      // New output to hand over, or the port closing (the loop looks at allowedToRun_).
      drainOutput(fd);
    }
    int now = 0;
    // Quiet: the answer is complete.
    if (::ioctl(fd, FIONREAD, &now) != 0 || now <= waiting) return;
    waiting = now;
    stepMs = std::min(2.0 * stepMs, kLongestStepMs);
  }
}

void QVSerialPort::drainOutput(int fd) {
  QString failure;
  {
    std::lock_guard lock(outputMutex_);
    if (output_.isEmpty()) return;
    const auto now = std::chrono::steady_clock::now();
    while (!output_.isEmpty()) {
      const ssize_t count = ::write(fd, output_.constData(), static_cast<size_t>(output_.size()));
      if (count > 0) {
        output_.remove(0, static_cast<qsizetype>(count));
        lastOutputProgress_ = now;
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        failure = QStringLiteral("writing to %1 failed: %2").arg(deviceName_, systemError(errno));
      break;
    }
    const double stall = writeStallTimeout_.load();
    if (failure.isEmpty() && !output_.isEmpty() && stall > 0 &&
        now - lastOutputProgress_ >= std::chrono::duration<double>(stall)) {
      failure = QStringLiteral("%1 took no data for %2 s").arg(deviceName_).arg(stall);
    }
    if (!failure.isEmpty()) {
      failure += QStringLiteral("; %1 waiting bytes dropped").arg(output_.size());
      output_.clear();
    }
  }
  if (failure.isEmpty()) return;
  // The delegate reports it where the consequence is known; unheard, it is logged here.
  if (QVSerialPortDelegate* delegate = delegate_.load())
    delegate->didFailToWrite(*this, failure);
  else
    logSerial(QVLog::kError, failure.left(1).toUpper() + failure.mid(1));
}

std::optional<QByteArray> QVSerialPort::readData() {
  const int fd = fd_.load();
  const int waiting = bytesReady();
  if (fd < 0 || waiting < 1) return std::nullopt;
  QByteArray bytes(waiting, Qt::Uninitialized);
  const ssize_t count = ::read(fd, bytes.data(), static_cast<size_t>(waiting));
  if (count <= 0) return std::nullopt;
  bytes.truncate(static_cast<qsizetype>(count));
  return bytes;
}

bool QVSerialPort::writeData(const QByteArray& bytes) {
  std::unique_lock lock(outputMutex_);
  const int fd = fd_.load();
  if (fd < 0) return false;
  if (output_.size() + bytes.size() > kMaxQueuedWriteBytes) {
    const qsizetype waiting = output_.size();
    lock.unlock();
    logSerial(QVLog::kError, QStringLiteral("Writing to %1 refused: %2 bytes wait already, %3 more would pass the limit")
                                 .arg(deviceName_, QString::number(waiting), QString::number(bytes.size())));
    return false;
  }
  qsizetype written = 0;
  // Behind queued output nothing may overtake it.
  if (output_.isEmpty()) {
    while (written < bytes.size()) {
      const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
      if (count > 0) {
        written += count;
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        const int writeError = errno;
        lock.unlock();
        logSerial(QVLog::kError, QStringLiteral("Writing to %1 failed: %2").arg(deviceName_, systemError(writeError)));
        return false;
      }
      break;
    }
  }
  if (written < bytes.size()) {
    if (output_.isEmpty()) lastOutputProgress_ = std::chrono::steady_clock::now();
    output_.append(bytes.constData() + written, bytes.size() - written);
    wakeReader();
  }
  lock.unlock();
  if (logOutgoingBytes_ && QVLog::isLevelOn(QVLog::kDebug))
    QVLog::sharedLog()->logLevel(QVLog::kDebug,
                                 QVLog::bytesMessage(QLatin1StringView("Outgoing bytes"), bytes, kComponent));
  return true;
}

qsizetype QVSerialPort::queuedWriteBytes() const {
  std::lock_guard lock(outputMutex_);
  return output_.size();
}

int QVSerialPort::bytesReady() const {
  const int fd = fd_.load();
  int waiting = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) == -1) return -1;
  return waiting;
}

bool QVSerialPort::applyAttributes() {
  const int fd = fd_.load();
  return fd >= 0 && ::tcsetattr(fd, TCSANOW, &ttyAttrs_) == 0;
}

bool QVSerialPort::changeAttributes(const std::function<void(termios&)>& change) {
  if (!isAcquired()) return false;
  const termios previous = ttyAttrs_;
  change(ttyAttrs_);
  if (applyAttributes()) return true;
  // The line refused the change (a pseudo-terminal refuses parity and short words, for instance);
  // keep answering what the device really has.
  ttyAttrs_ = previous;
  return false;
}

long QVSerialPort::baudRate() const {
  return isAcquired() ? bitsPerSecondFor(::cfgetispeed(&ttyAttrs_)) : -1;
}

bool QVSerialPort::setBaudRate(long bitsPerSecond) {
  speed_t code = B0;
  if (!speedCodeFor(bitsPerSecond, &code)) return false;
  const bool applied = changeAttributes([code](termios& t) {
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
  });
  if (applied) lineBitsPerSecond_.store(bitsPerSecond);
  return applied;
}

int QVSerialPort::wordSize() const {
  if (!isAcquired()) return -1;
  switch (ttyAttrs_.c_cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

bool QVSerialPort::setWordSize(int bits) {
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  return changeAttributes([bits](termios& t) {
    if (bits < 5 || bits > 8) return;
    t.c_cflag &= ~CSIZE;
    t.c_cflag |= kSizes[bits - 5];
  });
}

int QVSerialPort::parity() const {
  if (!isAcquired() || !(ttyAttrs_.c_cflag & PARENB)) return kParityNone;
  return (ttyAttrs_.c_cflag & PARODD) ? kParityOdd : kParityEven;
}

bool QVSerialPort::setParity(int parity) {
  return changeAttributes([parity](termios& t) {
    switch (parity) {
      case kParityOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
      case kParityEven:
        t.c_cflag |= PARENB;
        t.c_cflag &= ~PARODD;
        break;
      case kParityNone:
        t.c_cflag &= ~(PARENB | PARODD);
        break;
      default:
        break;
    }
  });
}

int QVSerialPort::stopBits() const {
  if (!isAcquired()) return -1;
  return (ttyAttrs_.c_cflag & CSTOPB) ? 2 : 1;
}

bool QVSerialPort::setStopBits(int bits) {
  return changeAttributes([bits](termios& t) {
    if (bits == 1) t.c_cflag &= ~CSTOPB;
    if (bits == 2) t.c_cflag |= CSTOPB;
  });
}

int QVSerialPort::readTimeout() const {
  return isAcquired() ? ttyAttrs_.c_cc[VTIME] : -1;
}

bool QVSerialPort::setReadTimeout(int tenths) {
  return changeAttributes([tenths](termios& t) { t.c_cc[VTIME] = static_cast<cc_t>(tenths & 0xFF); });
}

int QVSerialPort::minimumReadBytes() const {
  return isAcquired() ? ttyAttrs_.c_cc[VMIN] : -1;
}

bool QVSerialPort::setMinimumReadBytes(int bytes) {
  return changeAttributes([bytes](termios& t) { t.c_cc[VMIN] = static_cast<cc_t>(bytes & 0xFF); });
}

bool QVSerialPort::dtrState() const {
  const int fd = fd_.load();
  int lines = 0;
  if (fd < 0 || ::ioctl(fd, TIOCMGET, &lines) == -1) return false;
  return (lines & TIOCM_DTR) != 0;
}

void QVSerialPort::setDTRState(bool raised) {
  const int fd = fd_.load();
  if (fd < 0) return;
  int line = TIOCM_DTR;
  ::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line);
}

bool QVSerialPort::hardwareHandshaking() const {
  const int fd = fd_.load();
  termios current{};
  if (fd < 0 || ::tcgetattr(fd, &current) != 0) return false;
  return (current.c_cflag & CRTSCTS) != 0;
}

void QVSerialPort::setHardwareHandshaking(bool on) {
  changeAttributes([on](termios& t) {
    if (on)
      t.c_cflag |= CRTSCTS;
    else
      t.c_cflag &= ~CRTSCTS;
  });
}
