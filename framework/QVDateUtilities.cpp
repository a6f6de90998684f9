#include "QVDateUtilities.h"

#include "Clock.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace {

QDateTime local(const QDateTime& date) {
  return date.toLocalTime();
}

QDate localDay(const QDateTime& date) {
  return date.isValid() ? date.toLocalTime().date() : QDate();
}

// Qt moves a local date by days or months correctly (keeping the wall-clock time, stepping over
// a daylight-saving gap) only within about a million years of 1970; further out its arithmetic
// overflows and answers an arbitrary date. Beyond that the day is formed directly.
constexpr int kQtCalendarYears = 1'000'000;
constexpr qint64 kSecondsPerDayLocal = 86400;

// The date moved by elapsed seconds; an invalid date when the result lies beyond what a
// QDateTime holds. Qt's own addSecs() folds an overflowing count into a wrong date.
QDateTime movedBySeconds(const QDateTime& date, qint64 seconds) {
  if (!date.isValid()) return QDateTime();
  qint64 deltaMSecs = 0;
  qint64 target = 0;
  if (__builtin_mul_overflow(seconds, qint64(1000), &deltaMSecs) ||
      __builtin_add_overflow(date.toMSecsSinceEpoch(), deltaMSecs, &target))
    return QDateTime();
  const QDateTime result = QDateTime::fromMSecsSinceEpoch(target);
  if (!result.isValid() || result.toMSecsSinceEpoch() != target) return QDateTime();
  return result;
}

// Now moved by count × unit seconds; an invalid date when the count does not fit.
QDateTime nowMovedBy(quint64 count, qint64 unitSeconds, int direction) {
  if (count > quint64(std::numeric_limits<qint64>::max() / unitSeconds)) return QDateTime();
  return movedBySeconds(Clock::now(), direction * qint64(count) * unitSeconds);
}

QDateTime addSeconds(const QDateTime& date, qint64 seconds) {
  return movedBySeconds(date, seconds);
}

// Whole units of `unitSeconds` as elapsed time; an invalid date when the product overflows.
QDateTime addUnits(const QDateTime& date, qint64 count, qint64 unitSeconds) {
  qint64 seconds = 0;
  if (__builtin_mul_overflow(count, unitSeconds, &seconds)) return QDateTime();
  return movedBySeconds(date, seconds);
}

// The local date and time `start` (already local) shows, moved to the calendar day `target`.
QDateTime onDay(const QDateTime& start, const QDate& target) {
  if (!target.isValid()) return QDateTime();
  if (qAbs(target.year()) <= kQtCalendarYears) return start.addDays(start.date().daysTo(target));
  const QDateTime result(target, start.time());
  return result.isValid() && result.date() == target ? result : QDateTime();
}

// Years counted with a year 0 (1 BC), as the proleptic Gregorian calendar has none: the year
// before AD 1 is -1.
qint64 astronomicalYear(const QDate& date) {
  return date.year() < 0 ? qint64(date.year()) + 1 : qint64(date.year());
}

// The day `months` calendar months after the day of `date`, clipped to the month's length; an
// invalid date when its year is beyond the calendar's.
QDate dayMovedByMonths(const QDate& date, qint64 months) {
  qint64 index = 0;
  if (__builtin_add_overflow(astronomicalYear(date) * 12 + (date.month() - 1), months, &index)) return QDate();
  qint64 targetYear = index >= 0 ? index / 12 : (index - 11) / 12;
  const int targetMonth = int(index - targetYear * 12) + 1;
  if (targetYear <= 0) targetYear -= 1;
  if (targetYear > std::numeric_limits<int>::max() || targetYear < std::numeric_limits<int>::min()) return QDate();
  const QDate first(int(targetYear), targetMonth, 1);
  if (!first.isValid()) return QDate();
  return QDate(int(targetYear), targetMonth, std::min(date.day(), first.daysInMonth()));
}

// Calendar months added to a local date; QDateTime::addMonths() counts in int and steps through
// the years one at a time, so it is neither right nor quick for large counts.
QDateTime movedByMonths(const QDateTime& localDate, qint64 months) {
  return onDay(localDate, dayMovedByMonths(localDate.date(), months));
}

qint64 secondsFrom(const QDateTime& from, const QDateTime& to) {
  if (!from.isValid() || !to.isValid()) return 0;
  return from.secsTo(to);
}

// Negating the largest count would overflow; such a count is no date anyway.
qint64 negated(qint64 count) {
  return count == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -count;
}

