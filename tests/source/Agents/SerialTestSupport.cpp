/*
 * Plays the far end of a serial line and of a loopback TCP connection so that tests can drive
 * both. A station opens a pseudo-terminal, links its slave under a path that stays the same across
 * unplugging, and registers that path with discovery. Its own thread empties the master into a
 * buffer guarded by a mutex, while the calling thread writes to the master, polls that buffer or
 * pauses the thread. The client has no thread: its socket signals set its buffer and flags, so its
 * waits depend on a running event loop.
 */
#include "SerialTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <algorithm>
#include <cerrno>

#include "NotificationCenter.h"
#include "QVLog.h"
#include "QVSerialManager.h"
#include "TestSupport.h"

using testing_support::waitUntil;

// ---------------------------------------------------------------------------------------------
// PtyStation

PtyStation::PtyStation() {
  // Shared by all stations in the process, so names never collide: the first is cxstation0, the
  // next cxstation1.
  static std::atomic<int> nextNumber{0};
  name_ = QStringLiteral("cxstation%1").arg(nextNumber.fetch_add(1));
  if (!linkDir_.isValid()) return;
  devicePath_ = linkDir_.filePath(name_);
  if (!plugIn()) return;
  QVSerialManager::registerPortForTesting(name_, devicePath_);
}

PtyStation::~PtyStation() {
  unplug();
  if (!devicePath_.isEmpty()) QVSerialManager::unregisterPortForTesting(name_);
}

// Does nothing when already open. The registration made in the constructor survives a replug
// because only the link's target changes, not the path.
bool PtyStation::plugIn() {
  if (master_ >= 0) return true;
  char path[256] = {};
  if (::openpty(&master_, &slave_, path, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return false;
  }
  // The test keeps the slave open too, so the master never reads end-of-line while the bridge
  // has the device closed.
  const QByteArray link = QFile::encodeName(devicePath_);
  ::unlink(link.constData());
  if (::symlink(path, link.constData()) != 0) {
    unplug();
    return false;
  }
  running_.store(true);
  reader_ = std::thread([this] { readLoop(); });
  return true;
}

void PtyStation::unplug() {
  // The reader uses master_ without a lock, so it must have ended before the descriptors are
  // closed and reset.
  stopReader();
  // The device's path goes with it (and never leads to another program's terminal).
  if (!devicePath_.isEmpty()) ::unlink(QFile::encodeName(devicePath_).constData());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

void PtyStation::stopReader() {
  {
    // Changing the flag under the mutex keeps the reader from testing it, missing the notification
    // and then sleeping on until the rescue time.
    std::lock_guard<std::mutex> lock(pauseMutex_);
    running_.store(false);
  }
  resumed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void PtyStation::setReading(bool reading) {
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    // Stored before reading_, so a reader that sees the pause also finds the time it began.
    pausedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    reading_.store(reading);
  }
  resumed_.notify_all();
}

void PtyStation::readLoop() {
  char buffer[4096];
  while (running_.load()) {
    if (!reading_.load()) {
      std::unique_lock<std::mutex> lock(pauseMutex_);
      const auto pausedAt = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(pausedAt_.load()));
      // True means the station was resumed or is ending, which the loop condition then sorts out.
      // False means kRescueAfter has passed since the pause began, however late the reader noticed
      // it.
      if (resumed_.wait_until(lock, pausedAt + kRescueAfter, [this] { return reading_.load() || !running_.load(); }))
        continue;
      rescued_.store(true);
      reading_.store(true);
    }
    pollfd wait{master_, POLLIN, 0};
    // The 20 ms limit lets the loop notice a stop or a pause even when the line is silent.
    if (::poll(&wait, 1, 20) <= 0 || !(wait.revents & POLLIN)) continue;
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, count);
    }
  }
}

QByteArray PtyStation::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool PtyStation::waitForReceived(qsizetype count) {
  return waitUntil([&] { return received().size() >= count; });
}

bool PtyStation::waitForReceivedWithoutTheEventLoop(qsizetype count) {
  // The station reads on its own thread; this one only looks.
  const auto giveUp = std::chrono::steady_clock::now() + kRescueAfter;
  while (received().size() < count) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PtyStation::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

// A write may take only part of the bytes, so it goes on from what was taken: 100 bytes of which
// 60 went leave 40 for the next round.
bool PtyStation::send(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += count;
  }
  return true;
}

qsizetype PtyStation::unreadAtTheDevice() const {
  int waiting = 0;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &waiting) != 0) return -1;
  return waiting;
}

bool PtyStation::drainLine() {
  // A mark no station sends, written at the device's end: the line hands it on behind what it held.
  static const QByteArray kMark = QByteArrayLiteral("\x01\x02line drained\x03\x04");
  qsizetype done = 0;
  while (done < kMark.size()) {
    const ssize_t count = ::write(slave_, kMark.constData() + done, size_t(kMark.size() - done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += count;
  }
  // Whatever the line still held arrives ahead of the mark, hence a test of the end and not of the
  // whole. The buffer is cleared even when the wait fails.
  const bool drained = waitUntil([&] { return received().endsWith(kMark); });
  clearReceived();
  return drained;
}

qsizetype PtyStation::fillLine() {
  const int flags = ::fcntl(slave_, F_GETFL);
  // Without O_NONBLOCK the write to a full line would block forever; with it the write fails and
  // ends the loop. The old flags are put back afterwards.
  if (flags < 0 || ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  const QByteArray filler(4096, 'f');
  qsizetype done = 0;
  for (;;) {
    const ssize_t count = ::write(slave_, filler.constData(), size_t(filler.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += count;
  }
  ::fcntl(slave_, F_SETFL, flags);
  return done;
}

// Line settings belong to the terminal and not to a descriptor, so the test's own slave shows what
// the program set. B0 also stands for a failed query.
speed_t PtyStation::lineSpeed() const {
  termios attributes{};
  if (::tcgetattr(slave_, &attributes) != 0) return B0;
  return ::cfgetospeed(&attributes);
}

// ---------------------------------------------------------------------------------------------
// LoopbackClient

LoopbackClient::LoopbackClient() {
  QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] { received_.append(socket_.readAll()); });
  // Both flags are only ever set, never reset, so a client object serves one connection.
  QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] { connected_ = true; });
  QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] { closed_ = true; });
}

quint16 LoopbackClient::bindLocalEnd() {
  if (!socket_.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress)) return 0;
  return socket_.localPort();
}

bool LoopbackClient::connectTo(quint16 port) {
  socket_.connectToHost(QHostAddress::LocalHost, port);
  // A refused client may be closed again before the loop looks at it.
  return waitUntil([&] { return connected_; });
}

void LoopbackClient::send(const QByteArray& bytes) { socket_.write(bytes); }

bool LoopbackClient::sendAtOnce(const QByteArray& bytes) {
  socket_.write(bytes);
  // flush() returns false once the system takes no more, which ends the loop with bytes still
  // queued and makes the answer false.
  while (socket_.bytesToWrite() > 0 && socket_.flush()) {
  }
  return socket_.bytesToWrite() == 0;
}

bool LoopbackClient::waitForReceived(qsizetype count) {
  return waitUntil([&] { return received_.size() >= count; });
}

bool LoopbackClient::waitForClosed() {
  return waitUntil([&] { return closed_; });
}

