// The heartbeat on a fixed clock: which notifications a tick posts, in which order, dated with
// the second it was scheduled for, and the timer armed for the next whole second.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>


#include "Application/HeartbeatTimerObject.h"
#include "CXHeartbeat.h"
#include "Clock.h"
#include "NotificationCenter.h"

namespace {

struct Recorder {
  QStringList names;
  QList<QDateTime> dates;
  std::vector<NotificationCenter::ObserverId> ids;
  Recorder() {
    for (const QString& name : {kCirroluxHeartbeatNotification, kCirroluxOneMinuteNotification,
                                kCirroluxFiveMinuteNotification, kCirroluxTenMinuteNotification,
                                kCirroluxThirtyMinuteNotification, kCirroluxOneHourNotification}) {
      ids.push_back(NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& note) {
        names.append(note.name);
        dates.append(note.userInfo.value(kHeartBeatNotificationTimeKey).toDateTime());
      }));
    }
  }
  ~Recorder() {
    for (auto id : ids) NotificationCenter::defaultCenter().removeObserver(id);
  }
};

QDateTime at(int h, int m, int s, int ms = 0) {
  return QDateTime(QDate(2026, 6, 1), QTime(h, m, s, ms), Qt::UTC);
}

struct TickCase {
  QTime time;
  QStringList expected;
};

TEST(HeartbeatTest, EachTickPostsTheNotificationsOfItsMinuteInOrder) {
  const QString hb = kCirroluxHeartbeatNotification, one = kCirroluxOneMinuteNotification,
                five = kCirroluxFiveMinuteNotification, ten = kCirroluxTenMinuteNotification,
                thirty = kCirroluxThirtyMinuteNotification, hour = kCirroluxOneHourNotification;
  const std::vector<TickCase> cases{
      {QTime(14, 30, 0), {hb, one, five, ten, thirty}},
      {QTime(15, 0, 0), {hb, one, five, ten, thirty, hour}},
      {QTime(14, 31, 0), {hb, one}},
      {QTime(14, 30, 1), {hb}},
      {QTime(0, 0, 0), {hb, one, five, ten, thirty, hour}},
      {QTime(14, 35, 0), {hb, one, five}},
  };
  HeartbeatTimerObject heartbeat;
  for (const TickCase& c : cases) {
    Recorder recorder;
    const QDateTime tick(QDate(2026, 6, 1), c.time, Qt::UTC);
    heartbeat.heartbeat(tick);
    EXPECT_EQ(recorder.names, c.expected) << c.time.toString().toStdString();
    for (const QDateTime& date : recorder.dates) EXPECT_EQ(date, tick);
  }
}

TEST(HeartbeatTest, TheTimerDatesEachTickWithItsScheduledSecondAndReArmsToTheNextWholeSecond) {
  Clock::setFixed(at(14, 29, 59, 400));
  HeartbeatTimer timer;
  timer.start();
  EXPECT_EQ(timer.scheduledFireDate(), at(14, 29, 59, 400));  // the first firing is now

  Recorder recorder;
  timer.fire();
  EXPECT_EQ(recorder.names, QStringList{kCirroluxHeartbeatNotification});
  EXPECT_EQ(timer.scheduledFireDate(), at(14, 30, 0));
  EXPECT_EQ(timer.armedIntervalMs(), 600);

  // The firing runs 7 ms late; the tick is still dated 14:30:00 and gets its minute notices.
  Clock::setFixed(at(14, 30, 0, 7));
  recorder.names.clear();
  recorder.dates.clear();
  timer.fire();
  EXPECT_EQ(recorder.names.size(), 5);
  EXPECT_EQ(recorder.names.value(1), kCirroluxOneMinuteNotification);
  for (const QDateTime& date : recorder.dates) EXPECT_EQ(date, at(14, 30, 0));
  EXPECT_EQ(timer.scheduledFireDate(), at(14, 30, 1));
  EXPECT_EQ(timer.armedIntervalMs(), 993);

  // Two seconds missed: not made up, the next whole second after now is armed.
  Clock::setFixed(at(14, 30, 3, 250));
  timer.fire();
  EXPECT_EQ(timer.scheduledFireDate(), at(14, 30, 4));
  EXPECT_EQ(timer.armedIntervalMs(), 750);
  timer.stop();
  Clock::reset();
}

}  // namespace