// The full descriptions this thread made lately. A page of readings formats the same few times
// again and again (a property's time and its extremes stay put between readings), and each
// conversion of a local time costs Qt a call of mktime(), which looks at the time zone (a stat of
// /etc/localtime when TZ is unset). The texts are kept while the local-time stamp stays equal.
//
// A text is found by a key that costs no conversion: a local time by its wall-clock second and
// whether it is daylight-saving time (all that a local QDateTime holds, so all its conversion
// depends on), any other time by its instant.
struct DescriptionKey {
  enum Kind : quint8 { None, Instant, LocalStandard, LocalDaylight };
  qint64 second = 0;
  Kind kind = None;
  friend bool operator==(const DescriptionKey&, const DescriptionKey&) = default;
};

// Whole seconds rounded down (a time before 1970 with milliseconds belongs to the second before).
qint64 floorSeconds(qint64 msecs) {
  return msecs >= 0 ? msecs / 1000 : -((-(msecs + 1)) / 1000) - 1;
}

DescriptionKey descriptionKey(const QDateTime& date) {
  if (date.timeSpec() == Qt::LocalTime) {
    const QDate day = date.date();
    // Far-off years are rare and kept by Qt in another form; they are not cached.
    if (day.year() < 1 || day.year() > 9999) return {};
    const qint64 second = day.toJulianDay() * kSecondsPerDayLocal + date.time().msecsSinceStartOfDay() / 1000;
    return {second, date.isDaylightTime() ? DescriptionKey::LocalDaylight : DescriptionKey::LocalStandard};
  }
  return {floorSeconds(date.toMSecsSinceEpoch()), DescriptionKey::Instant};
}

// The local wall-clock second and kind of an instant as the C library converts it; none when it
// cannot.
DescriptionKey localKeyOf(qint64 secondsSinceEpoch) {
  const time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  tm parts{};
  if (!localtime_r(&seconds, &parts) || parts.tm_isdst < 0) return {};
  const QDate day(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  if (!day.isValid() || day.year() < 1 || day.year() > 9999) return {};
  return {day.toJulianDay() * kSecondsPerDayLocal + parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec,
          parts.tm_isdst > 0 ? DescriptionKey::LocalDaylight : DescriptionKey::LocalStandard};
}

class FullDescriptionCache {
 public:
  // The cached text of `key`, or null.
  const QString* find(const DescriptionKey& key) {
    refresh();
    if (key.kind == DescriptionKey::None) return nullptr;
    const Slot& slot = slots_[slotOf(key)];
    return slot.key == key ? &slot.text : nullptr;
  }
  void store(const DescriptionKey& key, const QString& text) {
    if (key.kind == DescriptionKey::None) return;
    Slot& slot = slots_[slotOf(key)];
    slot.key = key;
    slot.text = text;
  }

 private:
  static constexpr int kSlots = 64;
  struct Slot {
    DescriptionKey key;
    QString text;
  };

  static int slotOf(const DescriptionKey& key) { return int((quint64(key.second) * 4 + key.kind) % kSlots); }

  void refresh() {
    QVLocalTimeStamp stamp = QVDate::localTimeStamp();
    if (stamp == stamp_) return;
    for (Slot& slot : slots_) slot.key = {};
    stamp_ = std::move(stamp);
  }

  Slot slots_[kSlots];
  QVLocalTimeStamp stamp_;
};

// The instant of the local second last converted on this thread.
struct InstantCache {
  DescriptionKey key;
  qint64 epochMinusWall = 0;  // the instant minus the wall-clock time, in milliseconds
  QVLocalTimeStamp stamp;
};

// The local days last found on this thread: two, since a download asks alternately about its
// record's day and about today.
struct DayBoundsCache {
  struct Slot {
    bool known = false;
    QVLocalDayBounds bounds;
    QVLocalTimeStamp stamp;
  };
  Slot days[2];  // the more recent first
};

bool isRemovableAroundZone(QChar c) {
  return c.isSpace() || c == u',' || c == u'(' || c == u')' || c == u'[' || c == u']';
}

}  // namespace

