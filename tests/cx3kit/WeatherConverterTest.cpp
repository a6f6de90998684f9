// Unit conversions and derived quantities against published reference values: NIST conversion
// factors, the NWS heat index and wind chill charts, the U.S. Standard Atmosphere and the USDA
// Wood Handbook's table of equilibrium moisture content.

#include <gtest/gtest.h>

#include <QSet>
#include <cmath>
#include <limits>

#include "CXHeartbeat.h"
#include "WeatherConverter.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Unary = double (*)(double);
using Binary = double (*)(double, double);

struct ConversionCase {
  const char* name;
  Unary convert;
  double input;
  double expected;
  double tolerance;
};

TEST(WeatherConverterTest, ConvertsUnitsToPublishedValues) {
  using W = WeatherConverter;
  const ConversionCase cases[] = {
      {"32 F", W::fahrenheitToCelsius, 32.0, 0.0, 1e-12},
      {"212 F", W::fahrenheitToCelsius, 212.0, 100.0, 1e-12},
      {"-40 F", W::fahrenheitToCelsius, -40.0, -40.0, 1e-12},
      {"98.6 F", W::fahrenheitToCelsius, 98.6, 37.0, 1e-9},
      {"-10.1 C", W::celsiusToFahrenheit, -10.1, 13.82, 1e-9},
      {"100 C", W::celsiusToFahrenheit, 100.0, 212.0, 1e-12},
      {"29.92 inHg", W::inchesOfMercuryToMillibars, 29.92, 1013.21, 0.01},
      {"standard atmosphere mb", W::millibarsToInchesOfMercury, 1013.25, 29.921, 0.001},
      {"1017 hPa", W::hectopascalsToInchesOfMercury, 1017.0, 30.032, 0.001},
      {"30 inHg in hPa", W::inchesOfMercuryToHectopascals, 30.0, 1015.92, 0.01},
      {"29.92 inHg in kPa", W::inchesOfMercuryToKilopascals, 29.92, 101.321, 0.001},
      {"standard atmosphere kPa", W::kilopascalsToInchesOfMercury, 101.325, 29.921, 0.001},
      {"100 cb", W::centibarsToInchesOfMercury, 100.0, 29.530, 0.001},
      {"1 inHg in cb", W::inchesOfMercuryToCentibars, 1.0, 3.38639, 1e-5},
      {"10 mph in km/h", W::milesPerHourToKilometersPerHour, 10.0, 16.09344, 1e-9},
      {"100 km/h", W::kilometersPerHourToMilesPerHour, 100.0, 62.1371, 1e-4},
      {"10 mph in m/s", W::milesPerHourToMetersPerSecond, 10.0, 4.4704, 1e-9},
      {"30.8 m/s", W::metersPerSecondToMilesPerHour, 30.8, 68.8977, 1e-4},
      {"10 mph in knots", W::milesPerHourToKnots, 10.0, 8.68976, 1e-5},
      {"10 knots", W::knotsToMilesPerHour, 10.0, 11.5078, 1e-4},
      {"Beaufort 0", W::beaufortToMilesPerHour, 0.0, 0.0, 1e-12},
      {"Beaufort 4", W::beaufortToMilesPerHour, 4.0, 14.961, 0.001},
      {"Beaufort 12", W::beaufortToMilesPerHour, 12.0, 77.74, 0.01},
      {"1 in", W::inchesToMillimeters, 1.0, 25.4, 1e-12},
      {"4.8 mm", W::millimetersToInches, 4.8, 0.188976, 1e-6},
      {"1 in in cm", W::inchesToCentimeters, 1.0, 2.54, 1e-12},
      {"2.54 cm", W::centimetersToInches, 2.54, 1.0, 1e-12},
      {"1 mile", W::milesToInches, 1.0, 63360.0, 1e-9},
      {"63360 in", W::inchesToMiles, 63360.0, 1.0, 1e-12},
      {"1 km", W::kilometersToInches, 1.0, 39370.0787, 1e-4},
      {"39370.0787 in", W::inchesToKilometers, 39370.0787, 1.0, 1e-8},
      {"1 ft", W::feetToMeters, 1.0, 0.3048, 1e-12},
      {"35 m", W::metersToFeet, 35.0, 114.8294, 1e-4},
      {"1 cfm", W::cubicFeetPerMinuteToCubicMetersPerHour, 1.0, 1.699011, 1e-6},
      {"1 m3/h", W::cubicMetersPerHourToCubicFeetPerMinute, 1.0, 0.588578, 1e-6},
      {"1 lb/ft3", W::poundsPerCubicFootToKilogramsPerCubicMeter, 1.0, 16.018463, 1e-6},
      {"1.2 kg/m3", W::kilogramsPerCubicMeterToPoundsPerCubicFoot, 1.2, 0.074913, 1e-6},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.convert(c.input), c.expected, c.tolerance) << c.name;
  }
}

