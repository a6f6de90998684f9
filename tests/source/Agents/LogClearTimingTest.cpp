// The logging moments a clear must not meet: whole minutes of the logger's clock at multiples of
// its interval since midnight, any whole minute for an interval that does not divide a day.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <set>
#include <string>
#include <vector>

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
    bool recordAwaited;  // the record due is still to come (a wait names it)
  } cases[] = {
      {"nothing due", face(11, 0, 10), face(11, 0, 30), 1, Step::Clear, 0, false},
      {"due before the clear ends", face(11, 0, 10), face(11, 0, 45), 1, Step::ListAgain, 20, true},
      {"logged while listed", face(11, 0, 50), face(11, 1, 2), 1, Step::ListAgain, 3, false},
      {"on the second the listing was asked", face(11, 1, 0), face(11, 1, 10), 2, Step::ListAgain, 0, false},
      {"the last listing", face(11, 0, 10), face(11, 0, 45), LogClearTiming::kMostListingsBeforeAClear,
       Step::KeepMemory, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogClearTiming::ClearPlan plan = LogClearTiming::planClear(c.listingAsked, c.now, 1, 20, c.listingsSoFar);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.waitSeconds, c.waitSeconds);
    EXPECT_EQ(plan.recordAwaited, c.recordAwaited);
  }
}

