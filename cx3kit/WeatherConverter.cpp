#include "WeatherConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exact by definition (international inch, foot, mile and nautical mile).
constexpr double kMillimetersPerInch = 25.4;
constexpr double kMetersPerFoot = 0.3048;
constexpr double kInchesPerMile = 63360.0;
constexpr double kKilometersPerMile = 1.609344;
constexpr double kMetersPerSecondPerMilePerHour = 0.44704;
constexpr double kKilometersPerNauticalMile = 1.852;
// Conventional inch of mercury (at 0 °C and standard gravity): 25.4 mmHg of 133.322387415 Pa.
constexpr double kHectopascalsPerInchOfMercury = 33.86388640341;
constexpr double kCubicMetersPerCubicFoot = kMetersPerFoot * kMetersPerFoot * kMetersPerFoot;
constexpr double kKilogramsPerPound = 0.45359237;

// Takes overshooting humidity sensors (101 %, 102 %) as saturated air.
double saturatedAtMost(double humidityPercent) {
  return humidityPercent > 100.0 ? 100.0 : humidityPercent;
}

}  // namespace

double WeatherConverter::fahrenheitToCelsius(double fahrenheit) {
  return (fahrenheit - 32.0) * 5.0 / 9.0;
}

double WeatherConverter::celsiusToFahrenheit(double celsius) {
  return celsius * 9.0 / 5.0 + 32.0;
}

double WeatherConverter::inchesOfMercuryToMillibars(double inchesOfMercury) {
  return inchesOfMercury * kHectopascalsPerInchOfMercury;
}

double WeatherConverter::millibarsToInchesOfMercury(double millibars) {
  return millibars / kHectopascalsPerInchOfMercury;
}

double WeatherConverter::inchesOfMercuryToHectopascals(double inchesOfMercury) {
  return inchesOfMercuryToMillibars(inchesOfMercury);
}

double WeatherConverter::hectopascalsToInchesOfMercury(double hectopascals) {
  return millibarsToInchesOfMercury(hectopascals);
}

double WeatherConverter::inchesOfMercuryToKilopascals(double inchesOfMercury) {
  return inchesOfMercuryToMillibars(inchesOfMercury) / 10.0;
}

double WeatherConverter::kilopascalsToInchesOfMercury(double kilopascals) {
  return millibarsToInchesOfMercury(kilopascals * 10.0);
}

double WeatherConverter::inchesOfMercuryToCentibars(double inchesOfMercury) {
  return inchesOfMercuryToKilopascals(inchesOfMercury);
}

double WeatherConverter::centibarsToInchesOfMercury(double centibars) {
  return kilopascalsToInchesOfMercury(centibars);
}

double WeatherConverter::milesPerHourToKilometersPerHour(double milesPerHour) {
  return milesPerHour * kKilometersPerMile;
}

double WeatherConverter::kilometersPerHourToMilesPerHour(double kilometersPerHour) {
  return kilometersPerHour / kKilometersPerMile;
}

double WeatherConverter::milesPerHourToMetersPerSecond(double milesPerHour) {
  return milesPerHour * kMetersPerSecondPerMilePerHour;
}

double WeatherConverter::metersPerSecondToMilesPerHour(double metersPerSecond) {
  return metersPerSecond / kMetersPerSecondPerMilePerHour;
}

double WeatherConverter::milesPerHourToKnots(double milesPerHour) {
  return milesPerHour * kKilometersPerMile / kKilometersPerNauticalMile;
}

double WeatherConverter::knotsToMilesPerHour(double knots) {
  return knots * kKilometersPerNauticalMile / kKilometersPerMile;
}

double WeatherConverter::beaufortToMilesPerHour(double beaufort) {
  if (!(beaufort >= 0.0)) return kNaN;
  return metersPerSecondToMilesPerHour(0.836 * std::pow(beaufort, 1.5));
}

double WeatherConverter::inchesToMillimeters(double inches) {
  return inches * kMillimetersPerInch;
}

double WeatherConverter::millimetersToInches(double millimeters) {
  return millimeters / kMillimetersPerInch;
}

double WeatherConverter::inchesToCentimeters(double inches) {
  return inches * kMillimetersPerInch / 10.0;
}

