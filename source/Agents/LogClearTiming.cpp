#include "LogClearTiming.h"

#include <algorithm>

namespace LogClearTiming {

namespace {

constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kMinutesPerDay = 24 * 60;

}  // namespace

qint64 wallSeconds(const QDateTime& moment) {
  return QDateTime(moment.date(), moment.time(), Qt::UTC).toSecsSinceEpoch();
}

std::optional<qint64> firstMomentOfSeries(qint64 afterSeconds, qint64 untilSeconds, qint64 anchorSeconds,
                                          qint64 intervalSeconds) {
  if (untilSeconds <= afterSeconds || intervalSeconds <= 0) return std::nullopt;
  // The first moment of the series after `afterSeconds` (floor division, before the anchor too).
  const qint64 since = afterSeconds - anchorSeconds;
  qint64 steps = since / intervalSeconds;
  if (since % intervalSeconds != 0 && since < 0) --steps;
  const qint64 next = anchorSeconds + (steps + 1) * intervalSeconds;
  if (next > untilSeconds) return std::nullopt;
  return next;
}

std::optional<qint64> firstLoggingMoment(qint64 afterWallSeconds, qint64 untilWallSeconds, qint64 intervalMinutes) {
  // Wall-clock seconds count whole days from a midnight, so a step that divides a day keeps to
  // the logger's minutes since its midnight.
  const qint64 stepMinutes = intervalMinutes > 0 && kMinutesPerDay % intervalMinutes == 0 ? intervalMinutes : 1;
  return firstMomentOfSeries(afterWallSeconds, untilWallSeconds, 0, stepMinutes * kSecondsPerMinute);
}

namespace {

ClearPlan planFor(std::optional<qint64> due, qint64 stationNowSeconds, int listingsSoFar) {
  if (!due) return {};
  ClearPlan plan;
  plan.dueWallSeconds = *due;
  if (listingsSoFar >= kMostListingsBeforeAClear) {
    plan.step = ClearPlan::Step::KeepMemory;
    return plan;
  }
  plan.step = ClearPlan::Step::ListAgain;
  plan.recordAwaited = *due > stationNowSeconds;
  plan.waitSeconds = std::max<qint64>(0, *due + kRecordWrittenSeconds - stationNowSeconds);
  return plan;
}

}  // namespace

ClearPlan planClear(qint64 listingAskedWallSeconds, qint64 stationNowWallSeconds, qint64 intervalMinutes,
                    qint64 clearSpanSeconds, int listingsSoFar) {
  return planFor(
      firstLoggingMoment(listingAskedWallSeconds - 1, stationNowWallSeconds + clearSpanSeconds, intervalMinutes),
      stationNowWallSeconds, listingsSoFar);
}

LoggingSeries seriesOfInterval(qint64 intervalMinutes) {
  const qint64 stepMinutes = intervalMinutes > 0 && kMinutesPerDay % intervalMinutes == 0 ? intervalMinutes : 1;
  return {0, stepMinutes * kSecondsPerMinute};
}

bool memoryIsFull(const ClearCheck& check) {
  return check.capacity > 0 && check.listedRecords >= check.capacity;
}

bool roomRunsOut(const ClearCheck& check) {
  if (check.capacity <= 0) return false;
  const qint64 interval = check.series.intervalSeconds > 0 ? check.series.intervalSeconds : kSecondsPerMinute;
  const qint64 held = std::max(check.countedRecords, check.listedRecords);
  return std::max<qint64>(0, check.capacity - held) * interval < kShortestKeptRoomSeconds;
}

ClearPlan planClear(const ClearCheck& check) {
  ClearPlan plan;
  if (memoryIsFull(check)) {
    plan.memoryFull = true;
    return plan;
  }
  const LoggingSeries& series = check.series;
  const qint64 interval = series.intervalSeconds > 0 ? series.intervalSeconds : kSecondsPerMinute;
  const qint64 now = check.stationNowSeconds;
  // The count tells the memory as it stood at some second from its asking on: a record due in
  // that second or later, until the clear has ended, would go with the memory unlisted.
  const std::optional<qint64> dueBeforeTheClearEnds =
      firstMomentOfSeries(check.countAskedSeconds - 1, now + check.clearSpanSeconds, series.anchorSeconds, interval);
  if (check.memoryIsTheListing && !dueBeforeTheClearEnds) return plan;
  if (check.listsTail && check.countedRecords > check.listedRecords && check.tailListingsSoFar < kMostTailListings) {
    plan.step = ClearPlan::Step::ListAgain;
    plan.tailRecords = check.countedRecords - check.listedRecords + kTailSlackRecords;
    return plan;
  }
  if (check.listingsSoFar >= kMostListingsBeforeAClear) {
    if (roomRunsOut(check)) {
      // This listing was timed to end after a logging moment: what it missed is what the logger
      // logged while it ran.
      plan.forced = true;
      return plan;
    }
    plan.step = ClearPlan::Step::KeepMemory;
    plan.dueWallSeconds = dueBeforeTheClearEnds.value_or(0);
    return plan;
  }
  // The next listing starts once a moment's record is written and ends, with the count and the
  // clear after it, before the next moment, where the interval leaves room for all of it: then it
  // holds every record of the memory whether the logger lists the memory as it stood when the
  // listing began or as it stands when the listing ends. A longer listing ends after a moment,
  // once its record is written, in the middle of what is left before the next moment when the
  // count and the clear have had their time.
  // A logger that lists its tail is only counted and listed for its newest records again.
  const qint64 listing = check.listsTail ? kTailListingSeconds : std::max<qint64>(0, check.listingSeconds);
  const qint64 afterTheRecord = interval - kRecordWrittenSeconds - kProofSeconds - check.clearSpanSeconds;
  const qint64 endAfterMoment = afterTheRecord >= listing
                                    ? kRecordWrittenSeconds + (afterTheRecord - listing) / 2 + listing
                                    : kRecordWrittenSeconds + std::max<qint64>(0, afterTheRecord) / 2;
  // The first moment whose listing can still start now or later: one that has passed already
  // when a listing started now would end too early after it.
  const qint64 earliest = now + listing - endAfterMoment;
  const qint64 due = *firstMomentOfSeries(earliest - 1, earliest + interval, series.anchorSeconds, interval);
  plan.step = ClearPlan::Step::ListAgain;
  plan.dueWallSeconds = due;
  plan.recordAwaited = due > now;
  plan.waitSeconds = std::max<qint64>(0, due + endAfterMoment - listing - now);
  return plan;
}

}  // namespace LogClearTiming
