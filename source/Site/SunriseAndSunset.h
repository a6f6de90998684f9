#pragma once
// Sunrise and sunset at a place, from the public-domain "sunriset" computation: the sun's upper
// limb 35 arc-minutes below the horizon (refraction), for the calendar day that a date falls on
// in the process's time zone. Times come back as instants cut down to the whole minute.
//
// Near the poles the computation does not fail: in polar night both times fall at the sun's
// transit, in midnight sun they lie twelve hours before and after it.

#include <QDateTime>
#include <QTimeZone>
#include <QVariantMap>

class SunriseAndSunset {
 public:
  SunriseAndSunset() = delete;

  // {"sunrise": QDateTime, "sunset": QDateTime} for the day of `date`; latitude and longitude in
  // decimal degrees, north and east positive. The time zone does not change the result (the day
  // is the one of the process's own time zone); it is accepted for callers that have one.
  static QVariantMap sunriseAndSetForDate(const QDateTime& date, double lat, double lon, const QTimeZone& timezone);
  static QDateTime sunriseForDate(const QDateTime& date, double lat, double lon, const QTimeZone& timezone);
  static QDateTime sunsetForDate(const QDateTime& date, double lat, double lon, const QTimeZone& timezone);
  // Whether `time` is after that day's sunset or before its sunrise.
  static bool isDarkAtLat(double lat, double lon, const QDateTime& time, const QTimeZone& timezone);

  // The routine itself: rise and set in hours of Universal Time from 0 h UT of the day (they can
  // fall below 0 or above 24); returns 0, or -1 when the sun stays below `altitude` all day, +1
  // when it stays above.
  static int sunriset(int year, int month, int day, double lon, double lat, double altitude, bool upperLimb,
                      double* rise, double* set);
  // Hours between the sun's rising and setting through `altitude`.
  static double dayLength(int year, int month, int day, double lon, double lat, double altitude, bool upperLimb);
};
