#pragma once
// Texts for a reading's time in table cells and reports. QVDateTransformer names the day
// ("tomorrow", "today at 9:05:30 AM", "yesterday at ...", the weekday for the rest of the last
// week, else the short date); QVDateRelativeTransformer tells how long ago it was ("about a
// minute", "3 hours"). Both read now from Clock::now() and the default locale; they transform one
// way only.

#include <QDateTime>
#include <QString>
#include <optional>

class QVDateTransformer {
 public:
  // nullopt or an invalid date gives "no date".
  QString transformedValue(const std::optional<QDateTime>& date) const;
};

class QVDateRelativeTransformer {
 public:
  // nullopt or an invalid date gives "no date"; a date ahead of now "some point in the future".
  QString transformedValue(const std::optional<QDateTime>& date) const;
};
