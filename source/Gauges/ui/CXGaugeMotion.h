#pragma once
// The stepping of a gauge's indicator, kept apart from the widgets so that its timeline can be
// run on a fake timer. A move runs at 5 ms a step until it comes within five increments of the
// target; each of the last steps then waits 30 ms longer than the one before. A new value during
// a move turns the indicator from where it stands, at 5 ms a step again.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// The repeating timer a motion runs on. The gauge's own is a precise QTimer on the main loop;
// tests put in one whose firings they drive themselves.
class CXMotionTimer {
 public:
  virtual ~CXMotionTimer() = default;
  // Starts (or restarts) repeating firings every `intervalSeconds`; a pending firing of an
  // earlier start never comes.
  virtual void start(double intervalSeconds) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  // Moves only the next firing to `seconds` from now; the interval stays.
  virtual void setNextFireIn(double seconds) = 0;
  // Called on every firing.
  std::function<void()> onFire;
};

// A precise QTimer that fires also while a menu is open or a window is resized (Qt runs timers
// in every nested event loop).
class CXPreciseMotionTimer final : public CXMotionTimer {
 public:
  CXPreciseMotionTimer();
  void start(double intervalSeconds) override;
  void stop() override;
  bool isActive() const override { return active_; }
  void setNextFireIn(double seconds) override;

 private:
  void fired();
  QTimer timer_;
  int intervalMs_ = 5;
  int movedMs_ = -1;
  bool active_ = false;
};

class CXGaugeMotion {
 public:
  // Both waits are single-precision constants of the station software, widened to double.
  static constexpr double kFastDelaySeconds = static_cast<double>(0.005f);
  static constexpr double kSlowdownStepSeconds = static_cast<double>(0.03f);

  CXGaugeMotion();
  ~CXGaugeMotion();
  CXGaugeMotion(const CXGaugeMotion&) = delete;
  CXGaugeMotion& operator=(const CXGaugeMotion&) = delete;

  // Replaces the timer (tests); a running move stops.
  void setTimer(std::unique_ptr<CXMotionTimer> timer);
  CXMotionTimer& timer() { return *timer_; }

  // A new value: `valid` false sends the indicator to the minimum; the target is held inside
  // [minimum, maximum]. Places the indicator at once with instant movement, else starts stepping.
  void setValue(bool valid, double displayValue);
  // One step of the timer.
  void step();
  bool isMoving() const { return moving_; }
  // Stops a running move where it stands (the gauge is going away).
  void stop();

  double minimum = 0.0;
  double maximum = 0.0;
  double increment = 1.0;
  double targetValue = 0.0;
  double transitionValue = 0.0;
  double slowdownValue = 0.0;
  double direction = 0.0;
  double moveDelay = 0.0;
  bool instantMovement = false;

  // The gauge places its indicator for transitionValue (after every step, an arrival included,
  // and after an instant move).
  std::function<void()> onMove;
  std::function<void()> onStartedMoving;
  std::function<void()> onStoppedMoving;

 private:
  std::unique_ptr<CXMotionTimer> timer_;
  bool moving_ = false;
};
