// The logging moments a clear must not meet: whole minutes of the logger's clock at multiples of
// its interval since midnight, any whole minute for an interval that does not divide a day.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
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
// read by a driver that starts once a day, lists the whole memory at the line's pace, counts it
// and follows the rule: it clears, lists the newest records (a logger that lists its tail), lists
// again after a wait, or keeps the memory. A listing holds the memory as it stands when the
// listing ends, or only what it held when the listing began.
struct WeekCase {
  const char* name;
  qint64 intervalSeconds;
  int recordsAtStart;
  int capacity;
  double recordsPerSecond;  // of a listing: the line's bytes a second over a record's bytes
  qint64 clearSeconds;      // how long the logger takes to clear (within the rule's span)
  bool listsTail;           // the logger lists its newest n records on request
};

struct WeekResult {
  qint64 logged = 0;
  qint64 stored = 0;
  qint64 lost = 0;
  int starts = 0;
  int clears = 0;
  int forcedClears = 0;
  int startsOnAFullMemory = 0;
  // Records the logger could not record for a full memory: during the first start (a memory
  // full when the week begins logs nothing while it is listed), and later.
  qint64 notRecordedAtTheFirstStart = 0;
  qint64 notRecordedLater = 0;
  int longestListing = 0;
  // The most records a forced clear took unstored, and the most a listing's span could hold.
  qint64 mostLostByAClear = 0;
  qint64 mostLoggedDuringAListing = 0;
};

WeekResult runWeek(const WeekCase& c, bool snapshotListing, qint64 startPhaseSeconds) {
  const qint64 weekStart = face(0, 0, 0);
  std::vector<qint64> memory;
  std::set<qint64> stored;
  WeekResult result;
  const auto startOf = [&](int day) { return weekStart + day * 86400 + 8 * 3600 + startPhaseSeconds + day * 13; };
  // The memory's records at the first start, the newest its last moment before it.
  qint64 loggedUntil = startOf(0) / c.intervalSeconds * c.intervalSeconds;
  for (int i = c.recordsAtStart - 1; i >= 0; --i) memory.push_back(loggedUntil - qint64(i) * c.intervalSeconds);
  result.logged = c.recordsAtStart;
  const auto logUntil = [&](qint64 t) {
    for (qint64 m = (loggedUntil / c.intervalSeconds + 1) * c.intervalSeconds; m <= t; m += c.intervalSeconds) {
      ++result.logged;
      if (int(memory.size()) < c.capacity)
        memory.push_back(m);
      else
        ++(result.starts <= 1 && result.clears == 0 ? result.notRecordedAtTheFirstStart : result.notRecordedLater);
      loggedUntil = m;
    }
  };
  // Lists the newest `newest` records (all for -1): their moments, and the listing's seconds.
  const auto listing = [&](qint64& t, qint64 newest) {
    const auto take = [&] {
      const std::size_t n = newest < 0 ? memory.size() : std::min<std::size_t>(memory.size(), std::size_t(newest));
      return std::vector<qint64>(memory.end() - qint64(n), memory.end());
    };
    const std::size_t lines = newest < 0 ? memory.size() : std::min<std::size_t>(memory.size(), std::size_t(newest));
    const qint64 seconds = std::max<qint64>(1, qint64(std::ceil(double(lines) / c.recordsPerSecond)));
    result.longestListing = std::max(result.longestListing, int(seconds));
    result.mostLoggedDuringAListing = std::max(result.mostLoggedDuringAListing, seconds / c.intervalSeconds + 1);
    std::vector<qint64> listed = snapshotListing ? take() : std::vector<qint64>{};
    t += seconds;
    logUntil(t);
    if (!snapshotListing) listed = take();
    stored.insert(listed.begin(), listed.end());
    return std::pair<std::vector<qint64>, qint64>{listed, seconds};
  };
  for (int day = 0; day < 7; ++day) {
    // A start a day, at a second of the minute that moves from day to day.
    qint64 t = startOf(day);
    logUntil(t);
    ++result.starts;
    if (day > 0 && int(memory.size()) >= c.capacity) ++result.startsOnAFullMemory;
    auto [listed, seconds] = listing(t, -1);
    qint64 listedRecords = qint64(listed.size());
    int listings = 1;
    int tails = 0;
    for (;;) {
      const qint64 countAsked = t;
      t += 1;
      logUntil(t);
      ClearCheck check;
      check.memoryIsTheListing = qint64(memory.size()) == listedRecords;
      check.countAskedSeconds = countAsked;
      check.stationNowSeconds = t;
      check.series = {0, c.intervalSeconds};
      check.clearSpanSeconds = 20;
      check.listingSeconds = seconds;
      check.listingsSoFar = listings;
      check.listedRecords = listedRecords;
      check.countedRecords = qint64(memory.size());
      check.capacity = c.capacity;
      check.listsTail = c.listsTail;
      check.tailListingsSoFar = tails;
      const ClearPlan plan = LogClearTiming::planClear(check);
      if (plan.step == ClearPlan::Step::Clear) {
        t += c.clearSeconds;
        logUntil(t);
        const qint64 lost = std::count_if(memory.begin(), memory.end(), [&](qint64 m) { return !stored.count(m); });
        if (plan.forced) {
          ++result.forcedClears;
          result.mostLostByAClear = std::max(result.mostLostByAClear, lost);
        }
        memory.clear();
        ++result.clears;
        break;
      }
      if (plan.step == ClearPlan::Step::KeepMemory) break;
      if (plan.step == ClearPlan::Step::ListAgain && plan.tailRecords > 0) {
        ++tails;
        const qint64 last = listedRecords > 0 ? memory.at(std::size_t(listedRecords - 1)) : 0;
        auto [tail, tailSeconds] = listing(t, plan.tailRecords);
        seconds = tailSeconds;
        // As the driver does: the lines after the last one listed before are the memory's next.
        const auto found = std::find(tail.begin(), tail.end(), last);
        if (qint64(tail.size()) < plan.tailRecords)
          listedRecords = qint64(tail.size());
        else if (found != tail.end())
          listedRecords += qint64(tail.end() - found) - 1;
        continue;
      }
      ++listings;
      t += plan.waitSeconds;
      logUntil(t);
      // A logger that lists its tail is counted again; another is listed whole again.
      if (!c.listsTail) {
        auto [again, againSeconds] = listing(t, -1);
        listedRecords = qint64(again.size());
        seconds = againSeconds;
      }
    }
  }
  logUntil(weekStart + 7 * 86400);
  // What the memory still holds is not lost; what it never recorded or a clear took unstored is.
  for (const qint64 m : memory) stored.insert(m);
  result.stored = qint64(stored.size());
  result.lost = result.logged - result.stored;
  return result;
}

