// Sun times against a second, independent computation (the solar equations of NOAA's solar
// calculator, written here from their published description), and the worked values of the
// clock window.

#include <gtest/gtest.h>

#include <QTimeZone>
#include <cmath>

#include "Site/SunriseAndSunset.h"
#include "TestSupport.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

// Sunrise and sunset in minutes after 0 h UTC of the given day, by the NOAA equations: the sun's
// geometric mean longitude and anomaly, the equation of centre, apparent longitude, the corrected
// obliquity, declination and the equation of time, at local solar noon of the day; the hour angle
// for the zenith 90.833 degrees.
struct NoaaTimes {
  double sunrise = 0.0;
  double sunset = 0.0;
};

NoaaTimes noaaSunTimes(int year, int month, int day, double lat, double lon) {
  const QDate date(year, month, day);
  const double julianDayAtMidnight = static_cast<double>(date.toJulianDay()) - 0.5;
  const double julianDay = julianDayAtMidnight + 0.5 - lon / 360.0;
  const double t = (julianDay - 2451545.0) / 36525.0;
  const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
  const double meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const double centre = std::sin(meanAnomaly * kDeg) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                        std::sin(2 * meanAnomaly * kDeg) * (0.019993 - 0.000101 * t) +
                        std::sin(3 * meanAnomaly * kDeg) * 0.000289;
  const double trueLongitude = meanLongitude + centre;
  const double omega = 125.04 - 1934.136 * t;
  const double apparentLongitude = trueLongitude - 0.00569 - 0.00478 * std::sin(omega * kDeg);
  const double meanObliquity = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
  const double obliquity = meanObliquity + 0.00256 * std::cos(omega * kDeg);
  const double declination = std::asin(std::sin(obliquity * kDeg) * std::sin(apparentLongitude * kDeg)) / kDeg;
  const double y = std::pow(std::tan(obliquity / 2.0 * kDeg), 2);
  const double l0 = meanLongitude * kDeg, m = meanAnomaly * kDeg;
  const double equationOfTime =
      4.0 / kDeg *
      (y * std::sin(2 * l0) - 2 * eccentricity * std::sin(m) + 4 * eccentricity * y * std::sin(m) * std::cos(2 * l0) -
       0.5 * y * y * std::sin(4 * l0) - 1.25 * eccentricity * eccentricity * std::sin(2 * m));
  const double hourAngle =
      std::acos(std::cos(90.833 * kDeg) / (std::cos(lat * kDeg) * std::cos(declination * kDeg)) -
                std::tan(lat * kDeg) * std::tan(declination * kDeg)) / kDeg;
  const double noon = 720.0 - 4.0 * lon - equationOfTime;
  return {noon - 4.0 * hourAngle, noon + 4.0 * hourAngle};
}

struct Place {
  const char* name;
  double lat;
  double lon;
  QDate date;
};

class SunTimesAgreeWithNoaa : public testing::TestWithParam<Place> {};

TEST_P(SunTimesAgreeWithNoaa, WithinTwoMinutes) {
  const Place& place = GetParam();
  const QDateTime noonUT(place.date, QTime(12, 0), Qt::UTC);
  const QVariantMap times =
      SunriseAndSunset::sunriseAndSetForDate(noonUT, place.lat, place.lon, QTimeZone::utc());
  const QDateTime midnightUT(place.date, QTime(0, 0), Qt::UTC);
  const double rise = midnightUT.secsTo(times.value(QStringLiteral("sunrise")).toDateTime()) / 60.0;
  const double set = midnightUT.secsTo(times.value(QStringLiteral("sunset")).toDateTime()) / 60.0;
  const NoaaTimes expected = noaaSunTimes(place.date.year(), place.date.month(), place.date.day(), place.lat, place.lon);
  // The times here are cut down to the minute: compared from the middle of their minute.
  EXPECT_LT(std::abs(rise + 0.5 - expected.sunrise), 2.0) << place.name << " sunrise";
  EXPECT_LT(std::abs(set + 0.5 - expected.sunset), 2.0) << place.name << " sunset";
}