namespace QVDate {

QDateTime dateWithDaysFromNow(quint64 days) {
  return nowMovedBy(days, kSecondsPerDay, 1);
}
QDateTime dateWithDaysBeforeNow(quint64 days) {
  return nowMovedBy(days, kSecondsPerDay, -1);
}
QDateTime dateWithHoursFromNow(quint64 hours) {
  return nowMovedBy(hours, kSecondsPerHour, 1);
}
QDateTime dateWithHoursBeforeNow(quint64 hours) {
  return nowMovedBy(hours, kSecondsPerHour, -1);
}
QDateTime dateWithMinutesFromNow(quint64 minutes) {
  return nowMovedBy(minutes, kSecondsPerMinute, 1);
}
QDateTime dateWithMinutesBeforeNow(quint64 minutes) {
  return nowMovedBy(minutes, kSecondsPerMinute, -1);
}
QDateTime dateTomorrow() {
  return dateWithDaysFromNow(1);
}
QDateTime dateYesterday() {
  return dateWithDaysBeforeNow(1);
}

bool isEqualToDateIgnoringTime(const QDateTime& date, const QDateTime& other) {
  return date.isValid() && other.isValid() && localDay(date) == localDay(other);
}

bool isSameDayAsDate(const QDateTime& date, const QDateTime& other) {
  return isEqualToDateIgnoringTime(date, other);
}
bool isToday(const QDateTime& date) {
  return isEqualToDateIgnoringTime(date, Clock::now());
}
bool isTomorrow(const QDateTime& date) {
  return isEqualToDateIgnoringTime(date, dateTomorrow());
}
bool isYesterday(const QDateTime& date) {
  return isEqualToDateIgnoringTime(date, dateYesterday());
}

bool isSameWeekAsDate(const QDateTime& date, const QDateTime& other) {
  if (!date.isValid() || !other.isValid()) return false;
  // The same week number recurs every year; only dates less than a week apart share a week.
  return week(date) == week(other) && qAbs(date.secsTo(other)) < kSecondsPerWeek;
}

bool isThisWeek(const QDateTime& date) {
  return isSameWeekAsDate(date, Clock::now());
}
bool isNextWeek(const QDateTime& date) {
  return isSameWeekAsDate(date, Clock::now().addSecs(kSecondsPerWeek));
}
bool isLastWeek(const QDateTime& date) {
  return isSameWeekAsDate(date, Clock::now().addSecs(-kSecondsPerWeek));
}

bool isSameMonthAndYearAsDate(const QDateTime& date, const QDateTime& other) {
  if (!date.isValid() || !other.isValid()) return false;
  const QDate a = localDay(date);
  const QDate b = localDay(other);
  return a.year() == b.year() && a.month() == b.month();
}

bool isSameYearAsDate(const QDateTime& date, const QDateTime& other) {
  return date.isValid() && other.isValid() && localDay(date).year() == localDay(other).year();
}

bool isThisYear(const QDateTime& date) {
  return isSameYearAsDate(date, Clock::now());
}
bool isNextYear(const QDateTime& date) {
  return date.isValid() && year(date) == year(Clock::now()) + 1;
}
bool isLastYear(const QDateTime& date) {
  return date.isValid() && year(date) == year(Clock::now()) - 1;
}

bool isEarlierThanDate(const QDateTime& date, const QDateTime& other) {
  return date.isValid() && other.isValid() && date <= other;
}

bool isLaterThanDate(const QDateTime& date, const QDateTime& other) {
  return date.isValid() && other.isValid() && date >= other;
}

QDateTime dateByAddingDays(const QDateTime& date, qint64 days) {
  if (!date.isValid()) return QDateTime();
  const QDateTime start = local(date);
  return onDay(start, start.date().addDays(days));
}

QDateTime dateBySubtractingDays(const QDateTime& date, qint64 days) {
  return dateByAddingDays(date, negated(days));
}

QDateTime dateByAddingMonths(const QDateTime& date, qint64 months) {
  if (!date.isValid()) return QDateTime();
  return movedByMonths(local(date), months);
}

QDateTime dateBySubtractingMonths(const QDateTime& date, qint64 months) {
  return dateByAddingMonths(date, negated(months));
}

QDateTime dateByAddingHours(const QDateTime& date, qint64 hours) {
  return addUnits(date, hours, kSecondsPerHour);
}

QDateTime dateBySubtractingHours(const QDateTime& date, qint64 hours) {
  return dateByAddingHours(date, negated(hours));
}

QDateTime dateByAddingMinutes(const QDateTime& date, qint64 minutes) {
  return addUnits(date, minutes, kSecondsPerMinute);
}

QDateTime dateBySubtractingMinutes(const QDateTime& date, qint64 minutes) {
  return dateByAddingMinutes(date, negated(minutes));
}

QDateTime dateByAddingSeconds(const QDateTime& date, qint64 seconds) {
  return addSeconds(date, seconds);
}

QDateTime dateBySubtractingSeconds(const QDateTime& date, qint64 seconds) {
  return addSeconds(date, negated(seconds));
}

QDateTime dateAtStartOfDay(const QDateTime& date) {
  if (!date.isValid()) return QDateTime();
  return localDay(date).startOfDay();
}

QDateTime dateAtStartOfMonth(const QDateTime& date) {
  if (!date.isValid()) return QDateTime();
  const QDate day = localDay(date);
  return QDate(day.year(), day.month(), 1).startOfDay();
}

QDateTime dateAtStartOfYear(const QDateTime& date) {
  if (!date.isValid()) return QDateTime();
  return QDate(localDay(date).year(), 1, 1).startOfDay();
}

QVDateComponents componentsWithOffsetFromDate(const QDateTime& date, const QDateTime& from) {
  QVDateComponents result;
  if (!date.isValid() || !from.isValid()) return result;
  QDateTime start = local(from);
  QDateTime end = local(date);
  const bool backwards = end < start;
  if (backwards) std::swap(start, end);

  // Whole months counted from the start each time, so that a clipped day (31 January plus one
  // month is 28 February) does not shorten the months after it. The month count of the two
  // calendar dates overshoots by at most one month, and the day count by at most one day.
  qint64 months = (astronomicalYear(end.date()) - astronomicalYear(start.date())) * 12 +
                  (end.date().month() - start.date().month());
  QDateTime cursor = movedByMonths(start, months);
  if (months > 0 && (!cursor.isValid() || cursor > end)) cursor = movedByMonths(start, --months);
  if (!cursor.isValid()) return result;
  qint64 days = cursor.date().daysTo(end.date());
  QDateTime next = onDay(cursor, cursor.date().addDays(days));
  if (days > 0 && (!next.isValid() || next > end)) next = onDay(cursor, cursor.date().addDays(--days));
  if (!next.isValid()) return result;
  cursor = next;
  qint64 remaining = cursor.secsTo(end);

  result.year = months / 12;
  result.month = months % 12;
  result.week = days / 7;
  result.day = days % 7;
  result.hour = remaining / kSecondsPerHour;
  remaining %= kSecondsPerHour;
  result.minute = remaining / kSecondsPerMinute;
  result.second = remaining % kSecondsPerMinute;
  if (backwards) {
    for (qint64* field :
         {&result.year, &result.month, &result.week, &result.day, &result.hour, &result.minute, &result.second})
      *field = -*field;
  }
  return result;
}

qint64 minutesAfterDate(const QDateTime& date, const QDateTime& other) {
  return secondsFrom(other, date) / kSecondsPerMinute;
}
qint64 minutesBeforeDate(const QDateTime& date, const QDateTime& other) {
  return secondsFrom(date, other) / kSecondsPerMinute;
}
qint64 hoursAfterDate(const QDateTime& date, const QDateTime& other) {
  return secondsFrom(other, date) / kSecondsPerHour;
}
qint64 hoursBeforeDate(const QDateTime& date, const QDateTime& other) {
  return secondsFrom(date, other) / kSecondsPerHour;
}
qint64 daysAfterDate(const QDateTime& date, const QDateTime& other) {
  return secondsFrom(other, date) / kSecondsPerDay;
}
qint64 daysBeforeDate(const QDateTime& date, const QDateTime& other) {
  return secondsFrom(date, other) / kSecondsPerDay;
}

int hour(const QDateTime& date) {
  return date.isValid() ? local(date).time().hour() : 0;
}
int minute(const QDateTime& date) {
  return date.isValid() ? local(date).time().minute() : 0;
}
int seconds(const QDateTime& date) {
  return date.isValid() ? local(date).time().second() : 0;
}
int day(const QDateTime& date) {
  return date.isValid() ? localDay(date).day() : 0;
}
int month(const QDateTime& date) {
  return date.isValid() ? localDay(date).month() : 0;
}
int week(const QDateTime& date) {
  return date.isValid() ? localDay(date).weekNumber() : 0;
}
// QDate counts Monday as 1 and Sunday as 7.
int weekday(const QDateTime& date) {
  return date.isValid() ? localDay(date).dayOfWeek() % 7 + 1 : 0;
}
int nthWeekday(const QDateTime& date) {
  return date.isValid() ? (localDay(date).day() - 1) / 7 + 1 : 0;
}
int year(const QDateTime& date) {
  return date.isValid() ? localDay(date).year() : 0;
}
int nearestHour() {
  return hour(Clock::now().addSecs(30 * kSecondsPerMinute));
}

QString localizedDate(const QDateTime& date) {
  if (!date.isValid()) return QString();
  return QLocale().toString(localDay(date), QLocale::ShortFormat);
}

QString localizedTime(const QDateTime& date) {
  if (!date.isValid()) return QString();
  const QLocale locale;
  return locale.toString(local(date).time(), mediumTimeFormat(locale));
}

QString localizedDescription(const QDateTime& date) {
  if (!date.isValid()) return QString();
  return QLocale().toString(local(date), QLocale::ShortFormat);
}

QVLocalTimeStamp localTimeStamp() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  QVLocalTimeStamp stamp;
  stamp.second = now.tv_sec;
  // Read as the C library reads it when it converts a time.
  if (const char* zone = std::getenv("TZ")) {
    stamp.zoneSet = true;
    stamp.zone = zone;
  }
  return stamp;
}

