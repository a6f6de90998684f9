#pragma once
// Date arithmetic, calendar tests and date texts. The calendar is the Gregorian calendar in the
// process's local time zone; results are local times. "Now" is always Clock::now(), so tests and
// the heartbeat see one clock.
//
// Week numbers are ISO 8601 weeks (weeks start on Monday; week 1 holds the year's first Thursday),
// so they do not change with the user's locale, and a week running over New Year keeps one number.
//
// An invalid QDateTime gives an invalid QDateTime from the arithmetic, false from the tests and 0
// from the components and differences. Arithmetic whose result lies beyond the years a QDateTime
// holds (about 292 million years either side of 1970) gives an invalid QDateTime too, whatever the
// count, never a wrapped-around date or the receiver.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QtGlobal>
#include <string>

// The calendar difference between two dates, largest units first: whole years, then months,
// weeks, days, hours, minutes and seconds of what remains. All fields are negative when the
// receiver is the earlier date. A difference has no weekday: weekday and weekdayOrdinal are 0.
struct QVDateComponents {
  qint64 year = 0;
  qint64 month = 0;
  qint64 day = 0;
  qint64 hour = 0;
  qint64 minute = 0;
  qint64 second = 0;
  qint64 week = 0;
  qint64 weekday = 0;
  qint64 weekdayOrdinal = 0;
  friend bool operator==(const QVDateComponents&, const QVDateComponents&) = default;
};

// What the texts of local times depend on besides the instant: the time zone. Two stamps compare
// equal only while the TZ variable holds the same value and within one second of the monotonic
// clock (so that a change of the system's zone, which no variable shows, is seen within a second).
// A text made from a local time may be reused as long as localTimeStamp() answers an equal stamp.
struct QVLocalTimeStamp {
  qint64 second = -1;
  bool zoneSet = false;
  std::string zone;
  friend bool operator==(const QVLocalTimeStamp&, const QVLocalTimeStamp&) = default;
};

// A local day as two instants in milliseconds since 1970: its midnight (included) and the next.
struct QVLocalDayBounds {
  qint64 startMSecs = 0;
  qint64 endMSecs = 0;
  bool contains(qint64 msecs) const { return msecs >= startMSecs && msecs < endMSecs; }
};

