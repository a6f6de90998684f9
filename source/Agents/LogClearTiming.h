#pragma once
// When a station may be told to clear its memory without losing a record it logs meanwhile.
//
// A logger writes a record at whole minutes of its own clock, at every minute whose count since
// its midnight is a multiple of its interval (an interval that does not divide a day leaves any
// whole minute possible). A clear erases whatever the memory holds when it ends, the records
// logged while it runs included, and so does the clear of a memory listed a while ago: a clear
// may go out only when no record falls due from the start of the listing it follows until the
// longest clear would have ended. Otherwise the driver waits until the record is written, lists
// the memory again (what is stored already is not stored twice) and asks again.
//
// Times here are wall-clock seconds: a clock's reading (date and time of day, no zone) counted as
// if it were UTC, so a station clock and the computer's local clock compare by their faces.

#include <QDateTime>
#include <optional>

namespace LogClearTiming {

// The wall-clock seconds of `moment` as its own zone shows it (a local time: its local face).
qint64 wallSeconds(const QDateTime& moment);

// The first moment after `afterWallSeconds`, up to and including `untilWallSeconds`, at which a
// logger of `intervalMinutes` writes a record; none when it writes none in that span. An unknown
// interval (0 or less) counts as one minute.
std::optional<qint64> firstLoggingMoment(qint64 afterWallSeconds, qint64 untilWallSeconds, qint64 intervalMinutes);

}  // namespace LogClearTiming
