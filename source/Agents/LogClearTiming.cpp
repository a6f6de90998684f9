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

std::optional<qint64> firstLoggingMoment(qint64 afterWallSeconds, qint64 untilWallSeconds, qint64 intervalMinutes) {
  if (untilWallSeconds <= afterWallSeconds) return std::nullopt;
  // Wall-clock seconds count whole days from a midnight, so a step that divides a day keeps to
  // the logger's minutes since its midnight.
  const qint64 stepMinutes = intervalMinutes > 0 && kMinutesPerDay % intervalMinutes == 0 ? intervalMinutes : 1;
  const qint64 step = stepMinutes * kSecondsPerMinute;
  // The first multiple of the step after `afterWallSeconds` (floor division, for times before 1970 too).
  qint64 floor = afterWallSeconds / step;
  if (afterWallSeconds % step != 0 && afterWallSeconds < 0) --floor;
  const qint64 next = (floor + 1) * step;
  if (next > untilWallSeconds) return std::nullopt;
  return next;
}

ClearPlan planClear(qint64 listingAskedWallSeconds, qint64 stationNowWallSeconds, qint64 intervalMinutes,
                    qint64 clearSpanSeconds, int listingsSoFar) {
  const std::optional<qint64> due =
      firstLoggingMoment(listingAskedWallSeconds - 1, stationNowWallSeconds + clearSpanSeconds, intervalMinutes);
  if (!due) return {};
  ClearPlan plan;
  plan.dueWallSeconds = *due;
  if (listingsSoFar >= kMostListingsBeforeAClear) {
    plan.step = ClearPlan::Step::KeepMemory;
    return plan;
  }
  plan.step = ClearPlan::Step::ListAgain;
  plan.waitSeconds = std::max<qint64>(0, *due + kRecordWrittenSeconds - stationNowWallSeconds);
  return plan;
}

}  // namespace LogClearTiming
