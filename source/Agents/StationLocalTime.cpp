#include "StationLocalTime.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "QVDateUtilities.h"

namespace StationLocalTime {

namespace {

constexpr qint64 kHourSeconds = 3600;
// An hour in which the offset changes: its moments are converted one by one.
constexpr int kChangingHour = INT_MIN;

int convertedOffset(qint64 moment) { return QDateTime::fromSecsSinceEpoch(moment, Qt::LocalTime).offsetFromUtc(); }

struct OffsetCache {
  QVLocalTimeStamp stamp;
  std::unordered_map<qint64, int> hours;  // hour since 1970 (rounded down) → its offset
};

}  // namespace

int offsetAt(qint64 moment) {
  thread_local OffsetCache cache;
  QVLocalTimeStamp stamp = QVDate::localTimeStamp();
  if (!(stamp == cache.stamp)) {
    cache.hours.clear();
    cache.stamp = std::move(stamp);
  }
  const qint64 hour = moment >= 0 ? moment / kHourSeconds : -((-(moment + 1)) / kHourSeconds) - 1;
  const auto [entry, added] = cache.hours.try_emplace(hour, kChangingHour);
  if (added) {
    // Zones change their offset at most once within an hour: the same offset at both ends holds
    // throughout.
    const int first = convertedOffset(hour * kHourSeconds);
    if (convertedOffset(hour * kHourSeconds + kHourSeconds - 1) == first) entry->second = first;
  }
  return entry->second != kChangingHour ? entry->second : convertedOffset(moment);
}

QDateTime dateTimeAt(qint64 moment) { return QDateTime::fromSecsSinceEpoch(moment, Qt::OffsetFromUTC, offsetAt(moment)); }

std::vector<qint64> momentsOf(const QDate& date, const QTime& time) {
  std::vector<qint64> moments;
  if (!date.isValid() || !time.isValid()) return moments;
  // The wall clock read as UTC, less each offset the zone has around that day.
  const qint64 wallClock = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
  constexpr qint64 kDaySeconds = 86400;
  for (const qint64 probe : {wallClock - kDaySeconds, wallClock + kDaySeconds}) {
    const int offset = offsetAt(probe);
    const qint64 moment = wallClock - offset;
    if (offsetAt(moment) == offset && std::find(moments.begin(), moments.end(), moment) == moments.end())
      moments.push_back(moment);
  }
  // In the skipped hour neither offset holds: the clock before the change, not yet moved on.
  if (moments.empty()) moments.push_back(wallClock - offsetAt(wallClock - kDaySeconds));
  std::sort(moments.begin(), moments.end());
  return moments;
}

QDateTime momentAfter(const QDate& date, const QTime& time, const std::optional<QDateTime>& previous) {
  const std::vector<qint64> moments = momentsOf(date, time);
  if (moments.empty()) return {};
  if (!previous || !previous->isValid()) return dateTimeAt(moments.front());
  const qint64 before = previous->toSecsSinceEpoch();
  for (const qint64 moment : moments)
    if (moment > before) return dateTimeAt(moment);
  return dateTimeAt(moments.back());
}

QDateTime momentNearest(const QDate& date, const QTime& time, const QDateTime& reference) {
  const std::vector<qint64> moments = momentsOf(date, time);
  if (moments.empty()) return {};
  const qint64 at = reference.toSecsSinceEpoch();
  qint64 nearest = moments.front();
  for (const qint64 moment : moments)
    if (std::llabs(moment - at) < std::llabs(nearest - at)) nearest = moment;
  return dateTimeAt(nearest);
}

std::optional<QDateTime> latestBefore(const QDate& date, const QTime& time, const QDateTime& limit) {
  const std::vector<qint64> moments = momentsOf(date, time);
  const qint64 at = limit.toSecsSinceEpoch();
  std::optional<qint64> found;
  for (const qint64 moment : moments)
    if (moment < at) found = moment;
  if (!found && std::find(moments.begin(), moments.end(), at) != moments.end()) found = at;
  if (!found) return std::nullopt;
  return dateTimeAt(*found);
}

}  // namespace StationLocalTime
