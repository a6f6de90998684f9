#include "Clock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <limits>

#include "TestSupport.h"

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { Clock::reset(); }

  const QDateTime instant_ = QDateTime(QDate(2024, 3, 10), QTime(7, 59, 58, 250), QTimeZone::utc());
};

TEST_F(ClockTest, FollowsTheSystemClockByDefault) {
  EXPECT_FALSE(Clock::isFixed());
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const double seconds = Clock::nowSeconds();
  const qint64 fromNow = Clock::now().toMSecsSinceEpoch();
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  EXPECT_GE(seconds * 1000.0, static_cast<double>(before));
  EXPECT_LE(seconds * 1000.0, static_cast<double>(fromNow));
  EXPECT_LE(fromNow, after);
}

TEST_F(ClockTest, FixedInstantStaysUntilAdvanced) {
  Clock::setFixed(instant_);
  EXPECT_TRUE(Clock::isFixed());
  EXPECT_EQ(Clock::now(), instant_);
  EXPECT_EQ(Clock::now(), instant_);
  EXPECT_DOUBLE_EQ(Clock::nowSeconds(), instant_.toMSecsSinceEpoch() / 1000.0);
}

TEST_F(ClockTest, AdvanceMovesTheFixedInstant) {
  Clock::setFixed(instant_);
  Clock::advance(1.75);
  EXPECT_EQ(Clock::now(), instant_.addMSecs(1750));
  Clock::advance(-3600);
  EXPECT_EQ(Clock::now(), instant_.addMSecs(1750 - 3600 * 1000));
  EXPECT_DOUBLE_EQ(Clock::nowSeconds(), Clock::now().toMSecsSinceEpoch() / 1000.0);
}

TEST_F(ClockTest, StepsCountToTheNearestMillisecond) {
  // Steps without an exact binary value: 1.005 s times 1000 is 1004.99999...
  const struct {
    double seconds;
    qint64 milliseconds;
  } steps[] = {{1.005, 1005}, {-1.005, -1005}, {0.001, 1}, {0.0004, 0}, {86400.0, 86400000}};
  for (const auto& step : steps) {
    Clock::setFixed(instant_);
    Clock::advance(step.seconds);
    EXPECT_EQ(Clock::now().toMSecsSinceEpoch() - instant_.toMSecsSinceEpoch(), step.milliseconds) << step.seconds;
  }
}

TEST_F(ClockTest, AdvanceIgnoresNonFiniteSteps) {
  Clock::setFixed(instant_);
  Clock::advance(std::numeric_limits<double>::quiet_NaN());
  Clock::advance(std::numeric_limits<double>::infinity());
  EXPECT_EQ(Clock::now(), instant_);
}

TEST_F(ClockTest, AdvanceDoesNothingToTheSystemClock) {
  Clock::advance(86400.0 * 365);
  EXPECT_FALSE(Clock::isFixed());
  EXPECT_LT(Clock::now().toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch(), 60'000);
}

// Now is a local time; asked again for the same instant after the zone changed it reads in the
// new zone, though the last answer is kept for the readings of one record.
TEST_F(ClockTest, NowAtOneInstantFollowsAChangeOfTheZone) {
  Clock::setFixed(instant_);
  const struct {
    const char* zone;
    QTime wallClock;
  } zones[] = {{"UTC", QTime(7, 59, 58, 250)}, {"Asia/Kathmandu", QTime(13, 44, 58, 250)}, {"UTC", QTime(7, 59, 58, 250)},
               {"America/New_York", QTime(3, 59, 58, 250)}};
  for (const auto& entry : zones) {
    testing_support::ScopedTimeZone zone(entry.zone);
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(Clock::now().time(), entry.wallClock) << entry.zone;
      EXPECT_EQ(Clock::now().toMSecsSinceEpoch(), instant_.toMSecsSinceEpoch()) << entry.zone;
    }
  }
}

TEST_F(ClockTest, ResetReturnsToTheSystemClock) {
  Clock::setFixed(QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
  Clock::reset();
  EXPECT_FALSE(Clock::isFixed());
  EXPECT_GT(Clock::now().date().year(), 2020);
}

}  // namespace