TEST(WeatherConverterTest, ConversionPairsRoundTrip) {
  using W = WeatherConverter;
  const struct {
    const char* name;
    Unary there;
    Unary back;
  } pairs[] = {
      {"temperature", W::fahrenheitToCelsius, W::celsiusToFahrenheit},
      {"millibars", W::inchesOfMercuryToMillibars, W::millibarsToInchesOfMercury},
      {"hectopascals", W::inchesOfMercuryToHectopascals, W::hectopascalsToInchesOfMercury},
      {"kilopascals", W::inchesOfMercuryToKilopascals, W::kilopascalsToInchesOfMercury},
      {"centibars", W::inchesOfMercuryToCentibars, W::centibarsToInchesOfMercury},
      {"km/h", W::milesPerHourToKilometersPerHour, W::kilometersPerHourToMilesPerHour},
      {"m/s", W::milesPerHourToMetersPerSecond, W::metersPerSecondToMilesPerHour},
      {"knots", W::milesPerHourToKnots, W::knotsToMilesPerHour},
      {"millimeters", W::inchesToMillimeters, W::millimetersToInches},
      {"centimeters", W::inchesToCentimeters, W::centimetersToInches},
      {"miles", W::inchesToMiles, W::milesToInches},
      {"kilometers", W::inchesToKilometers, W::kilometersToInches},
      {"meters", W::feetToMeters, W::metersToFeet},
      {"air flow", W::cubicFeetPerMinuteToCubicMetersPerHour, W::cubicMetersPerHourToCubicFeetPerMinute},
      {"air density", W::poundsPerCubicFootToKilogramsPerCubicMeter, W::kilogramsPerCubicMeterToPoundsPerCubicFoot},
  };
  for (const auto& pair : pairs) {
    for (double x : {-40.0, 0.0, 0.01, 29.92, 1234.5}) {
      EXPECT_NEAR(pair.back(pair.there(x)), x, 1e-9 * std::max(1.0, std::fabs(x))) << pair.name << " " << x;
    }
  }
}

struct DerivedCase {
  double first;
  double second;
  double expected;
  double tolerance;
};

TEST(WeatherConverterTest, HeatIndexMatchesNwsChart) {
  // NWS heat index chart entries (whole degrees, hence the tolerance of half a degree plus the
  // regression's own rounding).
  const DerivedCase chart[] = {
      {80, 40, 80, 0.6},   {90, 70, 106, 0.6},  {100, 50, 118, 0.6}, {96, 60, 116, 0.6},
      {86, 100, 112, 0.6}, {104, 55, 137, 0.6}, {90, 40, 91, 0.6},   {110, 40, 136, 0.6},
  };
  for (const auto& c : chart) {
    EXPECT_NEAR(WeatherConverter::heatIndexFromTemperature(c.first, c.second), c.expected, c.tolerance)
        << c.first << " F, " << c.second << " %";
  }
}

TEST(WeatherConverterTest, HeatIndexUsesSteadmanBelowEightyAndNwsAdjustments) {
  // Below 80 °F the simple formula, where it lies above the air: 0.5 · (75 + 61 + 8.4 + 8.46) = 76.43.
  EXPECT_NEAR(WeatherConverter::heatIndexFromTemperature(75, 90), 76.43, 1e-9);

  // Humid air: 85 °F at 90 % lies above the plain regression (101.58 °F) by
  // (90 − 85)/10 · (87 − 85)/5 = 0.2.
  EXPECT_NEAR(WeatherConverter::heatIndexFromTemperature(85, 90), 101.78, 0.02);
  // Dry air: 100 °F at 12 % is the plain regression (95.1 °F) less the dry-air adjustment, which
  // the air temperature bounds.
  EXPECT_EQ(WeatherConverter::heatIndexFromTemperature(100, 12), 100.0);

  // An overshooting sensor counts as saturated air.
  EXPECT_DOUBLE_EQ(WeatherConverter::heatIndexFromTemperature(86, 104),
                   WeatherConverter::heatIndexFromTemperature(86, 100));
}