double WeatherConverter::centimetersToInches(double centimeters) {
  return centimeters * 10.0 / kMillimetersPerInch;
}

double WeatherConverter::inchesToMiles(double inches) {
  return inches / kInchesPerMile;
}

double WeatherConverter::milesToInches(double miles) {
  return miles * kInchesPerMile;
}

double WeatherConverter::inchesToKilometers(double inches) {
  return inches * kMillimetersPerInch / 1.0e6;
}

double WeatherConverter::kilometersToInches(double kilometers) {
  return kilometers * 1.0e6 / kMillimetersPerInch;
}

double WeatherConverter::feetToMeters(double feet) {
  return feet * kMetersPerFoot;
}

double WeatherConverter::metersToFeet(double meters) {
  return meters / kMetersPerFoot;
}

double WeatherConverter::cubicFeetPerMinuteToCubicMetersPerHour(double cubicFeetPerMinute) {
  return cubicFeetPerMinute * kCubicMetersPerCubicFoot * 60.0;
}

double WeatherConverter::cubicMetersPerHourToCubicFeetPerMinute(double cubicMetersPerHour) {
  return cubicMetersPerHour / 60.0 / kCubicMetersPerCubicFoot;
}

double WeatherConverter::poundsPerCubicFootToKilogramsPerCubicMeter(double poundsPerCubicFoot) {
  return poundsPerCubicFoot * kKilogramsPerPound / kCubicMetersPerCubicFoot;
}

double WeatherConverter::kilogramsPerCubicMeterToPoundsPerCubicFoot(double kilogramsPerCubicMeter) {
  return kilogramsPerCubicMeter * kCubicMetersPerCubicFoot / kKilogramsPerPound;
}

// Magnus form with the coefficients of Alduchov and Eskridge, "Improved Magnus Form
// Approximation of Saturation Vapor Pressure", J. Appl. Meteor. 35 (1996) 601-609:
// γ = ln(RH/100) + a·T/(b + T), Td = b·γ/(a − γ), with a = 17.625 and b = 243.04 °C.
// Within 0.4 °C of the exact dew point from −40 °C to 50 °C.
double WeatherConverter::dewPointFromTemperature(double fahrenheit, double humidityPercent) {
  constexpr double a = 17.625;
  constexpr double b = 243.04;
  const double humidity = saturatedAtMost(humidityPercent);
  if (!(humidity > 0.0) || !std::isfinite(fahrenheit)) return kNaN;
  const double celsius = fahrenheitToCelsius(fahrenheit);
  if (!(b + celsius > 0.0)) return kNaN;
  const double gamma = std::log(humidity / 100.0) + a * celsius / (b + celsius);
  if (!(a - gamma > 0.0)) return kNaN;
  return celsiusToFahrenheit(b * gamma / (a - gamma));
}

namespace {

// NWS Weather Prediction Center, "The Heat Index Equation": the Steadman approximation
// HI = 0.5·(T + 61 + 1.2·(T − 68) + 0.094·RH) is computed first; where it reaches 80 °F, the
// Rothfusz regression (NWS Technical Attachment SR 90-23) applies instead, less the dry-air
// adjustment below 13 % between 80 and 112 °F, plus the humid-air adjustment above 85 % between
// 80 and 87 °F. For finite `t` in °F and `rh` from 0 to 100 %.
double nwsHeatIndexFormula(double t, double rh) {
  const double simple = 0.5 * (t + 61.0 + (t - 68.0) * 1.2 + rh * 0.094);
  if (simple < 80.0) return simple;

  double hi = -42.379 + 2.04901523 * t + 10.14333127 * rh - 0.22475541 * t * rh - 0.00683783 * t * t -
              0.05481717 * rh * rh + 0.00122874 * t * t * rh + 0.00085282 * t * rh * rh - 0.00000199 * t * t * rh * rh;
  if (rh < 13.0 && t >= 80.0 && t <= 112.0) {
    hi -= (13.0 - rh) / 4.0 * std::sqrt((17.0 - std::fabs(t - 95.0)) / 17.0);
  } else if (rh > 85.0 && t >= 80.0 && t <= 87.0) {
    hi += (rh - 85.0) / 10.0 * ((87.0 - t) / 5.0);
  }
  return hi;
}

}  // namespace

