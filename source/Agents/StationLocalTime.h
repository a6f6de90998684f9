#pragma once
// The moments a station's wall-clock stamp stands for, for stations whose clock keeps the local
// time of the computer's time zone (RainWise CC-3000 and WS-2000, the Texas Weather Instruments
// consoles). A local time names one moment most of the year, two in the hour repeated when
// summer time ends, and none in the hour skipped when it begins: there it is taken as a clock that
// has not moved on yet, the moment it stands for after the change (02:30 is 03:30 summer time).
//
// Which of two moments a stamp means is told by its neighbours: a record is logged after the one
// before it, so of the two passes of the repeated hour it is the one after the record before (the
// second pass once the stamps have gone back an hour), and a reading taken now is the one nearest
// now. Each moment is checked against the zone's own offset at that moment, so the answer never
// depends on what was converted before.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <optional>
#include <vector>

namespace StationLocalTime {

// Seconds since 1970 of the moments `date` `time` names in the computer's time zone, earliest
// first: one or two; for a time in a skipped hour the one after the change.
std::vector<qint64> momentsOf(const QDate& date, const QTime& time);

// The moment of a record logged after `previous`: the earliest one later than it; when none is
// later (the station's clock set back), the latest; without `previous` the earliest. Invalid for
// an invalid date or time.
QDateTime momentAfter(const QDate& date, const QTime& time, const std::optional<QDateTime>& previous);

// The moment nearest `reference` (a reading the station took just now).
QDateTime momentNearest(const QDate& date, const QTime& time, const QDateTime& reference);

// The latest moment earlier than `limit`, else one equal to it (the station's clock set back onto
// the same minute); none when every moment is later.
std::optional<QDateTime> latestBefore(const QDate& date, const QTime& time, const QDateTime& limit);

}  // namespace StationLocalTime
