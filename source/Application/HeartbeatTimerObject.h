#pragma once
// The application's heartbeat: a timer that fires on every whole second of the local clock and
// turns each firing into the heartbeat notifications of CXHeartbeat.h. Each notification carries
// the second the firing was scheduled for, not the moment the action happened to run, so an
// observer that looks at minute and hour always sees the boundary itself. A firing that comes
// late is not made up: the next one is armed for the whole second after the current time, so a
// minute boundary that falls into a missed second passes without its notifications.

#include <QDateTime>
#include <QObject>
#include <QTimer>

class HeartbeatTimerObject {
 public:
  // Posts, with this object as sender: the heartbeat; then at second 0 the one-minute
  // notification, and the five-, ten-, thirty-minute and one-hour notifications whose minute
  // rule holds, in that order. `fireDate` is read in local time.
  void heartbeat(const QDateTime& fireDate) const;
};

class HeartbeatTimer : public QObject {
  Q_OBJECT
 public:
  explicit HeartbeatTimer(QObject* parent = nullptr);
  ~HeartbeatTimer() override;

  // The first firing is due at once (dated now); every later one at the next whole second.
  void start();
  void stop();
  bool isActive() const { return timer_.isActive(); }

  // The firing: posts the tick dated scheduledFireDate(), then arms the next whole second after
  // Clock::now(). Public so that tests can drive it on a fixed clock.
  void fire();

  QDateTime scheduledFireDate() const { return scheduled_; }
  // Milliseconds until the armed firing, as given to the timer.
  int armedIntervalMs() const { return armedMs_; }
  const HeartbeatTimerObject& target() const { return target_; }

 private:
  void armForNextSecond();

  HeartbeatTimerObject target_;
  QTimer timer_;
  QDateTime scheduled_;
  int armedMs_ = 0;
};
