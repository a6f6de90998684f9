#pragma once
// The clock of the components' timers: poll intervals, response time-outs, retry delays. A
// ClockTimer runs on the system's clock, as a QTimer does, unless a test has taken the clock in
// hand with TimerClock::setManual(); then it falls due only when the test moves the clock past
// it, and fires there, in the order the timers fall due, on the thread that moves the clock.
// A timer of no time (a later turn of the event loop, not a time) always runs on the event loop.
//
// Clock (the date every component reads) is a different clock: a test that moves one moves the
// other itself where both matter.

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

class ClockTimer : public QObject {
  Q_OBJECT

 public:
  explicit ClockTimer(QObject* parent = nullptr);
  ~ClockTimer() override;
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  void setInterval(int msec) { interval_ = std::max(msec, 0); }
  int interval() const { return interval_; }
  void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
  bool isSingleShot() const { return singleShot_; }
  void setTimerType(Qt::TimerType type) { systemTimer_.setTimerType(type); }
  // (Re)starts the timer: it falls due one interval from now.
  void start();
  void start(int msec);
  void stop();
  bool isActive() const;

  // `action` runs once, `msec` from now, unless `context` has gone by then.
  static void singleShot(int msec, QObject* context, std::function<void()> action);

 signals:
  void timeout();

 private:
  friend class TimerClock;
  void fire();

  QTimer systemTimer_;
  int interval_ = 0;
  bool singleShot_ = false;
  // When it falls due on the test's clock, while it waits on that clock.
  std::optional<qint64> dueMs_;
  // The order of the starts, which orders timers that fall due at the same time.
  quint64 startNumber_ = 0;
};

// The test's control of the timers' clock.
class TimerClock {
 public:
  // From now on, timers started wait on the test's clock.
  static void setManual();
  // Back to the system's clock: timers still waiting on the test's clock start again on it.
  static void reset();
  static bool isManual();

  // Moves the test's clock on by `duration`, firing each timer that falls due on the way, at its
  // time. A timer that a firing starts fires too when it falls due within the duration.
  static void advance(std::chrono::milliseconds duration);
  // How long until the next timer on the test's clock falls due; none when no timer waits.
  static std::optional<std::chrono::milliseconds> untilNextTimer();
  // Moves the test's clock to the next timer and fires it (and any due at the same time);
  // false when no timer waits.
  static bool advanceToNextTimer();
  // The timers waiting on the test's clock.
  static int waitingTimers();
};
