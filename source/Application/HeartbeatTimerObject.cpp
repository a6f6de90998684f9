#include "HeartbeatTimerObject.h"

#include <QTime>
#include <QVariantMap>
#include <cmath>

#include "CXHeartbeat.h"
#include "Clock.h"
#include "NotificationCenter.h"

void HeartbeatTimerObject::heartbeat(const QDateTime& fireDate) const {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const QVariantMap userInfo{{kHeartBeatNotificationTimeKey, fireDate}};
  center.post(kCirroluxHeartbeatNotification, this, userInfo);

  const QTime local = fireDate.toLocalTime().time();
  if (local.second() != 0) return;
  const int minute = local.minute();
  center.post(kCirroluxOneMinuteNotification, this, userInfo);
  if (minute % 5 == 0) center.post(kCirroluxFiveMinuteNotification, this, userInfo);
  if (minute % 10 == 0) center.post(kCirroluxTenMinuteNotification, this, userInfo);
  if (minute % 30 == 0) center.post(kCirroluxThirtyMinuteNotification, this, userInfo);
  if (minute == 0) center.post(kCirroluxOneHourNotification, this, userInfo);
}

HeartbeatTimer::HeartbeatTimer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  // A coarse timer may fire up to 5 % early, which would date a tick a second too soon.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &HeartbeatTimer::fire);
}

HeartbeatTimer::~HeartbeatTimer() = default;

void HeartbeatTimer::start() {
  scheduled_ = Clock::now();
  armedMs_ = 0;
  timer_.start(0);
}

void HeartbeatTimer::stop() { timer_.stop(); }

void HeartbeatTimer::fire() {
  const QDateTime date = scheduled_.isValid() ? scheduled_ : Clock::now();
  target_.heartbeat(date);
  armForNextSecond();
}

void HeartbeatTimer::armForNextSecond() {
  const qint64 nowMs = Clock::now().toMSecsSinceEpoch();
  const qint64 nextMs = (nowMs / 1000 + 1) * 1000;
  scheduled_ = QDateTime::fromMSecsSinceEpoch(nextMs);
  armedMs_ = int(nextMs - nowMs);
  timer_.start(armedMs_);
}
