#include <gtest/gtest.h>

#include "Site/Distance.h"
#include "WeatherConverter.h"

namespace {

struct DistanceCase {
  const char* text;
  double feet;
  double meters;
};

void PrintTo(const DistanceCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class DistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(DistanceTest, ReadsNumberAndUnit) {
  const DistanceCase& c = GetParam();
  EXPECT_DOUBLE_EQ(distanceInFeet(QString::fromUtf8(c.text)), c.feet);
  EXPECT_DOUBLE_EQ(distanceInMeters(QString::fromUtf8(c.text)), c.meters);
}

const double k120FeetInMeters = WeatherConverter::feetToMeters(120);
const double k35MetersInFeet = WeatherConverter::metersToFeet(35);

INSTANTIATE_TEST_SUITE_P(
    Texts, DistanceTest,
    ::testing::Values(
        // number and unit
        DistanceCase{"120 ft", 120, k120FeetInMeters}, DistanceCase{"120 FEET", 120, k120FeetInMeters},
        DistanceCase{"120 f", 120, k120FeetInMeters}, DistanceCase{"120 '", 120, k120FeetInMeters},
        DistanceCase{"35 m", k35MetersInFeet, 35}, DistanceCase{"35 Meters", k35MetersInFeet, 35},
        DistanceCase{"35 M", k35MetersInFeet, 35},
        // an unknown unit leaves the number as it is in both directions
        DistanceCase{"35 yd", 35, 35},
        // a number alone: meters only with a lower-case "m" in it
        DistanceCase{"120'", 120, k120FeetInMeters}, DistanceCase{"120", 120, k120FeetInMeters},
        DistanceCase{"35m", k35MetersInFeet, 35}, DistanceCase{"35M", 35, WeatherConverter::feetToMeters(35)},
        DistanceCase{"-20 ft", -20, WeatherConverter::feetToMeters(-20)},
        // single precision, as the elevation field has always been read
        DistanceCase{"12.3 ft", static_cast<double>(12.3f), WeatherConverter::feetToMeters(static_cast<double>(12.3f))},
        // any other shape is 0 feet
        DistanceCase{"35 meters above", 0, 0}, DistanceCase{"120  ft", 0, 0}, DistanceCase{"", 0, 0},
        DistanceCase{"high", 0, 0}, DistanceCase{"about 35 m", 0, 0}));

}  // namespace