// Cold or dry air feels no colder for its humidity: where a formula would give less, the heat index
// is the air temperature (a Fine Offset's 27.86 °F at 83 % was stored as 24.25 °F).
TEST(WeatherConverterTest, HeatIndexIsNeverBelowTheAirTemperature) {
  const DerivedCase atTheAir[] = {
      {-20, 0, -20, 0}, {27.86, 83, 27.86, 0}, {30, 50, 30, 0},  {39.9, 100, 39.9, 0},
      {70, 50, 70, 0},  {100, 10, 100, 0},     {110, 0, 110, 0},
  };
  for (const auto& c : atTheAir)
    EXPECT_EQ(WeatherConverter::heatIndexFromTemperature(c.first, c.second), c.expected)
        << c.first << " F, " << c.second << " %";
  for (double t = -60; t <= 130; t += 2.5) {
    for (double rh = 0; rh <= 100; rh += 5) {
      const double hi = WeatherConverter::heatIndexFromTemperature(t, rh);
      EXPECT_GE(hi, t) << t << " F, " << rh << " %";
    }
  }
}

TEST(WeatherConverterTest, WindChillMatchesNwsChart) {
  const DerivedCase chart[] = {
      {0, 15, -19, 0.5}, {-10, 30, -39, 0.5}, {30, 10, 21, 0.5}, {40, 5, 36, 0.5},
      {5, 60, -26, 0.5}, {-45, 60, -98, 0.5}, {25, 25, 9, 0.5},  {35, 20, 24, 0.5},
  };
  for (const auto& c : chart) {
    EXPECT_NEAR(WeatherConverter::windChillFromTemperature(c.first, c.second), c.expected, c.tolerance)
        << c.first << " F, " << c.second << " mph";
  }
}

TEST(WeatherConverterTest, WindChillIsTheTemperatureOutsideItsDefinition) {
  const DerivedCase cases[] = {
      {51, 20, 51, 0},    // above 50 °F
      {50, 3, 50, 0},     // 3 mph is calm for the index
      {20, 0, 20, 0},     // no wind
      {20, -4, 20, 0},    // a negative speed is no wind
      {60, kNaN, 60, 0},  // above 50 °F the wind does not matter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WeatherConverter::windChillFromTemperature(c.first, c.second), c.expected)
        << c.first << " F, " << c.second << " mph";
  }
  EXPECT_LT(WeatherConverter::windChillFromTemperature(50, 3.1), 50.0);
}

TEST(WeatherConverterTest, DewPointFollowsMagnusFormula) {
  const DerivedCase cases[] = {
      {68, 50, 48.6, 0.2}, {86, 80, 79.1, 0.2}, {77, 30, 43.2, 0.2}, {50, 20, 10.5, 0.2},
      {0, 60, -10.6, 0.2}, {32, 100, 32, 1e-9}, {90, 100, 90, 1e-9}, {90, 103, 90, 1e-9},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(WeatherConverter::dewPointFromTemperature(c.first, c.second), c.expected, c.tolerance)
        << c.first << " F, " << c.second << " %";
  }
}

TEST(WeatherConverterTest, EquilibriumMoistureContentMatchesWoodHandbook) {
  const DerivedCase cases[] = {
      {70, 50, 9.2, 0.1},    // Wood Handbook table 4-2
      {70, 80, 16.0, 0.1},   // Wood Handbook table 4-2
      {140, 55, 8.4, 0.05},  // the fit at 140 °F, 55 %
      {70, 0, 0.0, 1e-12},   // dry air dries the wood
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(WeatherConverter::emcFromTemperature(c.first, c.second), c.expected, c.tolerance)
        << c.first << " F, " << c.second << " %";
  }
  EXPECT_DOUBLE_EQ(WeatherConverter::equilibriumMoistureContentFromTemperature(70, 50),
                   WeatherConverter::emcFromTemperature(70, 50));
  EXPECT_GT(WeatherConverter::emcFromTemperature(70, 90), WeatherConverter::emcFromTemperature(70, 80));
}

