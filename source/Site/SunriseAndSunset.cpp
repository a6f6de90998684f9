#include "SunriseAndSunset.h"

#include <QDate>
#include <cmath>

namespace {

constexpr double kRadiansPerDegree = M_PI / 180.0;
constexpr double kDegreesPerRadian = 180.0 / M_PI;
// 35 arc-minutes below the horizon: the refraction at the horizon.
constexpr double kRiseAndSetAltitude = -35.0 / 60.0;

double sind(double degrees) { return std::sin(degrees * kRadiansPerDegree); }
double cosd(double degrees) { return std::cos(degrees * kRadiansPerDegree); }
double atan2d(double y, double x) { return kDegreesPerRadian * std::atan2(y, x); }
double acosd(double x) { return kDegreesPerRadian * std::acos(x); }

// Days since 2000 January 0.0 UT (negative before), for 0 h UT of a Gregorian date.
long daysSince2000Jan0(int year, int month, int day) {
  return 367L * year - ((7 * (year + ((month + 9) / 12))) / 4) + ((275 * month) / 9) + day - 730530L;
}

// An angle reduced to 0..360 degrees.
double revolution(double x) { return x - 360.0 * std::floor(x / 360.0); }
// An angle reduced to -180..180 degrees.
double rev180(double x) { return x - 360.0 * std::floor(x / 360.0 + 0.5); }

// The sidereal time at Greenwich at 0 h UT, in degrees.
double gmst0(double d) { return revolution((180.0 + 356.0470 + 282.9404) + (0.9856002585 + 4.70935E-5) * d); }

// The sun's true ecliptic longitude (degrees) and its distance (astronomical units).
void sunPosition(double d, double* longitude, double* distance) {
  const double meanAnomaly = revolution(356.0470 + 0.9856002585 * d);
  const double perihelion = 282.9404 + 4.70935E-5 * d;
  const double eccentricity = 0.016709 - 1.151E-9 * d;
  const double eccentricAnomaly =
      meanAnomaly + eccentricity * kDegreesPerRadian * sind(meanAnomaly) * (1.0 + eccentricity * cosd(meanAnomaly));
  const double x = cosd(eccentricAnomaly) - eccentricity;
  const double y = std::sqrt(1.0 - eccentricity * eccentricity) * sind(eccentricAnomaly);
  *distance = std::sqrt(x * x + y * y);
  *longitude = atan2d(y, x) + perihelion;
  if (*longitude >= 360.0) *longitude -= 360.0;
}

// The sun's right ascension and declination (degrees) and its distance.
void sunRightAscensionAndDeclination(double d, double* rightAscension, double* declination, double* distance) {
  double longitude = 0.0;
  sunPosition(d, &longitude, distance);
  const double x = *distance * cosd(longitude);
  double y = *distance * sind(longitude);
  const double obliquity = 23.4393 - 3.563E-7 * d;
  const double z = y * sind(obliquity);
  y = y * cosd(obliquity);
  *rightAscension = atan2d(y, x);
  *declination = atan2d(z, std::sqrt(x * x + y * y));
}

}  // namespace

int SunriseAndSunset::sunriset(int year, int month, int day, double lon, double lat, double altitude, bool upperLimb,
                               double* rise, double* set) {
  // Local mean solar noon of the day.
  const double d = static_cast<double>(daysSince2000Jan0(year, month, day)) + 0.5 - lon / 360.0;
  const double siderealTime = revolution(gmst0(d) + 180.0 + lon);
  double rightAscension = 0.0, declination = 0.0, distance = 1.0;
  sunRightAscensionAndDeclination(d, &rightAscension, &declination, &distance);
  const double transit = 12.0 - rev180(siderealTime - rightAscension) / 15.0;
  const double apparentRadius = 0.2666 / distance;
  if (upperLimb) altitude -= apparentRadius;

  int result = 0;
  double arc = 0.0;  // hours from the transit to the altitude
  const double cosArc = (sind(altitude) - sind(lat) * sind(declination)) / (cosd(lat) * cosd(declination));
  if (cosArc >= 1.0) {
    result = -1;
    arc = 0.0;
  } else if (cosArc <= -1.0) {
    result = 1;
    arc = 12.0;
  } else {
    arc = acosd(cosArc) / 15.0;
  }
  *rise = transit - arc;
  *set = transit + arc;
  return result;
}

double SunriseAndSunset::dayLength(int year, int month, int day, double lon, double lat, double altitude,
                                   bool upperLimb) {
  const double d = static_cast<double>(daysSince2000Jan0(year, month, day)) + 0.5 - lon / 360.0;
  const double obliquity = 23.4393 - 3.563E-7 * d;
  double longitude = 0.0, distance = 1.0;
  sunPosition(d, &longitude, &distance);
  const double sinDeclination = sind(obliquity) * sind(longitude);
  const double cosDeclination = std::sqrt(1.0 - sinDeclination * sinDeclination);
  if (upperLimb) altitude -= 0.2666 / distance;
  const double cosArc = (sind(altitude) - sind(lat) * sinDeclination) / (cosd(lat) * cosDeclination);
  if (cosArc >= 1.0) return 0.0;
  if (cosArc <= -1.0) return 24.0;
  return (2.0 / 15.0) * acosd(cosArc);
}

QVariantMap SunriseAndSunset::sunriseAndSetForDate(const QDateTime& date, double lat, double lon, const QTimeZone&) {
  const QDate day = date.toLocalTime().date();
  double rise = 0.0, set = 0.0;
  sunriset(day.year(), day.month(), day.day(), lon, lat, kRiseAndSetAltitude, true, &rise, &set);
  const QDateTime midnightUT(day, QTime(0, 0), Qt::UTC);
  // Whole minutes, the seconds dropped (the minute below for a time before 0 h UT).
  const auto instant = [&midnightUT](double hours) {
    const qint64 minutes = static_cast<qint64>(std::floor(hours * 60.0));
    return midnightUT.addSecs(minutes * 60).toLocalTime();
  };
  return {{QStringLiteral("sunrise"), instant(rise)}, {QStringLiteral("sunset"), instant(set)}};
}

QDateTime SunriseAndSunset::sunriseForDate(const QDateTime& date, double lat, double lon, const QTimeZone& timezone) {
  return sunriseAndSetForDate(date, lat, lon, timezone).value(QStringLiteral("sunrise")).toDateTime();
}

QDateTime SunriseAndSunset::sunsetForDate(const QDateTime& date, double lat, double lon, const QTimeZone& timezone) {
  return sunriseAndSetForDate(date, lat, lon, timezone).value(QStringLiteral("sunset")).toDateTime();
}

bool SunriseAndSunset::isDarkAtLat(double lat, double lon, const QDateTime& time, const QTimeZone& timezone) {
  const QVariantMap times = sunriseAndSetForDate(time, lat, lon, timezone);
  return time > times.value(QStringLiteral("sunset")).toDateTime() ||
         time < times.value(QStringLiteral("sunrise")).toDateTime();
}
