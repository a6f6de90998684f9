// The logging moments a clear must not meet: whole minutes of the logger's clock at multiples of
// its interval since midnight, any whole minute for an interval that does not divide a day.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "Agents/LogClearTiming.h"

namespace {

qint64 face(int hour, int minute, int second) {
  return LogClearTiming::wallSeconds(QDateTime(QDate(2024, 3, 14), QTime(hour, minute, second), Qt::UTC));
}

TEST(LogClearTiming, TheFirstMomentInASpanFollowsTheIntervalSinceMidnight) {
  const struct {
    const char* name;
    qint64 after;
    qint64 until;
    qint64 intervalMinutes;
    std::optional<qint64> moment;
  } cases[] = {
      {"a quarter hour inside the span", face(10, 59, 50), face(11, 0, 10), 15, face(11, 0, 0)},
      {"the span ends on the moment", face(10, 59, 50), face(11, 0, 0), 15, face(11, 0, 0)},
      {"the span begins on the moment", face(11, 0, 0), face(11, 0, 20), 15, std::nullopt},
      {"between quarter hours", face(11, 1, 0), face(11, 14, 59), 15, std::nullopt},
      {"every minute", face(11, 7, 45), face(11, 8, 5), 1, face(11, 8, 0)},
      {"five minutes past midnight's multiples", face(23, 58, 0), face(0, 0, 0) + 86400, 5, face(0, 0, 0) + 86400},
      {"an interval that does not divide a day: any minute", face(11, 3, 40), face(11, 4, 0), 7, face(11, 4, 0)},
      {"an unknown interval: any minute", face(11, 3, 40), face(11, 4, 0), 0, face(11, 4, 0)},
      {"an empty span", face(11, 0, 0), face(10, 0, 0), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogClearTiming::firstLoggingMoment(c.after, c.until, c.intervalMinutes), c.moment);
  }
}

TEST(LogClearTiming, AClearWaitsForARecordDueFromTheListingUntilItEndsAndIsGivenUpAfterTheLastListing) {
  using Step = LogClearTiming::ClearPlan::Step;
  const struct {
    const char* name;
    qint64 listingAsked;
    qint64 now;
    int listingsSoFar;
    Step step;
    qint64 waitSeconds;
  } cases[] = {
      {"nothing due", face(11, 0, 10), face(11, 0, 30), 1, Step::Clear, 0},
      {"due before the clear ends", face(11, 0, 10), face(11, 0, 45), 1, Step::ListAgain, 20},
      {"logged while listed", face(11, 0, 50), face(11, 1, 2), 1, Step::ListAgain, 3},
      {"on the second the listing was asked", face(11, 1, 0), face(11, 1, 10), 2, Step::ListAgain, 0},
      {"the last listing", face(11, 0, 10), face(11, 0, 45), LogClearTiming::kMostListingsBeforeAClear,
       Step::KeepMemory, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogClearTiming::ClearPlan plan = LogClearTiming::planClear(c.listingAsked, c.now, 1, 20, c.listingsSoFar);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.waitSeconds, c.waitSeconds);
  }
}

TEST(LogClearTiming, ASeriesKeepsToItsAnchorAndItsInterval) {
  const struct {
    const char* name;
    qint64 after, until, anchor, interval;
    std::optional<qint64> moment;
  } cases[] = {
      {"the step after the anchor", 1000, 1100, 990, 60, 1050},
      {"before the anchor", 900, 950, 990, 60, 930},
      {"on a moment: the next", 1050, 1110, 990, 60, 1110},
      {"two-second steps", 1001, 1002, 990, 2, 1002},
      {"no interval", 1000, 2000, 990, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogClearTiming::firstMomentOfSeries(c.after, c.until, c.anchor, c.interval), c.moment);
  }
}

TEST(LogClearTiming, WallSecondsAreTheClocksFace) {
  // The same face in two zones is the same wall-clock second, whatever instant each is.
  const QDateTime newYork(QDate(2024, 3, 14), QTime(11, 0), QTimeZone("America/New_York"));
  const QDateTime berlin(QDate(2024, 3, 14), QTime(11, 0), QTimeZone("Europe/Berlin"));
  EXPECT_EQ(LogClearTiming::wallSeconds(newYork), LogClearTiming::wallSeconds(berlin));
  EXPECT_EQ(LogClearTiming::wallSeconds(newYork) % 86400, 11 * 3600);
}

}  // namespace