INSTANTIATE_TEST_SUITE_P(
    Places, SunTimesAgreeWithNoaa,
    testing::Values(Place{"Seattle midsummer", 47.5, -122.25, QDate(2024, 6, 21)},
                    Place{"Seattle midwinter", 47.5, -122.25, QDate(2024, 12, 21)},
                    Place{"London equinox", 51.5074, -0.1278, QDate(2025, 3, 20)},
                    Place{"Berlin summer time begins", 52.52, 13.405, QDate(2025, 3, 30)},
                    Place{"New York summer time ends", 40.7128, -74.006, QDate(2024, 11, 3)},
                    Place{"Sydney midsummer", -33.8688, 151.2093, QDate(2024, 12, 21)},
                    Place{"Sydney midwinter", -33.8688, 151.2093, QDate(2024, 6, 21)},
                    Place{"Buenos Aires", -34.6037, -58.3816, QDate(2025, 8, 15)},
                    Place{"Cape Town", -33.9249, 18.4241, QDate(2025, 1, 10)},
                    Place{"Quito on the equator", -0.1807, -78.4678, QDate(2025, 3, 20)},
                    Place{"Equator, prime meridian", 0.0, 0.5, QDate(2025, 6, 21)},
                    Place{"Singapore", 1.3521, 103.8198, QDate(2025, 10, 1)},
                    Place{"Tromso latitude 65 north, spring", 65.0, 18.9, QDate(2025, 3, 21)},
                    Place{"65 north, autumn", 65.0, -147.7, QDate(2025, 9, 23)},
                    Place{"65 south, spring", -65.0, -64.0, QDate(2025, 9, 22)},
                    Place{"65 south, autumn", -65.0, 140.0, QDate(2025, 3, 20)},
                    Place{"Fiji, east of the date line", -17.7134, 178.065, QDate(2025, 7, 4)},
                    Place{"Samoa, west of the date line", -13.759, -172.1046, QDate(2025, 7, 4)},
                    Place{"Kamchatka", 53.0167, 158.65, QDate(2025, 5, 1)},
                    Place{"Honolulu", 21.3069, -157.8583, QDate(2025, 2, 14)},
                    Place{"Reykjavik", 64.1466, -21.9426, QDate(2025, 4, 15)},
                    Place{"Tokyo", 35.6762, 139.6503, QDate(2025, 11, 20)}),
    [](const testing::TestParamInfo<Place>& info) {
      std::string name;
      for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(SunriseAndSunsetTest, SeattleOnMidsummerDayInItsOwnTimeZone) {
  testing_support::ScopedTimeZone zone("America/Los_Angeles");
  const QTimeZone pacific("America/Los_Angeles");
  const QDateTime morning(QDate(2024, 6, 21), QTime(9, 0), pacific);
  const QDateTime rise = SunriseAndSunset::sunriseForDate(morning, 47.5, -122.25, pacific).toTimeZone(pacific);
  const QDateTime set = SunriseAndSunset::sunsetForDate(morning, 47.5, -122.25, pacific).toTimeZone(pacific);
  EXPECT_EQ(rise, QDateTime(QDate(2024, 6, 21), QTime(5, 11), pacific));
  EXPECT_EQ(set, QDateTime(QDate(2024, 6, 21), QTime(21, 10), pacific));
  EXPECT_EQ(rise.time().second(), 0);
}

TEST(SunriseAndSunsetTest, DarknessIsBeforeSunriseAndAfterSunset) {
  testing_support::ScopedTimeZone zone("America/Los_Angeles");
  const QTimeZone pacific("America/Los_Angeles");
  const auto at = [&pacific](int hour, int minute) { return QDateTime(QDate(2024, 6, 21), QTime(hour, minute), pacific); };
  EXPECT_TRUE(SunriseAndSunset::isDarkAtLat(47.5, -122.25, at(4, 0), pacific));
  EXPECT_FALSE(SunriseAndSunset::isDarkAtLat(47.5, -122.25, at(5, 30), pacific));
  EXPECT_FALSE(SunriseAndSunset::isDarkAtLat(47.5, -122.25, at(21, 0), pacific));
  EXPECT_TRUE(SunriseAndSunset::isDarkAtLat(47.5, -122.25, at(22, 0), pacific));
}

TEST(SunriseAndSunsetTest, PolarNightAndMidnightSunGiveTimesAroundTheTransit) {
  double rise = 0.0, set = 0.0;
  // Polar night: both at the transit.
  EXPECT_EQ(SunriseAndSunset::sunriset(2024, 12, 21, 0.0, 80.0, -35.0 / 60.0, true, &rise, &set), -1);
  EXPECT_DOUBLE_EQ(rise, set);
  EXPECT_NEAR(rise, 12.0, 0.5);
  // Midnight sun: twelve hours either side of it.
  EXPECT_EQ(SunriseAndSunset::sunriset(2024, 6, 21, 0.0, 80.0, -35.0 / 60.0, true, &rise, &set), 1);
  EXPECT_DOUBLE_EQ(set - rise, 24.0);
  EXPECT_DOUBLE_EQ(SunriseAndSunset::dayLength(2024, 6, 21, 0.0, 80.0, -35.0 / 60.0, true), 24.0);
  EXPECT_DOUBLE_EQ(SunriseAndSunset::dayLength(2024, 12, 21, 0.0, 80.0, -35.0 / 60.0, true), 0.0);
  // An ordinary day: the day length is the span between rising and setting.
  SunriseAndSunset::sunriset(2024, 6, 21, -122.25, 47.5, -35.0 / 60.0, true, &rise, &set);
  EXPECT_NEAR(SunriseAndSunset::dayLength(2024, 6, 21, -122.25, 47.5, -35.0 / 60.0, true), set - rise, 0.02);
}

}  // namespace
