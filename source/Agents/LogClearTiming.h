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

// The first moment after `afterSeconds`, up to and including `untilSeconds`, of a logger that
// writes a record every `intervalSeconds` from `anchorSeconds` on (and did before it); none in
// that span, or for an interval of 0 or less.
std::optional<qint64> firstMomentOfSeries(qint64 afterSeconds, qint64 untilSeconds, qint64 anchorSeconds,
                                          qint64 intervalSeconds);

// After a logging moment, the wait before the memory is listed again: the record is written.
inline constexpr qint64 kRecordWrittenSeconds = 5;
// Listings of one download after which a clear that always meets a record is given up for this
// download (the memory is kept; nothing is lost).
inline constexpr int kMostListingsBeforeAClear = 3;

// What a driver does once a complete listing is stored and the station may be cleared.
struct ClearPlan {
  enum class Step {
    Clear,       // no record falls due before the clear ends
    ListAgain,   // after `waitSeconds`, once the record due at `dueWallSeconds` is written
    KeepMemory,  // the download's listings always met a record: no clear this time
  };
  Step step = Step::Clear;
  qint64 dueWallSeconds = 0;
  qint64 waitSeconds = 0;
};

// The plan for a clear sent now, the station's clock reading `stationNowWallSeconds` and having
// read `listingAskedWallSeconds` when the listing was asked for (both to the second, so a second
// before the listing counts too), a clear lasting up to `clearSpanSeconds`, after the download's
// `listingsSoFar`-th listing.
ClearPlan planClear(qint64 listingAskedWallSeconds, qint64 stationNowWallSeconds, qint64 intervalMinutes,
                    qint64 clearSpanSeconds, int listingsSoFar);
// The same for a logger whose moments are a series (firstMomentOfSeries()) on the clock the two
// times are read on.
ClearPlan planClearOfSeries(qint64 listingAskedSeconds, qint64 stationNowSeconds, qint64 anchorSeconds,
                            qint64 intervalSeconds, qint64 clearSpanSeconds, int listingsSoFar);

}  // namespace LogClearTiming