namespace QVDate {

inline constexpr qint64 kSecondsPerMinute = 60;
inline constexpr qint64 kSecondsPerHour = 3600;
inline constexpr qint64 kSecondsPerDay = 86400;
inline constexpr qint64 kSecondsPerWeek = 604800;

// Now plus or minus whole units of plain seconds (no calendar: a day is 86400 seconds).
QDateTime dateWithDaysFromNow(quint64 days);
QDateTime dateWithDaysBeforeNow(quint64 days);
QDateTime dateWithHoursFromNow(quint64 hours);
QDateTime dateWithHoursBeforeNow(quint64 hours);
QDateTime dateWithMinutesFromNow(quint64 minutes);
QDateTime dateWithMinutesBeforeNow(quint64 minutes);
QDateTime dateTomorrow();
QDateTime dateYesterday();

// Calendar tests.
bool isEqualToDateIgnoringTime(const QDateTime& date, const QDateTime& other);
bool isSameDayAsDate(const QDateTime& date, const QDateTime& other);
bool isToday(const QDateTime& date);
bool isTomorrow(const QDateTime& date);
bool isYesterday(const QDateTime& date);
// Equal week numbers and less than a week apart.
bool isSameWeekAsDate(const QDateTime& date, const QDateTime& other);
bool isThisWeek(const QDateTime& date);
bool isNextWeek(const QDateTime& date);
bool isLastWeek(const QDateTime& date);
bool isSameMonthAndYearAsDate(const QDateTime& date, const QDateTime& other);
bool isSameYearAsDate(const QDateTime& date, const QDateTime& other);
bool isThisYear(const QDateTime& date);
bool isNextYear(const QDateTime& date);
bool isLastYear(const QDateTime& date);
// Both are true for equal dates.
bool isEarlierThanDate(const QDateTime& date, const QDateTime& other);
bool isLaterThanDate(const QDateTime& date, const QDateTime& other);

// Calendar arithmetic: adding days or months keeps the wall-clock time across a daylight-saving
// change (a wall-clock time that the change skips moves forward by the gap); months clip the day
// to the month's length. Hours, minutes and seconds are elapsed time.
QDateTime dateByAddingDays(const QDateTime& date, qint64 days);
QDateTime dateBySubtractingDays(const QDateTime& date, qint64 days);
QDateTime dateByAddingMonths(const QDateTime& date, qint64 months);
QDateTime dateBySubtractingMonths(const QDateTime& date, qint64 months);
QDateTime dateByAddingHours(const QDateTime& date, qint64 hours);
QDateTime dateBySubtractingHours(const QDateTime& date, qint64 hours);
QDateTime dateByAddingMinutes(const QDateTime& date, qint64 minutes);
QDateTime dateBySubtractingMinutes(const QDateTime& date, qint64 minutes);
QDateTime dateByAddingSeconds(const QDateTime& date, qint64 seconds);
QDateTime dateBySubtractingSeconds(const QDateTime& date, qint64 seconds);
QDateTime dateAtStartOfDay(const QDateTime& date);
QDateTime dateAtStartOfMonth(const QDateTime& date);
QDateTime dateAtStartOfYear(const QDateTime& date);

// From `from` to `date`.
QVDateComponents componentsWithOffsetFromDate(const QDateTime& date, const QDateTime& from);

// Differences in whole units, truncated toward zero.
qint64 minutesAfterDate(const QDateTime& date, const QDateTime& other);
qint64 minutesBeforeDate(const QDateTime& date, const QDateTime& other);
qint64 hoursAfterDate(const QDateTime& date, const QDateTime& other);
qint64 hoursBeforeDate(const QDateTime& date, const QDateTime& other);
qint64 daysAfterDate(const QDateTime& date, const QDateTime& other);
qint64 daysBeforeDate(const QDateTime& date, const QDateTime& other);

// Components in the calendar.
int hour(const QDateTime& date);
int minute(const QDateTime& date);
int seconds(const QDateTime& date);
int day(const QDateTime& date);
int month(const QDateTime& date);
int week(const QDateTime& date);
// 1 = Sunday to 7 = Saturday.
int weekday(const QDateTime& date);
// Which occurrence of its weekday in the month the day is (the 15th is the third of its weekday).
int nthWeekday(const QDateTime& date);
int year(const QDateTime& date);
// The hour of now plus 30 minutes.
int nearestHour();

// Texts in the default locale (QLocale()).
QString localizedDate(const QDateTime& date);
// The medium time style: hours, minutes and seconds ("9:05:30 AM" in the United States).
QString localizedTime(const QDateTime& date);
QString localizedDescription(const QDateTime& date);
// "2013-03-30 09:05:30 +0100": local time with its offset from UTC. Recent texts are
// remembered (per thread, under the stamp below), as pages of readings format the same few
// times again and again.
QString localizedFullDescription(const QDateTime& date);
// Now's stamp; cheap (no look-up of the zone itself).
QVLocalTimeStamp localTimeStamp();

// The instant of `date` in milliseconds since 1970, as toMSecsSinceEpoch() answers it. Qt finds
// the instant of a local time with mktime(), which looks the zone up at every call; the answer for
// the local second last asked for is kept (per thread, under the stamp above), as the readings of
// one record share their time.
qint64 msecsSinceEpoch(const QDateTime& date);

// The local day holding an instant: from its midnight (included) to the next one (excluded), in
// milliseconds since 1970, so that "the same day" is two comparisons of numbers. The bounds last
// found are kept (per thread) while the instants asked for lie inside them and the stamp above
// stays equal, so a new day or a change of the zone finds new ones.
QVLocalDayBounds localDayBounds(qint64 msecsSinceEpoch);
// "1st", "2nd", "3rd", "4th", "11th" ... "31st".
QString dayAsString(const QDateTime& date);

// The locale's time format with seconds and without a time zone. Qt offers a short time format
// (no seconds) and a long one (seconds and the zone); the medium style is the long
// format with the zone field and the separators around it taken out.
QString mediumTimeFormat(const QLocale& locale);

}  // namespace QVDate
