#include "QVDateTransformer.h"

#include "Clock.h"
#include "QVDateUtilities.h"

#include <QLocale>
#include <array>
#include <cstdio>

namespace {

QString noDate() {
  return QStringLiteral("no date");
}

// The C library's "%.0f" rounds the quotient, an exact half to the even neighbour (150 seconds read
// "2 minutes"); the unit takes an "s" unless the printed count is 1.
QString countedUnit(double quotient, const char* unit) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", quotient);
  const QString count = QString::fromLatin1(digits);
  return QStringLiteral("%1 %2%3").arg(count, QLatin1String(unit), count == u"1" ? QString() : QStringLiteral("s"));
}

}  // namespace

QString QVDateTransformer::transformedValue(const std::optional<QDateTime>& date) const {
  if (!date || !date->isValid()) return noDate();
  // Comparing calendar days is comparing the starts of those days; QDate::addDays normalises
  // across month and year ends.
  const QDate day = date->toLocalTime().date();
  const QDate today = Clock::now().toLocalTime().date();
  static constexpr std::array<int, 8> kOffsets = {1, 0, -1, -2, -3, -4, -5, -6};
  const QLocale locale;
  for (int offset : kOffsets) {
    if (day != today.addDays(offset)) continue;
    switch (offset) {
      case 1:
        return QStringLiteral("tomorrow");
      case 0:
        return QStringLiteral("today at %1").arg(QVDate::localizedTime(*date));
      case -1:
        return QStringLiteral("yesterday at %1").arg(QVDate::localizedTime(*date));
      default:
        return locale.dayName(day.dayOfWeek(), QLocale::LongFormat);
    }
  }
  return locale.toString(day, QLocale::ShortFormat);
}

QString QVDateRelativeTransformer::transformedValue(const std::optional<QDateTime>& date) const {
  if (!date || !date->isValid()) return noDate();
  const double elapsed = double(date->msecsTo(Clock::now())) / 1000.0;
  if (elapsed < 0) return QStringLiteral("some point in the future");
  if (elapsed < 5) return QStringLiteral("just a few seconds");
  if (elapsed < 10) return QStringLiteral("less than 10 seconds");
  if (elapsed < 30) return QStringLiteral("less than 30 seconds");
  if (elapsed < 50) return QStringLiteral("less than a minute");
  if (elapsed < 70) return QStringLiteral("about a minute");
  if (elapsed < QVDate::kSecondsPerHour) return countedUnit(elapsed / QVDate::kSecondsPerMinute, "minute");
  if (elapsed < QVDate::kSecondsPerDay) return countedUnit(elapsed / QVDate::kSecondsPerHour, "hour");
  return countedUnit(elapsed / QVDate::kSecondsPerDay, "day");
}
