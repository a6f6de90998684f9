// The indicator's timeline: fast steps, the slowdown of the last five, arrival rules, and a new
// value during a move.

#include <gtest/gtest.h>

#include <cmath>

#include "GaugeTestSupport.h"
#include "Gauges/ui/CXGaugeMotion.h"
#include "TestSupport.h"

namespace {

// Runs a motion from 0 to 80 in steps of 1 on a timer fired by hand, recording each value shown
// and each start and stop. The callbacks capture this, so a fixture must stay where it was built.
struct MotionFixture {
  MotionFixture() {
    auto owned = std::make_unique<FakeMotionTimer>();
    // The bare pointer is taken before the timer is handed over, because the moved-from owner is
    // empty afterwards.
    timer = owned.get();
    motion.setTimer(std::move(owned));
    motion.minimum = 0;
    motion.maximum = 80;
    motion.increment = 1;
    motion.onMove = [this] { shown.push_back(motion.transitionValue); };
    motion.onStartedMoving = [this] { ++started; };
    motion.onStoppedMoving = [this] { ++stopped; };
  }
  // Fires until the move ends and returns each wait, turned from seconds into whole milliseconds.
  // The limit of 1000 keeps a move that does not settle from hanging the test.
  std::vector<long> waitsInMs() {
    std::vector<long> waits;
    while (timer->active && waits.size() < 1000) waits.push_back(std::lround(timer->fire() * 1000.0));
    return waits;
  }
  CXGaugeMotion motion;
  FakeMotionTimer* timer = nullptr;
  std::vector<double> shown;
  int started = 0;
  int stopped = 0;
};

TEST(GaugeMotion, UpwardMoveRunsFastThenSlowsForTheLastFiveSteps) {
  MotionFixture f;
  f.motion.setValue(true, 10);
  EXPECT_EQ(f.started, 1);
  // Ten steps: five at 5 ms, then each of the last five waits 30 ms longer than the one before,
  // from 35 to 155.
  EXPECT_EQ(f.waitsInMs(), (std::vector<long>{5, 5, 5, 5, 5, 35, 65, 95, 125, 155}));
  EXPECT_EQ(f.shown, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(f.motion.transitionValue, 10);
  EXPECT_EQ(f.stopped, 1);
  EXPECT_FALSE(f.motion.isMoving());
}

TEST(GaugeMotion, DownwardMoveArrivesOnlyStrictlyBelowAndStillEndsOnTheTarget) {
  MotionFixture f;
  f.motion.transitionValue = 10;
  f.motion.setValue(true, 0);
  const std::vector<long> waits = f.waitsInMs();
  // Ten firings bring the value from 10 to 0, but 0 is not below the target, so an eleventh is
  // needed to notice the arrival. The value shown last is still 0.
  EXPECT_EQ(waits.size(), 11u);
  EXPECT_EQ(waits.front(), 5);
  EXPECT_EQ(f.motion.transitionValue, 0);
  EXPECT_EQ(f.shown.back(), 0);
  EXPECT_EQ(f.stopped, 1);
}

TEST(GaugeMotion, NewValueDuringAMoveTurnsFromWhereItStandsAtFullSpeed) {
  MotionFixture f;
  f.motion.setValue(true, 8);
  for (int i = 0; i < 5; ++i) f.timer->fire();  // now slowing: the next wait is 35 ms
  ASSERT_EQ(f.motion.transitionValue, 5);
  EXPECT_GT(f.timer->next, 0.03);
  f.motion.setValue(true, 2);
  EXPECT_EQ(f.timer->starts, 2);  // the old schedule is gone
  // Only three steps remain from 5 to 2, yet the first wait is the short one again.
  EXPECT_NEAR(f.timer->next, 0.005, 1e-6);
  EXPECT_EQ(f.motion.direction, -1);
  f.timer->fire();
  EXPECT_EQ(f.motion.transitionValue, 4);
  runToRest(*f.timer);
  EXPECT_EQ(f.motion.transitionValue, 2);
}

TEST(GaugeMotion, TargetsAreHeldInsideTheRangeAndNoReadingMeansTheMinimum) {
  MotionFixture f;
  f.motion.setValue(true, 100);
  EXPECT_EQ(f.motion.targetValue, 80);
  runToRest(*f.timer);
  EXPECT_EQ(f.motion.transitionValue, 80);
  // Without a reading the 40 is ignored and the target becomes the minimum.
  f.motion.setValue(false, 40);
  EXPECT_EQ(f.motion.targetValue, 0);
  f.motion.setValue(true, -5);
  EXPECT_EQ(f.motion.targetValue, 0);
}

TEST(GaugeMotion, InstantMovementPlacesAtOnceWithoutTimerOrDelegate) {
  MotionFixture f;
  f.motion.instantMovement = true;
  f.motion.setValue(true, 33);
  EXPECT_EQ(f.motion.transitionValue, 33);
  EXPECT_EQ(f.timer->starts, 0);
  // The start and stop callbacks stay silent, but onMove still reports the one new place.
  EXPECT_EQ(f.started + f.stopped, 0);
  EXPECT_EQ(f.shown, (std::vector<double>{33}));
}

TEST(GaugeMotion, SameValueStartsNothing) {
  MotionFixture f;
  f.motion.setValue(true, 0);
  EXPECT_EQ(f.timer->starts, 0);
  EXPECT_TRUE(f.shown.empty());
}

TEST(GaugeMotion, PreciseTimerDrivesAMoveToItsEndOnTheEventLoop) {
  // No fake is set here, so the motion runs on its own timer and needs the event loop that
  // waitUntil turns.
  CXGaugeMotion motion;
  motion.minimum = 0;
  motion.maximum = 80;
  motion.increment = 1;
  int stops = 0;
  motion.onStoppedMoving = [&] { ++stops; };
  motion.setValue(true, 3);
  motion.setValue(true, 6);  // replaces the running move
  ASSERT_TRUE(testing_support::waitUntil([&] { return !motion.isMoving(); }));
  EXPECT_EQ(motion.transitionValue, 6);
  // The replaced move does not report a stop of its own; only the arrival at 6 does.
  EXPECT_EQ(stops, 1);
}

}  // namespace