qint64 msecsSinceEpoch(const QDateTime& date) {
  if (date.timeSpec() != Qt::LocalTime || !date.isValid()) return date.toMSecsSinceEpoch();
  const DescriptionKey key = descriptionKey(date);
  if (key.kind == DescriptionKey::None) return date.toMSecsSinceEpoch();
  const qint64 wall = key.second * 1000 + date.time().msec();
  thread_local InstantCache cache;
  QVLocalTimeStamp stamp = localTimeStamp();
  if (cache.key == key && cache.stamp == stamp) return wall + cache.epochMinusWall;
  // Another second of the same kind (standard or daylight time), such as the next record of a
  // download: the offset found last holds when the C library, asked for the wall clock of the
  // instant it gives, answers this very second and kind. That question costs no look-up of the
  // zone's file (as Qt's own conversion does, twice).
  if (cache.key.kind == key.kind && cache.stamp == stamp) {
    const qint64 candidate = wall + cache.epochMinusWall;
    if (localKeyOf(floorSeconds(candidate)) == key) {
      cache.key = key;
      return candidate;
    }
  }
  const qint64 instant = date.toMSecsSinceEpoch();
  cache.key = key;
  cache.epochMinusWall = instant - wall;
  cache.stamp = std::move(stamp);
  return instant;
}

