#pragma once
// Helpers shared by every test program: an event loop that runs until a condition holds, a
// pinned time zone, and the folder of the source tree's fixtures.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <chrono>
#include <functional>

#include "TimerClock.h"

namespace testing_support {

// The bytes of a regular file; none for anything else (a pipe would wait for a writer).
QByteArray fileBytes(const QString& path);
// Writes `bytes` as the whole file; false when it cannot.
bool writeFileBytes(const QString& path, const QByteArray& bytes);

// Runs the Qt event loop until pred() holds or the time runs out; answers pred() at the end.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop until pred() holds or the time runs out, with the timers' clock in the
// test's hands (TimerClock::setManual()): whenever the loop has nothing left to do, the clock
// moves on to the next timer that waits. For code whose parties all run on the main thread (a
// fake device included, its delays on the same clock), where a quiet loop means that only a
// timer can move things on. Answers pred() at the end.
bool waitUntilMovingTimers(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop until pred() holds, the timers' clock in the test's hands: whenever nothing
// has happened for `quiet`, both the timers' clock and the date's (Clock) move on to the next
// timer that waits. For a device on its own clock whose replies come on the system's timers.
bool runMovingTheClocks(const std::function<bool()>& pred, std::chrono::milliseconds quiet = std::chrono::milliseconds(25));

// Lets `duration` pass on the timers' clock in the test's hands: moves it from timer to timer,
// running the event loop until it is quiet after each.
void moveTimersBy(std::chrono::milliseconds duration);

// Runs the event loop for the given time. Only for a bounded wait for something that must NOT
// happen, and the call says so ("...: a bounded wait ..."); where the test can ask whether it
// happened, expectNothingWithin() ends the wait as soon as it does. What must happen is waited
// for with waitUntil() or waitForPostedWork().
void spinFor(std::chrono::milliseconds duration);

// Runs the event loop for the given time and answers whether pred() stayed false all along
// (false as soon as it holds): a bounded wait for something that must NOT happen, where no event
// marks that it never will.
bool expectNothingWithin(std::chrono::milliseconds duration, const std::function<bool()>& pred);

// Runs the event loop until the work posted to the main thread before this call has run (work
// posted with MainThread::post runs in the order it was posted). A test that checks that a posted
// delivery did NOT reach someone waits for this instead of a fixed time.
bool waitForPostedWork(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The calling thread's number as the system knows it, for waitUntilBlocked().
pid_t currentThreadId();

// Waits, without running the event loop, until the thread `thread` sleeps in the system (on a
// lock, a condition or a device: it has got as far as a call that blocks), or until orElse()
// holds or the thread has ended; answers whether it sleeps. For a test that must let another
// thread reach its blocking call before it goes on.
bool waitUntilBlocked(pid_t thread, const std::function<bool()>& orElse = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The bytes the system holds for a TCP connection on the loopback, as its table of connections
// shows them: `unsent` bytes written at the end `localPort` that the far end has not acknowledged,
// and `unread` bytes that arrived at the far end and that its program has not read. None when
// the table has no such connection.
struct LoopbackQueues {
  qint64 unsent = 0;
  qint64 unread = 0;
};
std::optional<LoopbackQueues> loopbackQueues(quint16 localPort, quint16 peerPort);

// How many TCP connections on the loopback have their end at `port` still open there: established,
// or closed by the far end and not yet by the program at `port` (listening sockets do not count).
int loopbackConnectionsOpenAt(quint16 port);

// Whether a program listens for TCP connections on the loopback at `port`.
bool loopbackListensAt(quint16 port);

// A blocking client socket connected to 127.0.0.1:`port` whose receive window is held to
// `receiveWindow` bytes (set before it connects), so a large answer stays mostly with the
// server; -1 when it cannot connect. The caller closes it.
int loopbackClientWithWindow(quint16 port, int receiveWindow);

// Sets TZ for the life of the object (and restores it), so local-time texts are reproducible.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  QByteArray previous_;
  bool hadPrevious_ = false;
};

// A test fixture whose timers' clock is in the test's hands (TimerClock::setManual()) from
// before the fixture's own set-up until after its tear-down.
template <class Fixture>
class WithManualTimers : public Fixture {
 protected:
  void SetUp() override {
    TimerClock::setManual();
    Fixture::SetUp();
  }
  void TearDown() override {
    Fixture::TearDown();
    TimerClock::reset();
  }
};

// The folder tests/fixtures of the source tree.
QString fixturesDir();

// A TCP port that no socket of this machine holds on any address a moment ago: one a server of
// the program (which listens on every address) or of a test can take. A port probed on 127.0.0.1
// alone may be one that a connection holds on another address (the many clients of a crowd of
// loopback peers), and a server on every address then finds it in use.
quint16 freeTcpPort();

}  // namespace testing_support
