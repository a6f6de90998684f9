#include "TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "Clock.h"
#include "MainThread.h"
#include "TimerClock.h"

namespace testing_support {

QByteArray fileBytes(const QString& path) {
  if (!QFileInfo(path).isFile()) return {};
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFileBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

namespace {

// How often a wait looks at its condition when no event comes: what a test waits for may be
// done by another thread without a word to the main thread.
constexpr int kRecheckMs = 2;
// The longest a wait goes on with the work that is ready before it looks again.
constexpr int kDrainMs = 10;

// Runs the event loop, blocked in it while nothing comes, until stop() holds or `duration` has
// passed; answers whether stop() held.
bool runEventsUntil(const std::function<bool()>& stop, std::chrono::milliseconds duration) {
  QElapsedTimer elapsed;
  elapsed.start();
  // Wakes the loop for the next look, and at the end of the time.
  QTimer recheck;
  recheck.setTimerType(Qt::PreciseTimer);
  recheck.start(kRecheckMs);
  while (!stop()) {
    if (elapsed.elapsed() >= duration.count()) return stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Then what that work posted in turn (a deletion it asked for, a queued call), as a loop
    // that keeps turning would.
    QCoreApplication::processEvents(QEventLoop::AllEvents, kDrainMs);
  }
  return true;
}

}  // namespace

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return runEventsUntil(pred, timeout);
}

namespace {

// Counts the events that reach any object of the program while it is installed.
class EventCounter : public QObject {
 public:
  EventCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  quint64 takeCount() { return std::exchange(count_, 0); }

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    ++count_;
    return false;
  }

 private:
  quint64 count_ = 0;
};

}  // namespace

namespace {

// Turns of the loop in a row that delivered nothing: then only a timer can move things on.
constexpr int kQuietTurns = 3;

// Runs the event loop until a few turns in a row deliver no event, or pred() holds, or the
// time is up; answers whether the loop went quiet.
bool runUntilQuiet(EventCounter& events, const std::function<bool()>& pred, const QElapsedTimer& elapsed,
                   std::chrono::milliseconds timeout) {
  int quiet = 0;
  while (quiet < kQuietTurns) {
    if (pred() || elapsed.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    quiet = events.takeCount() > 0 ? 0 : quiet + 1;
  }
  return true;
}

}  // namespace

bool waitUntilMovingTimers(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer elapsed;
  elapsed.start();
  EventCounter events;
  while (!pred()) {
    if (elapsed.elapsed() > timeout.count()) return pred();
    if (!runUntilQuiet(events, pred, elapsed, timeout)) continue;
    if (TimerClock::advanceToNextTimer()) continue;
    // Nothing waits on the test's clock: what comes, comes on the system's.
    runEventsUntil(pred, std::chrono::milliseconds(kRecheckMs));
    events.takeCount();
  }
  return true;
}

bool runMovingTheClocks(const std::function<bool()>& pred, std::chrono::milliseconds quiet) {
  for (int turn = 0; turn < 400; ++turn) {
    if (waitUntil(pred, quiet)) return true;
    if (const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer()) {
      Clock::advance(double(next->count()) / 1000.0);
      TimerClock::advanceToNextTimer();
    }
  }
  return pred();
}

void moveTimersBy(std::chrono::milliseconds duration) {
  QElapsedTimer elapsed;
  elapsed.start();
  EventCounter events;
  const auto never = [] { return false; };
  constexpr std::chrono::seconds kTimeout(30);
  for (;;) {
    runUntilQuiet(events, never, elapsed, kTimeout);
    const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer();
    if (!next || *next > duration || elapsed.elapsed() > kTimeout.count()) break;
    TimerClock::advance(*next);
    duration -= *next;
  }
  TimerClock::advance(duration);
  runUntilQuiet(events, never, elapsed, kTimeout);
}

void spinFor(std::chrono::milliseconds duration) {
  runEventsUntil([] { return false; }, duration);
}

bool expectNothingWithin(std::chrono::milliseconds duration, const std::function<bool()>& pred) {
  return !runEventsUntil(pred, duration);
}

bool waitForPostedWork(std::chrono::milliseconds timeout) {
  auto ran = std::make_shared<bool>(false);
  MainThread::post([ran] { *ran = true; });
  return waitUntil([&] { return *ran; }, timeout);
}

pid_t currentThreadId() { return gettid(); }

namespace {

// The state letter of a thread of this process ("R" running, "S" asleep, "D" asleep in a device
// call, ...), or 0 when it has ended.
char threadState(pid_t thread) {
  QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  // "tid (name) state ...": the name may hold blanks and brackets, the state follows the last ")".
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close >= 0 && close + 2 < line.size() ? line[close + 2] : 0;
}

}  // namespace

bool waitUntilBlocked(pid_t thread, const std::function<bool()>& orElse, std::chrono::milliseconds timeout) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < timeout.count()) {
    const char state = threadState(thread);
    if (state == 'S' || state == 'D') return true;
    if (state == 0 || (orElse && orElse())) return false;
    std::this_thread::yield();
  }
  return false;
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

int loopbackClientWithWindow(quint16 port, int receiveWindow) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return -1;
  ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(client);
    return -1;
  }
  return client;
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

quint16 freeTcpPort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}

QString fixturesDir() {
  const QString source = qEnvironmentVariable("CIRROLUX_SOURCE_DIR", QStringLiteral(CIRROLUX_SOURCE_DIR_DEFAULT));
  return source + QStringLiteral("/tests/fixtures");
}

}  // namespace testing_support
