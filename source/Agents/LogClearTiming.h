#pragma once
// When a station may be told to clear its memory without losing a record it logs meanwhile.
//
// A logger writes a record at whole minutes of its own clock, at every minute whose count since
// its midnight is a multiple of its interval (an interval that does not divide a day leaves any
// whole minute possible), or on a series of its own (a meter that logs every n seconds from its
// first record). A clear erases whatever the memory holds when it ends, the records logged while
// it runs included.
//
// A listing of the whole memory can take longer than the interval, so a record always falls due
// while it runs, and the listing's start says nothing about what the memory holds at its end. A
// clear is therefore timed from a proof, taken after the listing, that the memory holds nothing
// the listing did not: a fresh count of the memory equal to the records listed (or, for a meter
// without a count, the newest record listed being the last one due). The clear goes out when no
// record falls due from the moment that proof was asked for until the longest clear would have
// ended. Otherwise the memory is listed again (what is stored already is not stored twice), that
// listing started so that it ends just after a logging moment, with the whole stretch to the
// next moment free for the count and the clear.
//
// A full memory logs nothing, so nothing can go with it: once the listings hold as many records
// as the memory can, it is cleared at once. A logger that lists its newest n records (the
// CC-3000) is listed again only for the records a count shows beyond the listing, which takes
// a moment and leaves the whole interval for the count and the clear. A logger without that, whose
// listing holds only what its memory held when the listing began, never shows a memory that is
// the listing once a listing takes longer than its interval: keeping the memory only postpones
// the loss, so when its room would last less than kShortestKeptRoomSeconds the memory is cleared
// after the download's last listing and its count, losing at most what it logged during that
// listing.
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
// Listings of the newest records (the logger's tail) of one download before the memory is kept.
inline constexpr int kMostTailListings = 5;
// A tail listing asks for this many records more than the count showed: records the logger logs
// between the count and the listing push the oldest unlisted one out of the tail otherwise.
inline constexpr qint64 kTailSlackRecords = 2;
// The time a count and a tail listing take together, for the wait that lets them end after a
// logging moment.
inline constexpr qint64 kTailListingSeconds = 2;
// A memory is kept only while its room lasts at least this long (the next start may be days
// away); otherwise the download's last listing is followed by a clear.
inline constexpr qint64 kShortestKeptRoomSeconds = 2 * 24 * 3600;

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
  // The record of `dueWallSeconds` is yet to be logged (a listing to follow one already logged
  // waits for no record).
  bool recordAwaited = false;
  // ListAgain for a logger that lists its newest records: only the newest `tailRecords`, now
  // (0: the whole memory, after `waitSeconds`).
  qint64 tailRecords = 0;
  // A Clear of a memory that may hold records no listing held: its room would not last
  // (kShortestKeptRoomSeconds), and keeping it would lose more once it is full.
  bool forced = false;
  // A Clear of a full memory (it logs nothing meanwhile).
  bool memoryFull = false;
};

// The moments of a logger of `intervalMinutes` as a series (firstMomentOfSeries()): multiples of
// the interval since midnight, or every whole minute for an interval that does not divide a day
// or is unknown (0 or less).
struct LoggingSeries {
  qint64 anchorSeconds = 0;
  qint64 intervalSeconds = 60;
};
LoggingSeries seriesOfInterval(qint64 intervalMinutes);

// The time a driver gives the count (or the clock reading) that follows a listing, and the clear
// after it, beyond the clear's own span.
inline constexpr qint64 kProofSeconds = 5;

// What a driver knows once a complete listing is stored.
struct ClearCheck {
  // A fresh count of the memory, asked for after the listing ended, equals the records listed
  // (for a logger without a count: the newest record listed is the last one due).
  bool memoryIsTheListing = false;
  // The station's clock when that count was asked for, and now (both to the second).
  qint64 countAskedSeconds = 0;
  qint64 stationNowSeconds = 0;
  LoggingSeries series;
  qint64 clearSpanSeconds = 20;
  // How long the listing took: the next one takes as long (a record or two more).
  qint64 listingSeconds = 0;
  // The listings of this download so far, this one included (tail listings not counted).
  int listingsSoFar = 1;
  // The records (lines) of the memory its listings of this download hold, from its oldest on,
  // the records a fresh count shows (for a meter without a count: the records listed), and the
  // most the memory holds (0 when not known).
  qint64 listedRecords = 0;
  qint64 countedRecords = 0;
  qint64 capacity = 0;
  // The logger lists its newest n records on request; the tail listings of this download so far.
  bool listsTail = false;
  int tailListingsSoFar = 0;
};

// The memory holds as many records as it can: it logs nothing until it is cleared.
bool memoryIsFull(const ClearCheck& check);
// The memory's room (its capacity less the records counted) would last less than
// kShortestKeptRoomSeconds at its logging interval.
bool roomRunsOut(const ClearCheck& check);

// Clear a full memory; clear when the memory is the listing and no record falls due from the
// count until the clear ends; list the tail when the count shows records beyond the listing and
// the logger lists its tail (ListAgain with `tailRecords`); otherwise list again after
// `waitSeconds`, so that the listing ends kRecordWrittenSeconds and a little after the logger's
// record of `dueWallSeconds`, which that listing holds (a moment to come when `recordAwaited`);
// after the download's last listing keep the memory, or clear it (`forced`) when its room runs
// out.
ClearPlan planClear(const ClearCheck& check);

// For a station whose listing is asked for from a position, so that a listing repeated holds
// only what is new and takes a moment (the Davis console's download after a page): the plan for
// a clear sent now, the station's clock reading `stationNowWallSeconds` and having read
// `listingAskedWallSeconds` when the listing was asked for (both to the second, so a second
// before the listing counts too), a clear lasting up to `clearSpanSeconds`, after the download's
// `listingsSoFar`-th listing: no record may fall due from the listing's start until the clear ends.
ClearPlan planClear(qint64 listingAskedWallSeconds, qint64 stationNowWallSeconds, qint64 intervalMinutes,
                    qint64 clearSpanSeconds, int listingsSoFar);

}  // namespace LogClearTiming
