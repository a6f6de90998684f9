/*
 * Decides whether a reported latitude, longitude or elevation text is a number in range. The four
 * checks parse through decimalNumber(), so a text it refuses fails each of them, and both
 * elevation checks compare in metres.
 */
#include "SitePosition.h"

#include <QRegularExpression>

namespace SitePosition {

namespace {

constexpr double kMetersPerFoot = 0.3048;

bool isElevationMeters(double meters) { return meters >= kLowestElevationMeters && meters <= kHighestElevationMeters; }

}  // namespace

std::optional<double> decimalNumber(const QString& text) {
  static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
  const QString trimmed = text.trimmed();
  if (!number.match(trimmed).hasMatch()) return std::nullopt;
  bool ok = false;
  const double value = trimmed.toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

bool isLatitude(const QString& text) {
  const std::optional<double> degrees = decimalNumber(text);
  return degrees && *degrees >= -90.0 && *degrees <= 90.0;
}

bool isLongitude(const QString& text) {
  const std::optional<double> degrees = decimalNumber(text);
  return degrees && *degrees >= -180.0 && *degrees <= 180.0;
}

bool isElevationInMeters(const QString& text) {
  const std::optional<double> meters = decimalNumber(text);
  return meters && isElevationMeters(*meters);
}

bool isElevationText(const QString& text) {
  // The lazy group leaves blanks before the unit to \s*, so "656 ft" gives "656" and "ft".
  static const QRegularExpression withUnit(QStringLiteral("^(.*?)\\s*(ft|m)$"), QRegularExpression::CaseInsensitiveOption);
  const QString trimmed = text.trimmed();
  const QRegularExpressionMatch match = withUnit.match(trimmed);
  const bool metres = match.hasMatch() && match.captured(2).compare(QLatin1String("m"), Qt::CaseInsensitive) == 0;
  const std::optional<double> value = decimalNumber(match.hasMatch() ? match.captured(1) : trimmed);
  if (!value) return false;
  // "656 ft" becomes 199.9 m and passes; a bare "30000" is 9144 m and fails, while "30000 m" is
  // not converted and fails too.
  return isElevationMeters(metres ? *value : *value * kMetersPerFoot);
}

}  // namespace SitePosition