// CC-3000: 49,834 records, 7,000 of them listed in 51 s at 115200 baud. WS-2000: 4,096 lines,
// 900 of them listed in 44 s at 9600 baud. Kestrel: 2,000 records, 1,500 of them in 180 s.
const WeekCase kWeekCases[] = {
    {"CC-3000 at one minute from 44,000 records", 60, 44000, 49834, 7000.0 / 51.0, 13, true},
    {"CC-3000 at one minute from 45,000 records", 60, 45000, 49834, 7000.0 / 51.0, 13, true},
    {"CC-3000 at one minute from a full memory", 60, 49834, 49834, 7000.0 / 51.0, 13, true},
    {"WS-2000 at one minute from an empty memory", 60, 0, 4096, 900.0 / 44.0, 13, false},
    {"WS-2000 at one minute from 800 records", 60, 800, 4096, 900.0 / 44.0, 13, false},
    {"WS-2000 at one minute from 3,000 records", 60, 3000, 4096, 900.0 / 44.0, 13, false},
    {"WS-2000 at five minutes from 3,000 records", 300, 3000, 4096, 900.0 / 44.0, 13, false},
    {"WS-2000 at one minute from a full memory", 60, 4096, 4096, 900.0 / 44.0, 13, false},
    {"Kestrel at a minute from 1,500 records", 60, 1500, 2000, 1500.0 / 180.0, 8, false},
    {"Kestrel at a minute from a full log", 60, 2000, 2000, 1500.0 / 180.0, 8, false},
};

TEST(LogClearTiming, AWeekOfDailyStartsLosesNoRecordWhenTheListingHoldsWhatIsLoggedMeanwhile) {
  for (const WeekCase& c : kWeekCases) {
    for (const qint64 phase : {0, 17, 38, 52}) {
      SCOPED_TRACE(std::string(c.name) + ", starts at second " + std::to_string(phase));
      const WeekResult week = runWeek(c, false, phase);
      EXPECT_GT(week.longestListing, c.intervalSeconds == 60 ? 60 : 0);
      EXPECT_EQ(week.lost, week.notRecordedAtTheFirstStart) << week.logged << " logged, " << week.stored << " stored";
      EXPECT_EQ(week.notRecordedLater, 0);
      EXPECT_EQ(week.clears, week.starts);
      EXPECT_EQ(week.forcedClears, 0);
    }
  }
}

