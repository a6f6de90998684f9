#include "StationLocalTime.h"

#include <algorithm>
#include <cstdlib>

namespace StationLocalTime {

namespace {

QDateTime local(qint64 moment) { return QDateTime::fromSecsSinceEpoch(moment, Qt::LocalTime); }

}  // namespace

std::vector<qint64> momentsOf(const QDate& date, const QTime& time) {
  std::vector<qint64> moments;
  if (!date.isValid() || !time.isValid()) return moments;
  // The wall clock read as UTC, less each offset the zone has around that day.
  const qint64 wallClock = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
  constexpr qint64 kDaySeconds = 86400;
  for (const qint64 probe : {wallClock - kDaySeconds, wallClock + kDaySeconds}) {
    const int offset = local(probe).offsetFromUtc();
    const qint64 moment = wallClock - offset;
    if (local(moment).offsetFromUtc() == offset && std::find(moments.begin(), moments.end(), moment) == moments.end())
      moments.push_back(moment);
  }
  // In the skipped hour neither offset holds: the clock before the change, not yet moved on.
  if (moments.empty()) moments.push_back(wallClock - local(wallClock - kDaySeconds).offsetFromUtc());
  std::sort(moments.begin(), moments.end());
  return moments;
}

QDateTime momentAfter(const QDate& date, const QTime& time, const std::optional<QDateTime>& previous) {
  const std::vector<qint64> moments = momentsOf(date, time);
  if (moments.empty()) return {};
  if (!previous || !previous->isValid()) return local(moments.front());
  const qint64 before = previous->toSecsSinceEpoch();
  for (const qint64 moment : moments)
    if (moment > before) return local(moment);
  return local(moments.back());
}

QDateTime momentNearest(const QDate& date, const QTime& time, const QDateTime& reference) {
  const std::vector<qint64> moments = momentsOf(date, time);
  if (moments.empty()) return {};
  const qint64 at = reference.toSecsSinceEpoch();
  qint64 nearest = moments.front();
  for (const qint64 moment : moments)
    if (std::llabs(moment - at) < std::llabs(nearest - at)) nearest = moment;
  return local(nearest);
}

std::optional<QDateTime> latestBefore(const QDate& date, const QTime& time, const QDateTime& limit) {
  const std::vector<qint64> moments = momentsOf(date, time);
  const qint64 at = limit.toSecsSinceEpoch();
  std::optional<qint64> found;
  for (const qint64 moment : moments)
    if (moment < at) found = moment;
  if (!found && std::find(moments.begin(), moments.end(), at) != moments.end()) found = at;
  if (!found) return std::nullopt;
  return local(*found);
}

}  // namespace StationLocalTime
