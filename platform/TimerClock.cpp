/*
 * Runs timers on a QTimer normally, or on a shared clock moved by hand in manual mode. A timer
 * started in that mode stores its due time and joins one waiting list; advance() picks the
 * earliest entry, sets the clock to it and calls fire(), which emits timeout(). A timer is on the
 * list exactly while dueMs_ holds a value, so the two must change together.
 */
#include "TimerClock.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// The test's clock: used on one thread (the main thread), as the timers are.
struct ManualClock {
  std::atomic<bool> manual{false};
  qint64 nowMs = 0;
  quint64 starts = 0;
  std::vector<ClockTimer*> waiting;
};

ManualClock& manualClock() {
  static ManualClock clock;
  return clock;
}

void forget(ClockTimer* timer) {
  auto& waiting = manualClock().waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), timer), waiting.end());
}

}  // namespace

ClockTimer::ClockTimer(QObject* parent) : QObject(parent) {
  connect(&systemTimer_, &QTimer::timeout, this, &ClockTimer::fire);
}

ClockTimer::~ClockTimer() {
  if (dueMs_) forget(this);
}

void ClockTimer::start(int msec) {
  setInterval(msec);
  start();
}

void ClockTimer::start() {
  // Drops a place already held on the list; without this a restarted timer would stand there
  // twice.
  stop();
  ManualClock& clock = manualClock();
  if (!clock.manual || interval_ == 0) {
    systemTimer_.setSingleShot(singleShot_);
    systemTimer_.start(interval_);
    return;
  }
  dueMs_ = clock.nowMs + interval_;
  startNumber_ = ++clock.starts;
  clock.waiting.push_back(this);
}

void ClockTimer::stop() {
  systemTimer_.stop();
  if (dueMs_) {
    dueMs_.reset();
    forget(this);
  }
}

bool ClockTimer::isActive() const { return systemTimer_.isActive() || dueMs_.has_value(); }

void ClockTimer::fire() {
  // dueMs_ is set when advance() calls this and empty when the QTimer does. The timer's state is
  // settled before the signal, so a slot that restarts or stops the timer has the last word.
  if (dueMs_) {
    // On the test's clock: a repeating timer falls due again an interval on.
    if (singleShot_)
      stop();
    else
      dueMs_ = *dueMs_ + interval_;
  } else if (singleShot_) {
    systemTimer_.stop();
  }
  emit timeout();
}

void ClockTimer::singleShot(int msec, QObject* context, std::function<void()> action) {
  auto* timer = new ClockTimer;
  timer->setSingleShot(true);
  // The timer goes with its context; it is no child of it, so that it counts among nobody's timers.
  connect(context, &QObject::destroyed, timer, [timer] { delete timer; });
  connect(timer, &ClockTimer::timeout, context, [timer, action = std::move(action)] {
    // Deferred, because the timer is still emitting its signal at this point.
    timer->deleteLater();
    action();
  });
  timer->start(msec);
}

void TimerClock::setManual() { manualClock().manual = true; }

void TimerClock::reset() {
  ManualClock& clock = manualClock();
  // Cleared first, so that start() below chooses the system's clock and does not put the timers
  // back on the list.
  clock.manual = false;
  // A copy, since start() takes each timer off the list that would otherwise be walked.
  const std::vector<ClockTimer*> waiting = clock.waiting;
  for (ClockTimer* timer : waiting) timer->start();
}

bool TimerClock::isManual() { return manualClock().manual; }

void TimerClock::advance(std::chrono::milliseconds duration) {
  ManualClock& clock = manualClock();
  const qint64 endMs = clock.nowMs + std::max<qint64>(duration.count(), 0);
  // The list is searched afresh for each firing, because a slot may start, stop or delete timers.
  // With a repeating timer of 100 ms started at 0, advance(250) fires it at 100 and 200, leaves it
  // due at 300 and ends with the clock at 250.
  for (;;) {
    ClockTimer* next = nullptr;
    for (ClockTimer* timer : clock.waiting)
      if (*timer->dueMs_ <= endMs &&
          (!next || *timer->dueMs_ < *next->dueMs_ ||
           (*timer->dueMs_ == *next->dueMs_ && timer->startNumber_ < next->startNumber_)))
        next = timer;
    if (!next) break;
    clock.nowMs = std::max(clock.nowMs, *next->dueMs_);
    next->fire();
  }
  clock.nowMs = endMs;
}

std::optional<std::chrono::milliseconds> TimerClock::untilNextTimer() {
  const ManualClock& clock = manualClock();
  std::optional<qint64> nextMs;
  for (const ClockTimer* timer : clock.waiting)
    if (!nextMs || *timer->dueMs_ < *nextMs) nextMs = *timer->dueMs_;
  if (!nextMs) return std::nullopt;
  return std::chrono::milliseconds(std::max<qint64>(*nextMs - clock.nowMs, 0));
}

bool TimerClock::advanceToNextTimer() {
  const std::optional<std::chrono::milliseconds> next = untilNextTimer();
  if (!next) return false;
  advance(*next);
  return true;
}

int TimerClock::waitingTimers() { return int(manualClock().waiting.size()); }