TEST(LogClearTiming, AWeekOfDailyStartsOfASnapshotListingLosesAtMostOneListingPerForcedClearAndNeverFills) {
  for (const WeekCase& c : kWeekCases) {
    for (const qint64 phase : {0, 17, 38, 52}) {
      SCOPED_TRACE(std::string(c.name) + ", starts at second " + std::to_string(phase));
      const WeekResult week = runWeek(c, true, phase);
      EXPECT_EQ(week.startsOnAFullMemory, 0);
      EXPECT_EQ(week.notRecordedLater, 0);
      const qint64 lostByTheRule = week.lost - week.notRecordedAtTheFirstStart;
      if (c.listsTail) {
        // The newest records listed again prove the memory.
        EXPECT_EQ(lostByTheRule, 0) << week.logged << " logged, " << week.stored << " stored";
        EXPECT_EQ(week.clears, week.starts);
      }
      EXPECT_LE(week.mostLostByAClear, week.mostLoggedDuringAListing);
      EXPECT_LE(lostByTheRule, qint64(week.forcedClears) * week.mostLoggedDuringAListing)
          << week.logged << " logged, " << week.stored << " stored, " << week.forcedClears << " forced clears";
    }
  }
}

TEST(LogClearTiming, AFullMemoryIsClearedAtOnceWhateverTheCountAndTheClock) {
  // A full memory logs nothing: a moment due, a count the listing did not match (a snapshot of a
  // memory that filled while it was listed shows only a count), the download's last listing.
  ClearCheck check = checkAt(false, face(11, 0, 45), face(11, 0, 46), 320, LogClearTiming::kMostListingsBeforeAClear);
  check.capacity = 2000;
  check.listedRecords = 2000;
  check.countedRecords = 2000;
  const ClearPlan plan = LogClearTiming::planClear(check);
  EXPECT_EQ(plan.step, ClearPlan::Step::Clear);
  EXPECT_TRUE(plan.memoryFull);
  EXPECT_FALSE(plan.forced);
  // A count at the capacity over a shorter listing is no full listing.
  check.listedRecords = 1998;
  check.listingsSoFar = 1;
  EXPECT_EQ(LogClearTiming::planClear(check).step, ClearPlan::Step::ListAgain);
  EXPECT_FALSE(LogClearTiming::planClear(check).memoryFull);
}

TEST(LogClearTiming, ATailIsListedForTheRecordsACountShowsBeyondTheListing) {
  ClearCheck check = checkAt(false, face(11, 6, 5), face(11, 6, 6), 320);
  check.capacity = 49834;
  check.listedRecords = 44000;
  check.countedRecords = 44006;
  check.listsTail = true;
  ClearPlan plan = LogClearTiming::planClear(check);
  EXPECT_EQ(plan.step, ClearPlan::Step::ListAgain);
  EXPECT_EQ(plan.waitSeconds, 0);
  EXPECT_EQ(plan.tailRecords, 6 + LogClearTiming::kTailSlackRecords);
  // Without a tail listing the memory is listed whole again.
  check.listsTail = false;
  EXPECT_EQ(LogClearTiming::planClear(check).tailRecords, 0);
  // A tail logger that waits for a moment counts again soon after it: the wait is for a count
  // and a short tail, not for a whole listing.
  check = checkAt(true, face(11, 0, 45), face(11, 0, 46), 320);
  check.listsTail = true;
  check.listedRecords = check.countedRecords = 44000;
  check.capacity = 49834;
  plan = LogClearTiming::planClear(check);
  EXPECT_EQ(plan.step, ClearPlan::Step::ListAgain);
  EXPECT_EQ(plan.dueWallSeconds, face(11, 1, 0));
  EXPECT_LT(face(11, 0, 46) + plan.waitSeconds, face(11, 1, 30));
}

TEST(LogClearTiming, AMemoryWhoseRoomRunsOutIsClearedAfterTheLastListingAndOtherwiseKept) {
  const struct {
    const char* name;
    qint64 counted;
    qint64 intervalMinutes;
    ClearPlan::Step step;
    bool forced;
  } cases[] = {
      {"room for a day at one minute", 4096 - 1440, 1, ClearPlan::Step::Clear, true},
      {"room for nearly three days at one minute", 3, 1, ClearPlan::Step::KeepMemory, false},
      {"room for ten days at five minutes", 4096 - 2880, 5, ClearPlan::Step::KeepMemory, false},
      {"no capacity known", 4096 - 1440, 1, ClearPlan::Step::KeepMemory, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCheck check = checkAt(false, face(11, 1, 5), face(11, 1, 6), 51, LogClearTiming::kMostListingsBeforeAClear,
                               c.intervalMinutes);
    check.capacity = std::string(c.name) == "no capacity known" ? 0 : 4096;
    check.countedRecords = c.counted;
    check.listedRecords = check.countedRecords - 3;
    const ClearPlan plan = LogClearTiming::planClear(check);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.forced, c.forced);
    // Before the download's last listing the rule still lists again.
    check.listingsSoFar = 1;
    EXPECT_EQ(LogClearTiming::planClear(check).step, ClearPlan::Step::ListAgain);
  }
}

}  // namespace