QVLocalDayBounds localDayBounds(qint64 msecsSinceEpoch) {
  thread_local DayBoundsCache cache;
  QVLocalTimeStamp stamp = localTimeStamp();
  for (int i = 0; i < 2; ++i) {
    DayBoundsCache::Slot& slot = cache.days[i];
    if (!slot.known || !slot.bounds.contains(msecsSinceEpoch) || !(slot.stamp == stamp)) continue;
    if (i > 0) std::swap(cache.days[0], cache.days[1]);
    return cache.days[0].bounds;
  }
  const QDate day = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).date();
  QVLocalDayBounds bounds{day.startOfDay().toMSecsSinceEpoch(), day.addDays(1).startOfDay().toMSecsSinceEpoch()};
  // Far outside the years Qt converts, a day is whatever holds the instant.
  if (!bounds.contains(msecsSinceEpoch)) {
    const qint64 start = msecsSinceEpoch - ((msecsSinceEpoch % 86400000 + 86400000) % 86400000);
    bounds = {start, start + 86400000};
  }
  cache.days[1] = std::move(cache.days[0]);
  cache.days[0] = {true, bounds, std::move(stamp)};
  return bounds;
}

QString localizedFullDescription(const QDateTime& date) {
  if (!date.isValid()) return QString();
  thread_local FullDescriptionCache cache;
  const DescriptionKey key = descriptionKey(date);
  if (const QString* text = cache.find(key)) return *text;
  const QDateTime when = local(date);
  const int offsetMinutes = when.offsetFromUtc() / 60;
  const int magnitude = qAbs(offsetMinutes);
  const QString text = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offsetMinutes < 0 ? u'-' : u'+') +
                       QStringLiteral("%1%2")
                           .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                           .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
  cache.store(key, text);
  return text;
}

QString dayAsString(const QDateTime& date) {
  const int number = day(date);
  const QString digits = QString::number(number);
  if (digits.size() == 2 && digits.front() == u'1') return digits + QStringLiteral("th");
  switch (number % 10) {
    case 1:
      return digits + QStringLiteral("st");
    case 2:
      return digits + QStringLiteral("nd");
    case 3:
      return digits + QStringLiteral("rd");
    default:
      return digits + QStringLiteral("th");
  }
}

QString mediumTimeFormat(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted || c != u't') continue;
    qsizetype start = i;
    qsizetype end = i;
    while (end < format.size() && format.at(end) == u't') ++end;
    while (start > 0 && isRemovableAroundZone(format.at(start - 1))) --start;
    while (end < format.size() && isRemovableAroundZone(format.at(end))) ++end;
    // A zone between two fields leaves one blank between them.
    const bool between = start > 0 && end < format.size();
    format.replace(start, end - start, between ? QStringLiteral(" ") : QString());
    i = start - 1 + (between ? 1 : 0);
  }
  return format;
}

}  // namespace QVDate