TEST(WeatherConverterTest, ReducesStationPressureToSeaLevel) {
  // U.S. Standard Atmosphere: 28.86 inHg at 1000 ft (57.4 °F) and 24.90 inHg at 5000 ft
  // (41.2 °F) both reduce to the standard sea-level pressure 29.92 inHg.
  EXPECT_NEAR(WeatherConverter::absolutePressureToRelativePressure(28.86, 1000, 57.4), 29.92, 0.01);
  EXPECT_NEAR(WeatherConverter::absolutePressureToRelativePressure(24.90, 5000, 41.2), 29.92, 0.01);
  EXPECT_DOUBLE_EQ(WeatherConverter::absolutePressureToRelativePressure(29.5, 0, 70), 29.5);
  // Below sea level the pressure goes down.
  EXPECT_LT(WeatherConverter::absolutePressureToRelativePressure(30.4, -400, 90), 30.4);
  // A cold column is denser: the same station pressure means more at sea level.
  EXPECT_GT(WeatherConverter::absolutePressureToRelativePressure(26.0, 3000, 0),
            WeatherConverter::absolutePressureToRelativePressure(26.0, 3000, 100));
}

TEST(WeatherConverterTest, DirectionStringCoversSixteenPointsWithBoundaries) {
  const struct {
    double degrees;
    const char* expected;
  } cases[] = {
      {0, "N"},       {11.24, "N"},   {11.25, "NNE"}, {22.5, "NNE"},  {33.75, "NE"},   {45, "NE"},      {67.5, "ENE"},
      {90, "E"},      {112.5, "ESE"}, {135, "SE"},    {157.5, "SSE"}, {180, "S"},      {202.5, "SSW"},  {225, "SW"},
      {247.5, "WSW"}, {270, "W"},     {292.5, "WNW"}, {315, "NW"},    {337.5, "NNW"},  {348.74, "NNW"}, {348.75, "N"},
      {359.9, "N"},   {360, "N"},     {-90, "W"},     {-11.25, "N"},  {-11.26, "NNW"}, {450, "E"},      {720.1, "N"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WeatherConverter::directionString(c.degrees), QString::fromLatin1(c.expected)) << c.degrees;
  }
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_TRUE(WeatherConverter::directionString(bad).isEmpty()) << bad;
  }
}

TEST(WeatherConverterTest, SplitsDecimalDegrees) {
  const struct {
    double decimal;
    int degrees;
    int minutes;
    double seconds;
    bool hemisphere;
  } cases[] = {
      {37.5, 37, 30, 0.0, false},
      {-122.25, 122, 15, 0.0, true},
      {37.3, 37, 18, 0.0, false},
      {-0.5, 0, 30, 0.0, true},
      {45.123456, 45, 7, 24.4416, false},
      {0.0, 0, 0, 0.0, false},
      {179.999999, 179, 59, 59.9964, false},
      {kNaN, 0, 0, 0.0, false},
      {-kInf, 0, 0, 0.0, false},
  };
  for (const auto& c : cases) {
    const DegreesMinutesSeconds split = WeatherConverter::convertToDegrees(c.decimal);
    EXPECT_EQ(split.degrees, c.degrees) << c.decimal;
    EXPECT_EQ(split.minutes, c.minutes) << c.decimal;
    EXPECT_NEAR(split.seconds, c.seconds, 1e-6) << c.decimal;
    EXPECT_EQ(split.hemisphere, c.hemisphere) << c.decimal;
  }
  // A position report writes hundredths of a minute: 37.3° is 37° 18.00', not 18.99'.
  const DegreesMinutesSeconds split = WeatherConverter::convertToDegrees(37.3);
  EXPECT_EQ(static_cast<int>(split.seconds / 60.0 * 100.0), 0);
}

TEST(WeatherConverterTest, RoundsToNearestStep) {
  const struct {
    double value;
    double step;
    double expected;
  } cases[] = {
      {72.3, 10, 70},   {75, 10, 80},    {-75, 10, -80},     {72.3, -10, 70},    {29.94, 0.1, 29.9},
      {0.26, 0.5, 0.5}, {72.3, 0, 72.3}, {72.3, kNaN, 72.3}, {72.3, kInf, 72.3},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(WeatherConverter::roundValue(c.value, c.step), c.expected, 1e-9) << c.value << " to " << c.step;
  }
  EXPECT_TRUE(std::isnan(WeatherConverter::roundValue(kNaN, 10)));
}