// The index says how much warmer humid air feels. Where the formulas give less than the air
// temperature (cold air, where the simple formula falls far below it, or very dry air), the air
// temperature is the heat index, as stations and other weather programs give it.
double WeatherConverter::heatIndexFromTemperature(double fahrenheit, double humidityPercent) {
  const double rh = saturatedAtMost(humidityPercent);
  const double t = fahrenheit;
  if (!(rh >= 0.0) || !std::isfinite(t)) return kNaN;
  return std::max(t, nwsHeatIndexFormula(t, rh));
}

// NWS wind chill temperature index (2001):
// WC = 35.74 + 0.6215·T − 35.75·V^0.16 + 0.4275·T·V^0.16, with V the wind speed in mph at
// 10 m. The NWS defines it only at or below 50 °F and above 3 mph; elsewhere the air
// temperature is what the wind makes it feel like.
double WeatherConverter::windChillFromTemperature(double fahrenheit, double milesPerHour) {
  if (!std::isfinite(fahrenheit)) return kNaN;
  if (fahrenheit > 50.0) return fahrenheit;
  if (std::isnan(milesPerHour) || std::isinf(milesPerHour)) return kNaN;
  if (milesPerHour <= 3.0) return fahrenheit;
  const double v = std::pow(milesPerHour, 0.16);
  return 35.74 + 0.6215 * fahrenheit - 35.75 * v + 0.4275 * fahrenheit * v;
}

// Hailwood–Horrobin two-hydrate sorption model as fitted in the USDA Forest Products
// Laboratory's Wood Handbook (FPL-GTR-190, chapter 4, equation 4-5), temperature in °F and h the
// relative humidity as a fraction:
//   M = 1800/W · [K·h/(1 − K·h) + (K1·K·h + 2·K1·K2·K²·h²) / (1 + K1·K·h + K1·K2·K²·h²)]
//   W  = 330 + 0.452·T + 0.00415·T²
//   K  = 0.791 + 4.63e-4·T − 8.44e-7·T²
//   K1 = 6.34 + 7.75e-4·T − 9.35e-5·T²
//   K2 = 1.09 + 2.84e-2·T − 9.04e-5·T²
double WeatherConverter::emcFromTemperature(double fahrenheit, double humidityPercent) {
  // The Handbook tabulates 30 to 270 °F; the fit stays sound down to -40 °F, while near 290 °F
  // its denominator passes through zero.
  constexpr double lowestFahrenheit = -40.0;
  constexpr double highestFahrenheit = 270.0;
  const double rh = saturatedAtMost(humidityPercent);
  const double t = fahrenheit;
  if (!(rh >= 0.0) || !(t >= lowestFahrenheit && t <= highestFahrenheit)) return kNaN;

  const double h = rh / 100.0;
  const double w = 330.0 + 0.452 * t + 0.00415 * t * t;
  const double k = 0.791 + 4.63e-4 * t - 8.44e-7 * t * t;
  const double k1 = 6.34 + 7.75e-4 * t - 9.35e-5 * t * t;
  const double k2 = 1.09 + 2.84e-2 * t - 9.04e-5 * t * t;
  const double kh = k * h;
  const double denominator = 1.0 + k1 * kh + k1 * k2 * kh * kh;
  return 1800.0 / w * (kh / (1.0 - kh) + (k1 * kh + 2.0 * k1 * k2 * kh * kh) / denominator);
}

double WeatherConverter::equilibriumMoistureContentFromTemperature(double fahrenheit, double humidityPercent) {
  return emcFromTemperature(fahrenheit, humidityPercent);
}

