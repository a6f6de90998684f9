#include "QVDateUtilities.h"

#include "Clock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include "QtTestPrinters.h"

#include <functional>
#include <ostream>

void PrintTo(const QVDateComponents& c, std::ostream* os) {
  *os << "{y " << c.year << ", mo " << c.month << ", w " << c.week << ", d " << c.day << ", h " << c.hour << ", mi "
      << c.minute << ", s " << c.second << ", wd " << c.weekday << ", wo " << c.weekdayOrdinal << "}";
}

namespace {

using testing_support::ScopedTimeZone;

// Local wall-clock time in the zone the fixture pins.
QDateTime at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Europe/Berlin: a daylight-saving change on 31 March and 27 October 2013. Now is Wednesday
// 27 March 2013, 15:00.
class DateTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::setFixed(at(2013, 3, 27, 15)); }
  void TearDown() override { Clock::reset(); }

  ScopedTimeZone zone_{"Europe/Berlin"};
};

// ---- Now-relative constructors ----

TEST_F(DateTest, NowRelativeDatesArePlainSeconds) {
  const QDateTime now = Clock::now();
  EXPECT_EQ(now.secsTo(QVDate::dateWithDaysFromNow(1)), 86400);
  EXPECT_EQ(now.secsTo(QVDate::dateWithDaysBeforeNow(2)), -2 * 86400);
  EXPECT_EQ(now.secsTo(QVDate::dateWithHoursFromNow(3)), 3 * 3600);
  EXPECT_EQ(now.secsTo(QVDate::dateWithHoursBeforeNow(1)), -3600);
  EXPECT_EQ(now.secsTo(QVDate::dateWithMinutesFromNow(5)), 300);
  EXPECT_EQ(now.secsTo(QVDate::dateWithMinutesBeforeNow(5)), -300);
  EXPECT_EQ(QVDate::dateTomorrow(), QVDate::dateWithDaysFromNow(1));
  EXPECT_EQ(QVDate::dateYesterday(), QVDate::dateWithDaysBeforeNow(1));
}

TEST_F(DateTest, DaysFromNowAcrossDaylightSavingIsExactly86400Seconds) {
  Clock::setFixed(at(2013, 3, 30, 12));
  EXPECT_EQ(QVDate::dateWithDaysFromNow(1), at(2013, 3, 31, 13));
}

TEST_F(DateTest, CountTooLargeForADateGivesInvalidDate) {
  EXPECT_FALSE(QVDate::dateWithDaysFromNow(std::numeric_limits<quint64>::max()).isValid());
  EXPECT_FALSE(QVDate::dateByAddingHours(Clock::now(), std::numeric_limits<qint64>::max()).isValid());
}

// ---- Counts at their limits ----