TEST(WeatherConverterTest, NamesForecastPictures) {
  const struct {
    const char* text;
    const char* image;
  } cases[] = {
      // console forecasts
      {"Mostly Clear", "Sunny"},
      {"Partly Cloudy", "PartlyCloudy"},
      {"Mostly Cloudy", "MostlyCloudy"},
      {"Partly Cloudy, Rain within 12 hours", "Rain"},
      {"Mostly Cloudy, Snow within 12 hours", "Snow"},
      {"Mostly Cloudy, Rain or Snow within 12 hours", "RainAndSnow"},
      {"Sunny", "Sunny"},
      {"Cloudy", "Cloudy"},
      {"Rainy", "Rain"},
      {"Rainy + Cloudy", "Rain"},
      {"Snowy", "Snow"},
      // reported conditions
      {"Clear", "Sunny"},
      {"Overcast", "Cloudy"},
      {"Scattered Clouds", "PartlyCloudy"},
      {"Light Drizzle", "Rain"},
      {"Rain Showers", "Rain"},
      {"Snow Showers", "Snow"},
      {"Freezing Rain", "RainAndSnow"},
      {"Thunderstorms and Rain", "Thunderstorm"},
      {"Haze", "Fog"},
      {"PARTLY CLOUDY", "PartlyCloudy"},
      // nothing known
      {"Not available", ""},
      {"Unknown", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WeatherConverter::forecastImageFromString(QString::fromLatin1(c.text)), QString::fromLatin1(c.image))
        << c.text;
  }
}

TEST(WeatherConverterTest, UndefinedInputsGiveNaN) {
  using W = WeatherConverter;
  const struct {
    const char* name;
    Binary derive;
    double first;
    double second;
  } cases[] = {
      {"dew point, NaN temperature", W::dewPointFromTemperature, kNaN, 50},
      {"dew point, NaN humidity", W::dewPointFromTemperature, 68, kNaN},
      {"dew point, 0 %", W::dewPointFromTemperature, 68, 0},
      {"dew point, negative humidity", W::dewPointFromTemperature, 68, -5},
      {"dew point, below absolute zero", W::dewPointFromTemperature, -500, 50},
      {"heat index, NaN temperature", W::heatIndexFromTemperature, kNaN, 50},
      {"heat index, NaN humidity", W::heatIndexFromTemperature, 90, kNaN},
      {"heat index, negative humidity", W::heatIndexFromTemperature, 90, -1},
      {"wind chill, NaN temperature", W::windChillFromTemperature, kNaN, 10},
      {"wind chill, NaN wind", W::windChillFromTemperature, 20, kNaN},
      {"wind chill, infinite temperature", W::windChillFromTemperature, -kInf, 10},
      {"emc, NaN temperature", W::emcFromTemperature, kNaN, 50},
      {"emc, NaN humidity", W::emcFromTemperature, 70, kNaN},
      {"emc, negative humidity", W::emcFromTemperature, 70, -3},
      {"emc, above the fit", W::emcFromTemperature, 300, 50},
      {"emc, below the fit", W::emcFromTemperature, -100, 50},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::isnan(c.derive(c.first, c.second))) << c.name;
  }
  EXPECT_TRUE(std::isnan(W::absolutePressureToRelativePressure(kNaN, 1000, 50)));
  EXPECT_TRUE(std::isnan(W::absolutePressureToRelativePressure(29.0, kNaN, 50)));
  EXPECT_TRUE(std::isnan(W::absolutePressureToRelativePressure(29.0, 1000, kNaN)));
  EXPECT_TRUE(std::isnan(W::absolutePressureToRelativePressure(29.0, 1000, -500)));
  EXPECT_TRUE(std::isnan(W::absolutePressureToRelativePressure(29.0, -1.0e7, 50)));
  EXPECT_TRUE(std::isnan(W::beaufortToMilesPerHour(-1)));
  EXPECT_TRUE(std::isnan(W::fahrenheitToCelsius(kNaN)));
  EXPECT_TRUE(std::isnan(W::millibarsToInchesOfMercury(kNaN)));
}

TEST(CXHeartbeatTest, NotificationNamesAreDistinct) {
  const QString names[] = {kCirroluxHeartbeatNotification,    kCirroluxOneMinuteNotification,
                           kCirroluxFiveMinuteNotification,   kCirroluxTenMinuteNotification,
                           kCirroluxThirtyMinuteNotification, kCirroluxOneHourNotification,
                           kHeartBeatNotificationTimeKey};
  QSet<QString> seen;
  for (const QString& name : names) {
    EXPECT_FALSE(name.isEmpty());
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), static_cast<qsizetype>(std::size(names)));
}

}  // namespace
