#include "Distance.h"

#include <QStringList>

#include "TextNumber.h"
#include "WeatherConverter.h"

namespace {

enum class DistanceUnit { Feet, Meters, Other };

struct Distance {
  double number = 0.0;
  DistanceUnit unit = DistanceUnit::Feet;
};

double singlePrecision(const QString& text) {
  return static_cast<double>(static_cast<float>(leadingDouble(text)));
}

DistanceUnit unitNamed(const QString& name) {
  if (name == QLatin1String("'")) return DistanceUnit::Feet;
  const QString lower = name.toLower();
  if (lower == QLatin1String("f") || lower == QLatin1String("ft") || lower == QLatin1String("feet"))
    return DistanceUnit::Feet;
  if (lower == QLatin1String("m") || lower == QLatin1String("meters")) return DistanceUnit::Meters;
  return DistanceUnit::Other;
}

Distance parseDistance(const QString& text) {
  // Split at every single blank, so that two blanks in a row make an empty part and the text
  // no longer has the two-part shape.
  const QStringList parts = text.split(QLatin1Char(' '));
  if (parts.size() == 2) return {singlePrecision(parts.at(0)), unitNamed(parts.at(1))};
  if (parts.size() == 1) {
    const DistanceUnit unit = text.contains(QLatin1Char('m')) ? DistanceUnit::Meters : DistanceUnit::Feet;
    return {singlePrecision(text), unit};
  }
  return {};
}

}  // namespace

double distanceInFeet(const QString& text) {
  const Distance distance = parseDistance(text);
  if (distance.unit == DistanceUnit::Meters) return WeatherConverter::metersToFeet(distance.number);
  return distance.number;
}

double distanceInMeters(const QString& text) {
  const Distance distance = parseDistance(text);
  if (distance.unit == DistanceUnit::Feet) return WeatherConverter::feetToMeters(distance.number);
  return distance.number;
}