struct LimitCase {
  const char* name;
  std::function<QDateTime(const QDateTime&)> apply;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr qint64 kMinCount = std::numeric_limits<qint64>::min();
constexpr qint64 kMaxCount = std::numeric_limits<qint64>::max();

class DateBeyondTheCalendar : public DateTest, public ::testing::WithParamInterface<LimitCase> {};

// Each result lies beyond the roughly 292 million years a date holds: the answer is no date,
// neither the receiver nor a date wrapped around.
TEST_P(DateBeyondTheCalendar, IsInvalid) {
  const QDateTime start = at(2013, 3, 27, 12);
  const QDateTime result = GetParam().apply(start);
  EXPECT_FALSE(result.isValid()) << result.toString(Qt::ISODate).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DateBeyondTheCalendar,
    ::testing::Values(
        LimitCase{"AddMinHours", [](const QDateTime& d) { return QVDate::dateByAddingHours(d, kMinCount); }},
        LimitCase{"AddMaxHours", [](const QDateTime& d) { return QVDate::dateByAddingHours(d, kMaxCount); }},
        LimitCase{"SubtractMinHours", [](const QDateTime& d) { return QVDate::dateBySubtractingHours(d, kMinCount); }},
        LimitCase{"AddMinMinutes", [](const QDateTime& d) { return QVDate::dateByAddingMinutes(d, kMinCount); }},
        LimitCase{"SubtractMinMinutes",
                  [](const QDateTime& d) { return QVDate::dateBySubtractingMinutes(d, kMinCount); }},
        LimitCase{"AddMinSeconds", [](const QDateTime& d) { return QVDate::dateByAddingSeconds(d, kMinCount); }},
        LimitCase{"SubtractMinSeconds",
                  [](const QDateTime& d) { return QVDate::dateBySubtractingSeconds(d, kMinCount); }},
        LimitCase{"AddSecondsPastTheLastYear",
                  [](const QDateTime& d) { return QVDate::dateByAddingSeconds(d, 9'300'000'000'000'000); }},
        LimitCase{"AddMinDays", [](const QDateTime& d) { return QVDate::dateByAddingDays(d, kMinCount); }},
        LimitCase{"SubtractMinDays", [](const QDateTime& d) { return QVDate::dateBySubtractingDays(d, kMinCount); }},
        LimitCase{"AddDaysPastTheLastYear",
                  [](const QDateTime& d) { return QVDate::dateByAddingDays(d, 200'000'000'000); }},
        LimitCase{"AddMinMonths", [](const QDateTime& d) { return QVDate::dateByAddingMonths(d, kMinCount); }},
        LimitCase{"AddMaxMonths", [](const QDateTime& d) { return QVDate::dateByAddingMonths(d, kMaxCount); }},
        LimitCase{"SubtractMinMonths",
                  [](const QDateTime& d) { return QVDate::dateBySubtractingMonths(d, kMinCount); }},
        LimitCase{"AddMonthsPastTheLastYear",
                  [](const QDateTime& d) { return QVDate::dateByAddingMonths(d, 12 * qint64(400'000'000)); }},
        LimitCase{"MinutesBeforeNow",
                  [](const QDateTime&) { return QVDate::dateWithMinutesBeforeNow(quint64(kMaxCount) / 60); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DateTest, LargeCountsWithinTheCalendarGiveTheCalendarsDate) {
  const QDateTime d = at(2013, 3, 27, 12);
  // More months than an int holds, and counts whose arithmetic Qt itself gets wrong.
  EXPECT_EQ(QVDate::dateByAddingMonths(d, 2'400'000'000), at(200'002'013, 3, 27, 12));
  EXPECT_EQ(QVDate::dateBySubtractingMonths(d, 2'400'000'000), at(-199'997'988, 3, 27, 12));
  EXPECT_EQ(QVDate::dateByAddingMonths(d, 100'000'000), at(8'335'346, 7, 27, 12));
  EXPECT_EQ(QVDate::dateByAddingDays(d, 100'000'000'000), QDateTime(QDate(2013, 3, 27).addDays(100'000'000'000), QTime(12, 0)));
  // The calendar has no year 0.
  EXPECT_EQ(QVDate::dateBySubtractingMonths(at(1, 1, 15), 1), at(-1, 12, 15));
  EXPECT_EQ(QVDate::dateByAddingMonths(at(-1, 12, 15), 13), at(2, 1, 15));
}

TEST_F(DateTest, ComponentsOfDatesAHundredMillionYearsApartComeAtOnce) {
  const QDateTime d = at(2013, 3, 27, 12);
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(at(200'002'013, 3, 27, 12), d), QVDateComponents{.year = 200'000'000});
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(d, at(200'002'013, 3, 27, 12)),
            QVDateComponents{.year = -200'000'000});
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(at(150'000'000, 6, 15, 12), at(-150'000'000, 6, 15, 12)),
            QVDateComponents{.year = 299'999'999});
  // Across year 0: from 1 BC to AD 1 is one year.
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(at(1, 6, 15), at(-1, 6, 15)), QVDateComponents{.year = 1});
}

// ---- Calendar arithmetic ----

struct AddDaysCase {
  QDateTime start;
  qint64 days;
  QDateTime expected;
  qint64 elapsedSeconds;
};

// Cases are built inside the test, once the fixture has pinned the zone.
struct AddDaysFactory {
  const char* name;
  std::function<AddDaysCase()> make;
};

void PrintTo(const AddDaysFactory& c, std::ostream* os) {
  *os << c.name;
}

class DateByAddingDays : public DateTest, public ::testing::WithParamInterface<AddDaysFactory> {};

TEST_P(DateByAddingDays, KeepsTheWallClockTime) {
  const AddDaysCase c = GetParam().make();
  const QDateTime result = QVDate::dateByAddingDays(c.start, c.days);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(c.start.secsTo(result), c.elapsedSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateByAddingDays,
    ::testing::Values(AddDaysFactory{"SpringForward",
                                     [] {
                                       return AddDaysCase{at(2013, 3, 30), 1, at(2013, 3, 31), 23 * 3600};
                                     }},
                      AddDaysFactory{"FallBack",
                                     [] {
                                       return AddDaysCase{at(2013, 10, 26), 1, at(2013, 10, 27), 25 * 3600};
                                     }},
                      AddDaysFactory{"Backwards",
                                     [] {
                                       return AddDaysCase{at(2013, 4, 1), -2, at(2013, 3, 30), -(47 * 3600)};
                                     }},
                      AddDaysFactory{"IntoTheGapMovesForward",
                                     [] {
                                       return AddDaysCase{at(2013, 3, 30, 2, 30), 1, at(2013, 3, 31, 3, 30), 24 * 3600};
                                     }},
                      AddDaysFactory{"OrdinaryDay",
                                     [] {
                                       return AddDaysCase{at(2013, 5, 1), 1, at(2013, 5, 2), 86400};
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DateTest, SubtractingDaysUndoesAdding) {
  EXPECT_EQ(QVDate::dateBySubtractingDays(at(2013, 3, 31), 1), at(2013, 3, 30));
}

TEST_F(DateTest, MonthsClipTheDay) {
  EXPECT_EQ(QVDate::dateByAddingMonths(at(2013, 1, 31, 8), 1), at(2013, 2, 28, 8));
  EXPECT_EQ(QVDate::dateBySubtractingMonths(at(2013, 3, 31, 8), 1), at(2013, 2, 28, 8));
  EXPECT_EQ(QVDate::dateByAddingMonths(at(2012, 1, 31, 8), 1), at(2012, 2, 29, 8));
}

TEST_F(DateTest, HoursMinutesAndSecondsAreElapsedTime) {
  const QDateTime beforeChange = at(2013, 3, 31, 1, 30);
  EXPECT_EQ(QVDate::dateByAddingHours(beforeChange, 1), at(2013, 3, 31, 3, 30));
  EXPECT_EQ(QVDate::dateBySubtractingHours(at(2013, 3, 31, 3, 30), 1), beforeChange);
  EXPECT_EQ(QVDate::dateByAddingMinutes(beforeChange, 90), at(2013, 3, 31, 4));
  EXPECT_EQ(QVDate::dateBySubtractingMinutes(beforeChange, 30), at(2013, 3, 31, 1));
  EXPECT_EQ(QVDate::dateByAddingSeconds(beforeChange, 61), at(2013, 3, 31, 1, 31, 1));
  EXPECT_EQ(QVDate::dateBySubtractingSeconds(beforeChange, 1), at(2013, 3, 31, 1, 29, 59));
}

TEST_F(DateTest, StartsOfDayMonthAndYear) {
  EXPECT_EQ(QVDate::dateAtStartOfMonth(at(2013, 3, 31, 15)), at(2013, 3, 1, 0));
  EXPECT_EQ(QVDate::dateAtStartOfDay(at(2013, 3, 31, 15, 45, 10)), at(2013, 3, 31, 0));
  EXPECT_EQ(QVDate::dateAtStartOfYear(at(2013, 3, 31, 15)), at(2013, 1, 1, 0));
}

TEST_F(DateTest, StartOfDayOfAUtcInstantIsLocalMidnight) {
  // 23:30 UTC on 30 March is already 31 March in Berlin.
  const QDateTime utc(QDate(2013, 3, 30), QTime(23, 30), Qt::UTC);
  EXPECT_EQ(QVDate::dateAtStartOfDay(utc), at(2013, 3, 31, 0));
  EXPECT_EQ(QVDate::day(utc), 31);
}

TEST_F(DateTest, ComponentsWithOffset) {
  const QDateTime from = at(2013, 1, 31, 10);
  const QDateTime to = at(2013, 3, 30, 12, 30, 15);
  // 31 January + 1 month = 28 February; to 30 March 30 days = 4 weeks 2 days; then 2:30:15.
  QVDateComponents expected{.year = 0, .month = 1, .day = 2, .hour = 2, .minute = 30, .second = 15, .week = 4};
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(to, from), expected);

  QVDateComponents backwards{.year = 0, .month = -1, .day = -2, .hour = -2, .minute = -30, .second = -15, .week = -4};
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(from, to), backwards);

  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(at(2014, 3, 30), at(2012, 3, 30)), QVDateComponents{.year = 2});
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(from, from), QVDateComponents{});
}

// ---- Differences ----

TEST_F(DateTest, DifferencesTruncateTowardZero) {
  const QDateTime d = at(2013, 3, 27, 12);
  const QDateTime later = d.addSecs(2 * 86400 + 3 * 3600 + 119);
  EXPECT_EQ(QVDate::minutesAfterDate(later, d), 2 * 1440 + 3 * 60 + 1);
  EXPECT_EQ(QVDate::minutesBeforeDate(later, d), -(2 * 1440 + 3 * 60 + 1));
  EXPECT_EQ(QVDate::hoursAfterDate(later, d), 51);
  EXPECT_EQ(QVDate::hoursBeforeDate(d, later), 51);
  EXPECT_EQ(QVDate::daysAfterDate(later, d), 2);
  EXPECT_EQ(QVDate::daysBeforeDate(later, d), -2);
  EXPECT_EQ(QVDate::minutesAfterDate(d.addSecs(-59), d), 0);
}

// ---- Components ----

TEST_F(DateTest, Components) {
  const QDateTime d = at(2013, 3, 31, 21, 5, 30);  // a Sunday, the fifth of the month
  EXPECT_EQ(QVDate::year(d), 2013);
  EXPECT_EQ(QVDate::month(d), 3);
  EXPECT_EQ(QVDate::day(d), 31);
  EXPECT_EQ(QVDate::hour(d), 21);
  EXPECT_EQ(QVDate::minute(d), 5);
  EXPECT_EQ(QVDate::seconds(d), 30);
  EXPECT_EQ(QVDate::weekday(d), 1);
  EXPECT_EQ(QVDate::weekday(at(2013, 3, 30)), 7);
  EXPECT_EQ(QVDate::weekday(at(2013, 3, 25)), 2);
  EXPECT_EQ(QVDate::nthWeekday(d), 5);
  EXPECT_EQ(QVDate::nthWeekday(at(2013, 3, 15)), 3);
  EXPECT_EQ(QVDate::nthWeekday(at(2013, 3, 7)), 1);
  EXPECT_EQ(QVDate::week(at(2013, 3, 27)), 13);
  EXPECT_EQ(QVDate::week(at(2013, 12, 30)), 1);  // ISO: the week of 2 January 2014
}

TEST_F(DateTest, NearestHourRoundsNowAtHalfPast) {
  Clock::setFixed(at(2013, 3, 27, 14, 29, 59));
  EXPECT_EQ(QVDate::nearestHour(), 14);
  Clock::setFixed(at(2013, 3, 27, 14, 30));
  EXPECT_EQ(QVDate::nearestHour(), 15);
  Clock::setFixed(at(2013, 3, 27, 23, 45));
  EXPECT_EQ(QVDate::nearestHour(), 0);
}

// ---- Calendar tests ----

TEST_F(DateTest, EarlierAndLaterAreBothTrueForEqualDates) {
  const QDateTime d = at(2013, 3, 27, 12);
  EXPECT_TRUE(QVDate::isEarlierThanDate(d, d));
  EXPECT_TRUE(QVDate::isLaterThanDate(d, d));
  EXPECT_TRUE(QVDate::isEarlierThanDate(d, d.addSecs(1)));
  EXPECT_FALSE(QVDate::isLaterThanDate(d, d.addSecs(1)));
  EXPECT_FALSE(QVDate::isEarlierThanDate(d.addSecs(1), d));
  EXPECT_TRUE(QVDate::isLaterThanDate(d.addSecs(1), d));
}

struct SameWeekCase {
  const char* name;
  std::function<QDateTime()> a;
  std::function<QDateTime()> b;
  bool expected;
};

void PrintTo(const SameWeekCase& c, std::ostream* os) {
  *os << c.name;
}

class DateSameWeek : public DateTest, public ::testing::WithParamInterface<SameWeekCase> {};

TEST_P(DateSameWeek, Answers) {
  const SameWeekCase& c = GetParam();
  EXPECT_EQ(QVDate::isSameWeekAsDate(c.a(), c.b()), c.expected) << c.name;
  EXPECT_EQ(QVDate::isSameWeekAsDate(c.b(), c.a()), c.expected) << c.name << " (swapped)";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateSameWeek,
    ::testing::Values(
        SameWeekCase{"MondayAndFriday", [] { return at(2013, 3, 25, 8); }, [] { return at(2013, 3, 29, 18); }, true},
        // Week 13 in both years.
        SameWeekCase{"SameNumberAYearApart", [] { return at(2013, 3, 27); }, [] { return at(2014, 3, 26); }, false},
        SameWeekCase{"SundayAndNextMonday", [] { return at(2013, 3, 31); }, [] { return at(2013, 4, 1); }, false},
        SameWeekCase{"OverNewYear", [] { return at(2013, 12, 30); }, [] { return at(2014, 1, 2); }, true}));

TEST_F(DateTest, SameNumberAYearApartReallyHasTheSameNumber) {
  ASSERT_EQ(QVDate::week(at(2013, 3, 27)), QVDate::week(at(2014, 3, 26)));
}

struct RelativeToNowCase {
  const char* name;
  std::function<bool(const QDateTime&)> test;
  std::function<QDateTime()> date;
  bool expected;
};

void PrintTo(const RelativeToNowCase& c, std::ostream* os) {
  *os << c.name;
}

class DateRelativeToNow : public DateTest, public ::testing::WithParamInterface<RelativeToNowCase> {};

TEST_P(DateRelativeToNow, Answers) {
  const RelativeToNowCase& c = GetParam();
  EXPECT_EQ(c.test(c.date()), c.expected) << c.name;
}

// Now: Wednesday 27 March 2013, 15:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateRelativeToNow,
    ::testing::Values(RelativeToNowCase{"TodayAtMidnight", QVDate::isToday, [] { return at(2013, 3, 27, 0); }, true},
                      RelativeToNowCase{"TodayLastSecond", QVDate::isToday, [] { return at(2013, 3, 27, 23, 59, 59); },
                                        true},
                      RelativeToNowCase{"NotToday", QVDate::isToday, [] { return at(2013, 3, 28, 0); }, false},
                      RelativeToNowCase{"Tomorrow", QVDate::isTomorrow, [] { return at(2013, 3, 28, 1); }, true},
                      RelativeToNowCase{"Yesterday", QVDate::isYesterday, [] { return at(2013, 3, 26, 23); }, true},
                      RelativeToNowCase{"NotYesterday", QVDate::isYesterday, [] { return at(2013, 3, 25, 23); }, false},
                      RelativeToNowCase{"ThisWeek", QVDate::isThisWeek, [] { return at(2013, 3, 25); }, true},
                      RelativeToNowCase{"NextWeek", QVDate::isNextWeek, [] { return at(2013, 4, 1); }, true},
                      RelativeToNowCase{"LastWeek", QVDate::isLastWeek, [] { return at(2013, 3, 24); }, true},
                      RelativeToNowCase{"NotLastWeek", QVDate::isLastWeek, [] { return at(2013, 3, 25); }, false},
                      RelativeToNowCase{"ThisYear", QVDate::isThisYear, [] { return at(2013, 12, 31); }, true},
                      RelativeToNowCase{"NextYear", QVDate::isNextYear, [] { return at(2014, 1, 1); }, true},
                      RelativeToNowCase{"LastYear", QVDate::isLastYear, [] { return at(2012, 6, 1); }, true},
                      RelativeToNowCase{"NotLastYear", QVDate::isLastYear, [] { return at(2011, 6, 1); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DateTest, SameDayMonthAndYear) {
  EXPECT_TRUE(QVDate::isSameDayAsDate(at(2013, 3, 27, 0), at(2013, 3, 27, 23)));
  EXPECT_FALSE(QVDate::isEqualToDateIgnoringTime(at(2013, 3, 27), at(2012, 3, 27)));
  EXPECT_TRUE(QVDate::isSameMonthAndYearAsDate(at(2013, 3, 1), at(2013, 3, 31)));
  EXPECT_FALSE(QVDate::isSameMonthAndYearAsDate(at(2013, 3, 1), at(2014, 3, 1)));
  EXPECT_TRUE(QVDate::isSameYearAsDate(at(2013, 1, 1), at(2013, 12, 31)));
}

TEST_F(DateTest, InvalidDatesGiveNoResults) {
  const QDateTime invalid;
  EXPECT_FALSE(QVDate::dateByAddingDays(invalid, 1).isValid());
  EXPECT_FALSE(QVDate::dateAtStartOfDay(invalid).isValid());
  EXPECT_FALSE(QVDate::isToday(invalid));
  EXPECT_FALSE(QVDate::isEarlierThanDate(invalid, invalid));
  EXPECT_EQ(QVDate::hour(invalid), 0);
  EXPECT_EQ(QVDate::daysAfterDate(invalid, Clock::now()), 0);
  EXPECT_EQ(QVDate::localizedDate(invalid), "");
  EXPECT_EQ(QVDate::componentsWithOffsetFromDate(invalid, Clock::now()), QVDateComponents{});
}

// ---- Texts ----

struct DayCase {
  int day;
  const char* expected;
};

void PrintTo(const DayCase& c, std::ostream* os) {
  *os << c.day;
}

class DateDayAsString : public DateTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(DateDayAsString, HasEnglishOrdinalSuffix) {
  EXPECT_EQ(QVDate::dayAsString(at(2013, 3, GetParam().day)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateDayAsString,
                         ::testing::Values(DayCase{1, "1st"}, DayCase{2, "2nd"}, DayCase{3, "3rd"}, DayCase{4, "4th"},
                                           DayCase{10, "10th"}, DayCase{11, "11th"}, DayCase{12, "12th"},
                                           DayCase{13, "13th"}, DayCase{20, "20th"}, DayCase{21, "21st"},
                                           DayCase{22, "22nd"}, DayCase{23, "23rd"}, DayCase{30, "30th"},
                                           DayCase{31, "31st"}));

TEST_F(DateTest, LocalizedTextsInTheUnitedStates) {
  const QDateTime d = at(2013, 3, 30, 9, 5, 30);
  EXPECT_EQ(QVDate::localizedDate(d), "3/30/13");
  EXPECT_EQ(QVDate::localizedTime(d), "9:05:30 AM");
  EXPECT_EQ(QVDate::localizedTime(at(2013, 3, 30, 21, 5, 30)), "9:05:30 PM");
  EXPECT_EQ(QVDate::localizedDescription(d), "3/30/13 9:05 AM");
}

TEST_F(DateTest, FullDescriptionCarriesTheOffset) {
  EXPECT_EQ(QVDate::localizedFullDescription(at(2013, 3, 30, 9, 5, 30)), "2013-03-30 09:05:30 +0100");
  EXPECT_EQ(QVDate::localizedFullDescription(at(2013, 7, 1, 23, 0, 1)), "2013-07-01 23:00:01 +0200");
  {
    ScopedTimeZone zone("America/St_Johns");
    EXPECT_EQ(QVDate::localizedFullDescription(QDateTime(QDate(2013, 1, 2), QTime(3, 4, 5))),
              "2013-01-02 03:04:05 -0330");
  }
}

// The texts of recent times are remembered; what they say must not depend on that.
TEST_F(DateTest, FullDescriptionsOfOneInstantFollowTheZoneAndTheRepeatedHour) {
  // 27 October 2013: 02:30 in Berlin happens twice, first in summer time, then in winter time.
  const QDateTime summer = QDateTime::fromSecsSinceEpoch(1382833800);
  const QDateTime winter = QDateTime::fromSecsSinceEpoch(1382837400);
  ASSERT_EQ(summer.time(), winter.time());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(QVDate::localizedFullDescription(summer), "2013-10-27 02:30:00 +0200");
    EXPECT_EQ(QVDate::localizedFullDescription(winter), "2013-10-27 02:30:00 +0100");
    EXPECT_EQ(QVDate::localizedFullDescription(summer.toUTC()), "2013-10-27 02:30:00 +0200");
    EXPECT_EQ(QVDate::localizedFullDescription(winter.addMSecs(999)), "2013-10-27 02:30:00 +0100");
  }
  {
    ScopedTimeZone zone("Asia/Kathmandu");
    EXPECT_EQ(QVDate::localizedFullDescription(QDateTime::fromSecsSinceEpoch(1382833800, Qt::UTC)),
              "2013-10-27 06:15:00 +0545");
    EXPECT_EQ(QVDate::localizedFullDescription(QDateTime::fromSecsSinceEpoch(1382833800)), "2013-10-27 06:15:00 +0545");
  }
  EXPECT_EQ(QVDate::localizedFullDescription(summer), "2013-10-27 02:30:00 +0200");
  // A millisecond before a whole second belongs to the second before, also before 1970.
  EXPECT_EQ(QVDate::localizedFullDescription(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)), "1970-01-01 00:59:59 +0100");
  EXPECT_EQ(QVDate::localizedFullDescription(QDateTime::fromMSecsSinceEpoch(-1000, Qt::UTC)), "1970-01-01 00:59:59 +0100");
  EXPECT_EQ(QVDate::localizedFullDescription(QDateTime::fromMSecsSinceEpoch(-1001, Qt::UTC)), "1970-01-01 00:59:58 +0100");
}

// The instants and local days that today's extremes compare, without a look-up of the zone per
// reading: they answer what Qt's own conversions answer, on short and long days, for the hour
// that happens twice, and at once after a change of the zone.
TEST_F(DateTest, InstantsAndLocalDaysAnswerAsQtsConversions) {
  struct Case {
    const char* zone;
    qint64 instantSeconds;
    const char* dayStart;  // ISO texts of the day's bounds in UTC
    const char* dayEnd;
  };
  const Case cases[] = {
      {"Europe/Berlin", 1364731200, "2013-03-30T23:00:00Z", "2013-03-31T22:00:00Z"},  // 23-hour day
      {"Europe/Berlin", 1382833800, "2013-10-26T22:00:00Z", "2013-10-27T23:00:00Z"},  // 25 hours, 02:30 summer
      {"Europe/Berlin", 1382837400, "2013-10-26T22:00:00Z", "2013-10-27T23:00:00Z"},  // 02:30 winter
      {"Europe/Berlin", 1364338800, "2013-03-26T23:00:00Z", "2013-03-27T23:00:00Z"},  // local midnight itself
      {"Europe/Berlin", 1364338799, "2013-03-25T23:00:00Z", "2013-03-26T23:00:00Z"},  // a second before it
      {"America/Sao_Paulo", 1382248800, "2013-10-20T03:00:00Z", "2013-10-21T02:00:00Z"},  // midnight skipped
      {"Asia/Kathmandu", 1364338800, "2013-03-26T18:15:00Z", "2013-03-27T18:15:00Z"},
      {"UTC", 1364338800, "2013-03-26T00:00:00Z", "2013-03-27T00:00:00Z"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.instantSeconds));
      ScopedTimeZone zone(c.zone);
      const QDateTime local = QDateTime::fromSecsSinceEpoch(c.instantSeconds);
      EXPECT_EQ(QVDate::msecsSinceEpoch(local), c.instantSeconds * 1000);
      EXPECT_EQ(QVDate::msecsSinceEpoch(local.addMSecs(999)), c.instantSeconds * 1000 + 999);
      EXPECT_EQ(QVDate::msecsSinceEpoch(local.toUTC()), c.instantSeconds * 1000);
      const QVLocalDayBounds day = QVDate::localDayBounds(c.instantSeconds * 1000);
      EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(day.startMSecs, Qt::UTC).toString(Qt::ISODate), c.dayStart);
      EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(day.endMSecs, Qt::UTC).toString(Qt::ISODate), c.dayEnd);
    }
  }
  // One wall-clock time read under two zones in a row is two instants.
  const QDateTime wall = at(2013, 3, 27, 15);
  const qint64 berlin = QVDate::msecsSinceEpoch(wall);
  {
    ScopedTimeZone zone("Asia/Kathmandu");
    EXPECT_EQ(QVDate::msecsSinceEpoch(wall), wall.toMSecsSinceEpoch());
    EXPECT_NE(QVDate::msecsSinceEpoch(wall), berlin);
  }
  EXPECT_EQ(QVDate::msecsSinceEpoch(wall), berlin);
}

// A run of local times five minutes apart (a station's log) across the changes to and from
// daylight time and a change of the standard offset, where the offset found for one time is
// tried for the next: every instant is Qt's own.
TEST_F(DateTest, SuccessiveInstantsAcrossTheChangesOfTheClockAnswerAsQtsConversions) {
  struct Case {
    const char* zone;
    qint64 firstSeconds;  // a few hours before a change
  };
  const Case cases[] = {
      {"Europe/Berlin", 1364688000},       // 2013-03-31, an hour skipped
      {"Europe/Berlin", 1382824800},       // 2013-10-27, an hour twice
      {"Australia/Lord_Howe", 1380986000}, // 2013-10-06, half an hour skipped
      {"Australia/Lord_Howe", 1396713600}, // 2014-04-06, half an hour twice
      {"America/Sao_Paulo", 1382236000},   // 2013-10-20, midnight skipped
      {"Europe/Moscow", 1301166000},       // 2011-03-27, standard time an hour on for good
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.firstSeconds));
    ScopedTimeZone zone(c.zone);
    for (qint64 seconds = c.firstSeconds; seconds < c.firstSeconds + 8 * 3600; seconds += 300) {
      const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
      const QDateTime wall(local.date(), local.time());
      EXPECT_EQ(QVDate::msecsSinceEpoch(local), local.toMSecsSinceEpoch()) << seconds;
      EXPECT_EQ(QVDate::msecsSinceEpoch(wall), wall.toMSecsSinceEpoch()) << seconds;
    }
  }
}

struct MediumTimeCase {
  const char* locale;
  const char* expected;
};

void PrintTo(const MediumTimeCase& c, std::ostream* os) {
  *os << c.locale;
}

class DateMediumTimeFormat : public ::testing::TestWithParam<MediumTimeCase> {};

TEST_P(DateMediumTimeFormat, HasSecondsAndNoZone) {
  EXPECT_EQ(QVDate::mediumTimeFormat(QLocale(QString::fromLatin1(GetParam().locale))), GetParam().expected)
      << GetParam().locale;
}

INSTANTIATE_TEST_SUITE_P(Cases, DateMediumTimeFormat,
                         ::testing::Values(MediumTimeCase{"en_US", "h:mm:ss AP"}, MediumTimeCase{"de_DE", "HH:mm:ss"},
                                           MediumTimeCase{"zh_CN", "HH:mm:ss"}, MediumTimeCase{"fa_IR", "H:mm:ss"},
                                           MediumTimeCase{"sq_AL", "h:mm:ss AP"},
                                           MediumTimeCase{"bg_BG", "H:mm:ss 'ч'."}));

}  // namespace
