#pragma once
// The time every component reads. Tests fix or advance it so that dates in texts, day boundaries
// and staleness rules are reproducible; by default it is the system clock.

#include <QDateTime>

class Clock {
 public:
  static QDateTime now();
  // Seconds since 1970 with fractions.
  static double nowSeconds();
  // Milliseconds since 1970: now() without making a local date-time.
  static qint64 nowMSecs();

  // Test control: a fixed instant, moved only by advance(); reset() returns to the system clock.
  static void setFixed(const QDateTime& instant);
  static void advance(double seconds);
  static void reset();
  static bool isFixed();
};
