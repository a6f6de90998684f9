#include "QVDateTransformer.h"

#include "Clock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include "QtTestPrinters.h"

#include <ostream>

#include <QLocale>
#include <cmath>
#include <functional>

namespace {

using testing_support::ScopedTimeZone;

QDateTime at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Now is Wednesday 27 March 2013, 15:00 in Berlin; texts in the United States locale.
class DateTransformerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Clock::setFixed(at(2013, 3, 27, 15));
  }
  void TearDown() override {
    Clock::reset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  ScopedTimeZone zone_{"Europe/Berlin"};
};

struct DayCase {
  const char* name;
  std::function<QDateTime()> date;
  const char* expected;
};

void PrintTo(const DayCase& c, std::ostream* os) {
  *os << c.name;
}

class DateTransformerDay : public DateTransformerTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(DateTransformerDay, NamesTheDay) {
  EXPECT_EQ(QVDateTransformer().transformedValue(GetParam().date()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTransformerDay,
    ::testing::Values(DayCase{"EarlierToday", [] { return at(2013, 3, 27, 9, 5, 30); }, "today at 9:05:30 AM"},
                      DayCase{"LaterToday", [] { return at(2013, 3, 27, 23, 59, 59); }, "today at 11:59:59 PM"},
                      DayCase{"Tomorrow", [] { return at(2013, 3, 28, 0, 0, 0); }, "tomorrow"},
                      DayCase{"Yesterday", [] { return at(2013, 3, 26, 18, 30, 0); }, "yesterday at 6:30:00 PM"},
                      DayCase{"DayBeforeYesterday", [] { return at(2013, 3, 25, 8); }, "Monday"},
                      DayCase{"SixDaysAgo", [] { return at(2013, 3, 21, 0); }, "Thursday"},
                      DayCase{"ExactlySevenDaysAgo", [] { return at(2013, 3, 20, 15); }, "3/20/13"},
                      DayCase{"DayAfterTomorrow", [] { return at(2013, 3, 29, 0); }, "3/29/13"},
                      // An instant given in UTC is still judged by its local day.
                      DayCase{"UtcInstantOfLocalTomorrow",
                              [] { return QDateTime(QDate(2013, 3, 27), QTime(23, 30), Qt::UTC); }, "tomorrow"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DateTransformerTest, NoDate) {
  EXPECT_EQ(QVDateTransformer().transformedValue(std::nullopt), "no date");
  EXPECT_EQ(QVDateTransformer().transformedValue(QDateTime()), "no date");
}

TEST_F(DateTransformerTest, DaysAcrossAMonthEnd) {
  Clock::setFixed(at(2013, 4, 1, 10));
  const QVDateTransformer transformer;
  EXPECT_EQ(transformer.transformedValue(at(2013, 3, 31, 7, 0, 0)), "yesterday at 7:00:00 AM");
  EXPECT_EQ(transformer.transformedValue(at(2013, 3, 28)), "Thursday");
  EXPECT_EQ(transformer.transformedValue(at(2013, 3, 25)), "3/25/13");
}

TEST_F(DateTransformerTest, FollowsTheDefaultLocale) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QVDateTransformer transformer;
  EXPECT_EQ(transformer.transformedValue(at(2013, 3, 27, 9, 5, 30)), "today at 09:05:30");
  EXPECT_EQ(transformer.transformedValue(at(2013, 3, 25)), "Montag");
  EXPECT_EQ(transformer.transformedValue(at(2013, 3, 1)), "01.03.13");
}

struct ElapsedCase {
  const char* name;
  double elapsedSeconds;
  const char* expected;
};

void PrintTo(const ElapsedCase& c, std::ostream* os) {
  *os << c.name;
}

class DateTransformerRelative : public DateTransformerTest, public ::testing::WithParamInterface<ElapsedCase> {};

TEST_P(DateTransformerRelative, TellsHowLongAgo) {
  const QDateTime date = Clock::now().addMSecs(-std::llround(GetParam().elapsedSeconds * 1000.0));
  EXPECT_EQ(QVDateRelativeTransformer().transformedValue(date), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTransformerRelative,
    ::testing::Values(ElapsedCase{"OneSecondAhead", -1, "some point in the future"},
                      ElapsedCase{"Now", 0, "just a few seconds"}, ElapsedCase{"Below5", 4.999, "just a few seconds"},
                      ElapsedCase{"At5", 5, "less than 10 seconds"}, ElapsedCase{"At10", 10, "less than 30 seconds"},
                      ElapsedCase{"At30", 30, "less than a minute"}, ElapsedCase{"At50", 50, "about a minute"},
                      ElapsedCase{"At69_9", 69.9, "about a minute"}, ElapsedCase{"At70", 70, "1 minute"},
                      ElapsedCase{"At100", 100, "2 minutes"}, ElapsedCase{"HalfRoundsToEven", 150, "2 minutes"},
                      ElapsedCase{"JustBelowAnHour", 3599, "60 minutes"}, ElapsedCase{"At3600", 3600, "1 hour"},
                      ElapsedCase{"At7200", 7200, "2 hours"}, ElapsedCase{"JustBelowADay", 86399, "24 hours"},
                      ElapsedCase{"At86400", 86400, "1 day"}, ElapsedCase{"TenDays", 864000, "10 days"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DateTransformerTest, RelativeWithoutDate) {
  EXPECT_EQ(QVDateRelativeTransformer().transformedValue(std::nullopt), "no date");
}

}  // namespace
