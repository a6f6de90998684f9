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
//
// A moment found is given as a date-time at the zone's offset then (its wall clock and its
// instant, as a local time shows them), so that using it later looks nothing up again. The
// zone's offsets come from a cache of the hours asked about, kept per thread while the local-time
// stamp of the framework stays the same (the same second, the same TZ): a download converts
// thousands of stamps a second, and each conversion of a local time made the C library look at
// the zone's file again, while a change of the system's zone still counts within a second.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <optional>
#include <vector>

namespace StationLocalTime {

// The computer's zone's offset from UTC in seconds at `moment` (seconds since 1970).
int offsetAt(qint64 moment);

// `moment` (seconds since 1970) at the computer's zone's offset then.
QDateTime dateTimeAt(qint64 moment);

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