TEST(LogClearTiming, ASeriesKeepsToItsAnchorAndItsInterval) {
  const struct {
    const char* name;
    qint64 after, until, anchor, interval;
    std::optional<qint64> moment;
  } cases[] = {
      {"the step after the anchor", 1000, 1100, 990, 60, 1050}, {"before the anchor", 900, 950, 990, 60, 930},
      {"on a moment: the next", 1050, 1110, 990, 60, 1110},     {"two-second steps", 1001, 1002, 990, 2, 1002},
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

namespace {

using LogClearTiming::ClearCheck;
using LogClearTiming::ClearPlan;

// A check after a listing of `listingSeconds` whose count, asked at `countAsked`, answered at
// `now`, does or does not equal what was listed; a logger of one minute, a clear of up to 20 s.
ClearCheck checkAt(bool memoryIsTheListing, qint64 countAsked, qint64 now, qint64 listingSeconds, int listingsSoFar = 1,
                   qint64 intervalMinutes = 1) {
  ClearCheck check;
  check.memoryIsTheListing = memoryIsTheListing;
  check.countAskedSeconds = countAsked;
  check.stationNowSeconds = now;
  check.series = LogClearTiming::seriesOfInterval(intervalMinutes);
  check.clearSpanSeconds = 20;
  check.listingSeconds = listingSeconds;
  check.listingsSoFar = listingsSoFar;
  return check;
}

TEST(LogClearTiming, AClearFollowsACountOfWhatWasListedAndARepeatedListingIsTimedToEndAfterAMoment) {
  using Step = ClearPlan::Step;
  const struct {
    const char* name;
    ClearCheck check;
    Step step;
    qint64 waitSeconds;
    qint64 due;
    bool recordAwaited;
  } cases[] = {
      // A listing of 51 s that began at 11:00:05: its start no longer matters, the count does.
      {"the count equals the listing, nothing due until the clear ends",
       checkAt(true, face(11, 1, 5), face(11, 1, 6), 51), Step::Clear, 0, 0, false},
      {"a record due while the clear would run", checkAt(true, face(11, 0, 45), face(11, 0, 46), 51), Step::ListAgain,
       // The next listing of 51 s ends at 11:02:20, 20 s after the record of 11:02 it holds.
       face(11, 1, 29) - face(11, 0, 46), face(11, 2, 0), true},
      {"due on the second the count was asked", checkAt(true, face(11, 1, 0), face(11, 1, 1), 51), Step::ListAgain,
       face(11, 1, 29) - face(11, 1, 1), face(11, 2, 0), true},
      {"the count tells a record the listing did not hold", checkAt(false, face(11, 1, 5), face(11, 1, 6), 51),
       Step::ListAgain, face(11, 1, 29) - face(11, 1, 6), face(11, 2, 0), true},
      // A listing short enough to fit between two moments with its count and clear starts once
      // the record before it is written: it holds every record whichever way the logger lists.
      {"a short listing of a 5-minute logger starts after the record of 11:05, which is in",
       checkAt(false, face(11, 5, 10), face(11, 5, 11), 40, 1, 5), Step::ListAgain, face(11, 7, 0) - face(11, 5, 11),
       face(11, 5, 0), false},
      {"the last listing keeps the memory",
       checkAt(false, face(11, 1, 5), face(11, 1, 6), 51, LogClearTiming::kMostListingsBeforeAClear), Step::KeepMemory,
       0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClearPlan plan = LogClearTiming::planClear(c.check);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.waitSeconds, c.waitSeconds);
    if (c.step == Step::ListAgain) {
      EXPECT_EQ(plan.dueWallSeconds, c.due);
      EXPECT_EQ(plan.recordAwaited, c.recordAwaited);
    }
  }
}

// A week of a logger that logs on its own clock and stops recording when its memory is full,
// read by a driver that starts once a day, lists the whole memory (at the line's pace, a listing
// holding the memory as it stands when the listing ends), counts it and clears it by the rule.
// Every record logged is stored once, and every start clears.
struct WeekCase {
  const char* name;
  qint64 intervalSeconds;
  int recordsAtStart;
  int capacity;
  double recordsPerSecond;  // of a listing: the line's bytes a second over a record's bytes
  qint64 clearSeconds;      // how long the logger takes to clear (within the rule's span)
};

struct WeekResult {
  qint64 logged = 0;
  qint64 stored = 0;
  qint64 lost = 0;
  int starts = 0;
  int clears = 0;
  int longestListing = 0;
};

WeekResult runWeek(const WeekCase& c, qint64 startPhaseSeconds) {
  const qint64 weekStart = face(0, 0, 0);
  std::vector<qint64> memory;
  std::set<qint64> stored;
  WeekResult result;
  qint64 loggedUntil = weekStart;
  // Moments before the week: the memory's records at the start.
  for (int i = c.recordsAtStart; i > 0; --i) memory.push_back(weekStart - qint64(i) * c.intervalSeconds);
  result.logged = c.recordsAtStart;
  const auto logUntil = [&](qint64 t) {
    for (qint64 m = (loggedUntil / c.intervalSeconds + 1) * c.intervalSeconds; m <= t; m += c.intervalSeconds) {
      ++result.logged;
      if (int(memory.size()) < c.capacity) memory.push_back(m);
      loggedUntil = m;
    }
  };
  const auto listing = [&](qint64& t) {
    const qint64 seconds = qint64(std::ceil(double(memory.size()) / c.recordsPerSecond));
    result.longestListing = std::max(result.longestListing, int(seconds));
    t += seconds;
    logUntil(t);
    stored.insert(memory.begin(), memory.end());
    return std::pair<qint64, qint64>{qint64(memory.size()), seconds};
  };
  for (int day = 0; day < 7; ++day) {
    // A start a day, at a second of the minute that moves from day to day.
    qint64 t = weekStart + day * 86400 + 8 * 3600 + startPhaseSeconds + day * 13;
    logUntil(t);
    ++result.starts;
    for (int listings = 1;; ++listings) {
      const auto [listed, seconds] = listing(t);
      const qint64 countAsked = t;
      t += 1;
      logUntil(t);
      ClearCheck check;
      check.memoryIsTheListing = qint64(memory.size()) == listed;
      check.countAskedSeconds = countAsked;
      check.stationNowSeconds = t;
      check.series = {0, c.intervalSeconds};
      check.clearSpanSeconds = 20;
      check.listingSeconds = seconds;
      check.listingsSoFar = listings;
      const ClearPlan plan = LogClearTiming::planClear(check);
      if (plan.step == ClearPlan::Step::Clear) {
        t += c.clearSeconds;
        logUntil(t);
        memory.clear();
        ++result.clears;
        break;
      }
      if (plan.step == ClearPlan::Step::KeepMemory) break;
      t += plan.waitSeconds;
      logUntil(t);
    }
  }
  logUntil(weekStart + 7 * 86400);
  // What the memory still holds is not lost; what it never recorded or a clear took unstored is.
  for (const qint64 m : memory) stored.insert(m);
  result.stored = qint64(stored.size());
  result.lost = result.logged - result.stored;
  return result;
}

TEST(LogClearTiming, AWeekOfDailyStartsLosesNoRecordAndClearsAtEveryStartWhateverTheListingsLength) {
  // CC-3000: 2 MB hold about 49,800 records, 7,000 of them listed in 51 s at 115200 baud.
  // WS-2000: 4,096 lines, 900 of them listed in 44 s at 9600 baud. Kestrel: 1,500 records in 180 s.
  const WeekCase cases[] = {
      {"CC-3000 at one minute from 45,000 records", 60, 45000, 49800, 7000.0 / 51.0, 13},
      {"WS-2000 at one minute from an empty memory", 60, 0, 4096, 900.0 / 44.0, 13},
      {"WS-2000 at one minute from 800 records", 60, 800, 4096, 900.0 / 44.0, 13},
      {"WS-2000 at one minute from 3,000 records", 60, 3000, 4096, 900.0 / 44.0, 13},
      {"WS-2000 at five minutes from 3,000 records", 300, 3000, 4096, 900.0 / 44.0, 13},
      {"Kestrel at a minute from 1,500 records", 60, 1500, 2000, 1500.0 / 180.0, 8},
  };
  for (const WeekCase& c : cases) {
    for (const qint64 phase : {0, 17, 38, 52}) {
      SCOPED_TRACE(std::string(c.name) + ", starts at second " + std::to_string(phase));
      const WeekResult week = runWeek(c, phase);
      EXPECT_GT(week.longestListing, c.intervalSeconds == 60 ? 60 : 0);
      EXPECT_EQ(week.lost, 0) << week.logged << " logged, " << week.stored << " stored";
      EXPECT_EQ(week.clears, week.starts);
    }
  }
}

}  // namespace
