#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <ctime>
#include <memory>
#include <vector>

#include "MainThread.h"

namespace testing_support {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(500);
  }
  return true;
}

void spinFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
}

bool expectNothingWithin(std::chrono::milliseconds duration, const std::function<bool()>& pred) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    if (pred()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return !pred();
}

bool waitForPostedWork(std::chrono::milliseconds timeout) {
  auto ran = std::make_shared<bool>(false);
  MainThread::post([ran] { *ran = true; });
  return waitUntil([&] { return *ran; }, timeout);
}

namespace {

// The rows of /proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", the addresses as hex
// "0100007F:1F90", the state and the queues as hex numbers.
struct ConnectionRow {
  quint16 localPort = 0;
  quint16 remotePort = 0;
  int state = 0;
  qint64 txQueue = 0;
  qint64 rxQueue = 0;
};

// The states of the kernel's table that matter here.
constexpr int kEstablished = 0x01;
constexpr int kCloseWait = 0x08;
constexpr int kListen = 0x0A;

// Both tables, /proc/net/tcp and /proc/net/tcp6 (a server listening on every address is in the second).
std::vector<ConnectionRow> connectionRows() {
  std::vector<ConnectionRow> rows;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile table(QString::fromLatin1(path));
    if (!table.open(QIODevice::ReadOnly)) continue;
    // Read whole: the system gives these files no size.
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {  // after the heading
      const QList<QByteArray> fields = lines[i].simplified().split(' ');
      if (fields.size() < 5) continue;
      const QList<QByteArray> local = fields[1].split(':');
      const QList<QByteArray> remote = fields[2].split(':');
      const QList<QByteArray> queues = fields[4].split(':');
      if (local.size() != 2 || remote.size() != 2 || queues.size() != 2) continue;
      rows.push_back({quint16(local[1].toUInt(nullptr, 16)), quint16(remote[1].toUInt(nullptr, 16)),
                      int(fields[3].toUInt(nullptr, 16)), queues[0].toLongLong(nullptr, 16),
                      queues[1].toLongLong(nullptr, 16)});
    }
  }
  return rows;
}

}  // namespace

std::optional<LoopbackQueues> loopbackQueues(quint16 localPort, quint16 peerPort) {
  std::optional<LoopbackQueues> queues;
  bool sawLocal = false;
  bool sawPeer = false;
  LoopbackQueues found;
  for (const ConnectionRow& row : connectionRows()) {
    if (row.localPort == localPort && row.remotePort == peerPort) {
      sawLocal = true;
      found.unsent = row.txQueue;
    } else if (row.localPort == peerPort && row.remotePort == localPort) {
      sawPeer = true;
      found.unread = row.rxQueue;
    }
  }
  if (sawLocal && sawPeer) queues = found;
  return queues;
}

bool loopbackListensAt(quint16 port) {
  for (const ConnectionRow& row : connectionRows())
    if (row.localPort == port && row.state == kListen) return true;
  return false;
}

int loopbackConnectionsOpenAt(quint16 port) {
  int open = 0;
  for (const ConnectionRow& row : connectionRows())
    if (row.localPort == port && (row.state == kEstablished || row.state == kCloseWait)) ++open;
  return open;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  hadPrevious_ = qEnvironmentVariableIsSet("TZ");
  previous_ = qgetenv("TZ");
  qputenv("TZ", zone);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadPrevious_)
    qputenv("TZ", previous_);
  else
    qunsetenv("TZ");
  tzset();
}

QString fixturesDir() {
  const QString source = qEnvironmentVariable("CIRROLUX_SOURCE_DIR", QStringLiteral(CIRROLUX_SOURCE_DIR_DEFAULT));
  return source + QStringLiteral("/tests/fixtures");
}

}  // namespace testing_support
