#include "TimerClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testing_support::waitUntil;

// Each test that takes the clock in hand gives it back.
class ManualTimerClockTest : public ::testing::Test {
 protected:
  void SetUp() override { TimerClock::setManual(); }
  void TearDown() override { TimerClock::reset(); }

  // A timer that notes "<name>@<time of the test's clock>" in `fired` at each timeout.
  std::unique_ptr<ClockTimer> timer(const std::string& name, int msec, bool singleShot) {
    auto made = std::make_unique<ClockTimer>();
    made->setInterval(msec);
    made->setSingleShot(singleShot);
    QObject::connect(made.get(), &ClockTimer::timeout, [this, name] {
      fired.push_back(name + "@" + std::to_string(elapsedMs));
    });
    return made;
  }
  // Moves the clock in steps, keeping the time for the notes.
  void advance(int msec) {
    const int step = 1;
    for (int moved = 0; moved < msec; moved += step) {
      elapsedMs += step;
      TimerClock::advance(std::chrono::milliseconds(step));
    }
  }

  std::vector<std::string> fired;
  int elapsedMs = 0;
};

TEST(TimerClockTest, OnTheSystemsClockATimerFiresAfterItsInterval) {
  ASSERT_FALSE(TimerClock::isManual());
  ClockTimer timer;
  timer.setSingleShot(true);
  int timeouts = 0;
  std::chrono::steady_clock::duration firedAfter{};
  // Taken before the start, so that the time to the timeout can only be longer than the timer's.
  const auto started = std::chrono::steady_clock::now();
  QObject::connect(&timer, &ClockTimer::timeout, [&] {
    ++timeouts;
    firedAfter = std::chrono::steady_clock::now() - started;
  });
  timer.start(50);
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(TimerClock::waitingTimers(), 0);
  ASSERT_TRUE(waitUntil([&] { return timeouts == 1; }));
  EXPECT_FALSE(timer.isActive());
  // Not before its interval (a coarse timer may fire up to 5 % early). A busy machine only makes
  // the timeout later, never earlier.
  EXPECT_GE(firedAfter, 47ms);
}

TEST_F(ManualTimerClockTest, TimersFireOnlyWhenTheClockIsMovedInTheOrderTheyFallDue) {
  auto poll = timer("poll", 30, false);
  auto response = timer("response", 45, true);
  auto retry = timer("retry", 30, true);
  poll->start();
  response->start();
  retry->start();  // due with the poll, started after it
  EXPECT_EQ(TimerClock::waitingTimers(), 3);
  EXPECT_EQ(TimerClock::untilNextTimer(), 30ms);
  // The event loop alone moves nothing.
  testing_support::waitForPostedWork();
  EXPECT_TRUE(fired.empty());
  advance(100);
  EXPECT_EQ(fired, (std::vector<std::string>{"poll@30", "retry@30", "response@45", "poll@60", "poll@90"}));
  EXPECT_FALSE(response->isActive());
  EXPECT_TRUE(poll->isActive());
  EXPECT_EQ(TimerClock::untilNextTimer(), 20ms);
}

TEST_F(ManualTimerClockTest, AStopOrARestartOrADeletionMovesWhatFires) {
  auto stopped = timer("stopped", 10, true);
  auto restarted = timer("restarted", 10, true);
  auto deleted = timer("deleted", 10, true);
  stopped->start();
  restarted->start();
  deleted->start();
  advance(5);
  stopped->stop();
  restarted->start();  // due 10 ms from now
  deleted.reset();
  advance(20);
  EXPECT_EQ(fired, (std::vector<std::string>{"restarted@15"}));
  EXPECT_EQ(TimerClock::waitingTimers(), 0);
  EXPECT_FALSE(TimerClock::advanceToNextTimer());
}

TEST_F(ManualTimerClockTest, OneAdvanceFiresWhatFallsDueWithinItAtItsOwnTime) {
  // A firing that starts another timer, stops one and deletes one: one advance over all of it.
  auto later = std::make_unique<ClockTimer>();
  later->setSingleShot(true);
  later->setInterval(20);
  auto cancelled = timer("cancelled", 40, true);
  std::unique_ptr<ClockTimer> gone = timer("gone", 40, true);
  cancelled->start();
  gone->start();
  auto first = std::make_unique<ClockTimer>();
  first->setSingleShot(true);
  QObject::connect(first.get(), &ClockTimer::timeout, [&] {
    fired.push_back("first");
    later->start();
    cancelled->stop();
    gone.reset();
  });
  QObject::connect(later.get(), &ClockTimer::timeout, [&] { fired.push_back("later"); });
  first->start(10);
  TimerClock::advance(100ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"first", "later"}));
  EXPECT_EQ(TimerClock::waitingTimers(), 0);
}

TEST_F(ManualTimerClockTest, ASingleShotRunsOnceAndNotAfterItsContextHasGone) {
  int ran = 0;
  auto staying = std::make_unique<QObject>();
  auto leaving = std::make_unique<QObject>();
  ClockTimer::singleShot(10, staying.get(), [&] { ++ran; });
  ClockTimer::singleShot(10, leaving.get(), [&] { ran += 100; });
  EXPECT_EQ(TimerClock::waitingTimers(), 2);
  leaving.reset();
  EXPECT_EQ(TimerClock::waitingTimers(), 1);
  // Not its context's child: a count of the context's timers does not see it.
  EXPECT_TRUE(staying->findChildren<QObject*>().isEmpty());
  ASSERT_TRUE(TimerClock::advanceToNextTimer());
  EXPECT_EQ(ran, 1);
  TimerClock::advance(1000ms);
  EXPECT_EQ(ran, 1);
  // The fired timer goes with the next turn of the loop.
  testing_support::waitForPostedWork();
  EXPECT_EQ(TimerClock::waitingTimers(), 0);
}

TEST_F(ManualTimerClockTest, ATimerOfNoTimeRunsOnTheEventLoopAndAResetMovesTheWaitingOnesToTheSystemsClock) {
  int turns = 0;
  int waited = 0;
  QObject context;
  ClockTimer::singleShot(0, &context, [&] { ++turns; });
  ClockTimer::singleShot(20, &context, [&] { ++waited; });
  EXPECT_EQ(TimerClock::waitingTimers(), 1);
  ASSERT_TRUE(waitUntil([&] { return turns == 1; }));
  EXPECT_EQ(waited, 0);
  TimerClock::reset();
  EXPECT_EQ(TimerClock::waitingTimers(), 0);
  EXPECT_TRUE(waitUntil([&] { return waited == 1; }));
}

}  // namespace