// Reduction through a fictitious air column that has the station's temperature at its top and
// warms with the troposphere's standard lapse rate L = 6.5 K/km down to sea level (U.S. Standard
// Atmosphere, 1976; the barometric formula the WMO's reduction rests on):
//   P0 = P · (1 + L·h / Ts)^(g0·M / (R*·L)),   exponent 5.25588,
// with h the elevation in metres and Ts the station temperature in kelvin.
double WeatherConverter::absolutePressureToRelativePressure(double inchesOfMercury, double elevationFeet,
                                                            double fahrenheit) {
  constexpr double lapseRate = 0.0065;          // K/m
  constexpr double standardGravity = 9.80665;   // m/s²
  constexpr double molarMassOfAir = 0.0289644;  // kg/mol
  constexpr double gasConstant = 8.31432;       // J/(mol·K), the 1976 standard's value
  constexpr double exponent = standardGravity * molarMassOfAir / (gasConstant * lapseRate);

  if (!std::isfinite(inchesOfMercury) || !std::isfinite(elevationFeet) || !std::isfinite(fahrenheit)) return kNaN;
  const double stationKelvin = fahrenheitToCelsius(fahrenheit) + 273.15;
  if (!(stationKelvin > 0.0)) return kNaN;
  const double base = 1.0 + lapseRate * feetToMeters(elevationFeet) / stationKelvin;
  if (!(base > 0.0)) return kNaN;
  return inchesOfMercury * std::pow(base, exponent);
}

QString WeatherConverter::directionString(double degrees) {
  static const std::array<const char*, 16> kPoints = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                                      "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
  if (!std::isfinite(degrees)) return {};
  double angle = std::fmod(degrees, 360.0);
  if (angle < 0.0) angle += 360.0;
  const auto sector = static_cast<std::size_t>(std::floor((angle + 11.25) / 22.5)) % kPoints.size();
  return QString::fromLatin1(kPoints[sector]);
}

DegreesMinutesSeconds WeatherConverter::convertToDegrees(double decimalDegrees) {
  DegreesMinutesSeconds result;
  if (!std::isfinite(decimalDegrees)) return result;
  result.hemisphere = decimalDegrees < 0.0;
  // Work in seconds rounded to the microsecond, so that 37.3° splits into 37° 18' 0" and not
  // into 37° 17' 59.99999" through the binary representation of 0.3.
  const double totalSeconds = std::round(std::fabs(decimalDegrees) * 3600.0 * 1.0e6) / 1.0e6;
  const double wholeDegrees = std::floor(totalSeconds / 3600.0);
  const double remainder = totalSeconds - wholeDegrees * 3600.0;
  const double wholeMinutes = std::floor(remainder / 60.0);
  if (wholeDegrees > static_cast<double>(std::numeric_limits<int>::max())) return {};
  result.degrees = static_cast<int>(wholeDegrees);
  result.minutes = static_cast<int>(wholeMinutes);
  result.seconds = remainder - wholeMinutes * 60.0;
  return result;
}

double WeatherConverter::roundValue(double value, double toNearest) {
  const double step = std::fabs(toNearest);
  if (step == 0.0 || !std::isfinite(step)) return value;
  const double rounded = std::round(value / step) * step;
  return std::isfinite(rounded) ? rounded : value;
}

QString WeatherConverter::forecastImageFromString(const QString& forecast) {
  const QString text = forecast.toLower();
  const auto mentions = [&text](std::initializer_list<const char*> words) {
    for (const char* word : words) {
      if (text.contains(QLatin1String(word))) return true;
    }
    return false;
  };

  // Precipitation outranks the sky cover: "Partly Cloudy, Rain within 12 hours" is a rain
  // forecast.
  if (mentions({"thunder", "lightning", "hail"})) return QStringLiteral("Thunderstorm");
  const bool snow = mentions({"snow", "flurr", "blizzard"});
  // Showers are rain unless they are snow showers.
  const bool rain = mentions({"rain", "drizzle"}) || (!snow && mentions({"shower"}));
  if ((rain && snow) || mentions({"sleet", "ice pellet", "freezing rain", "freezing drizzle"})) {
    return QStringLiteral("RainAndSnow");
  }
  if (snow) return QStringLiteral("Snow");
  if (rain) return QStringLiteral("Rain");
  if (mentions({"fog", "mist", "haze", "smoke"})) return QStringLiteral("Fog");
  if (mentions({"mostly cloudy", "partly sunny"})) return QStringLiteral("MostlyCloudy");
  if (mentions({"partly cloudy", "scattered clouds", "few clouds", "mostly sunny"})) {
    return QStringLiteral("PartlyCloudy");
  }
  if (mentions({"cloud", "overcast"})) return QStringLiteral("Cloudy");
  if (mentions({"sun", "clear", "fair"})) return QStringLiteral("Sunny");
  return {};
}
