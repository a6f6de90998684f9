#include "CXUnits.h"

#include "QuorvaneStringAdditions.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Factors from the storage unit of each kind.
constexpr double kMillibarsPerInchOfMercury = 33.86388666666671;
constexpr double kKilometersPerMile = 1.609344;
constexpr double kMetersPerSecondPerMph = 0.44704;
constexpr double kKnotsPerMph = 0.8689762419006479;
constexpr double kMillimetersPerInch = 25.4;
constexpr double kInchesPerMile = 63360.0;
constexpr double kMetersPerFoot = 0.3048;
constexpr double kCubicMetersPerHourPerCfm = 0.028316846592 * 60.0;
constexpr double kKilogramsPerCubicMeterPerPoundPerCubicFoot = 16.018463373960138;

CXUnit makeUnit(const QString& name, const QString& symbol, const QString& code, int decimals, double scale = 1.0,
                double shift = 0.0, bool listed = true) {
  CXUnit unit;
  unit.name = name;
  unit.bindKey = CXUnits::bindKey(name);
  unit.symbol = symbol;
  unit.code = code;
  unit.decimals = decimals;
  unit.scale = scale;
  unit.shift = shift;
  unit.listed = listed;
  return unit;
}

const std::map<CXPropertyKind, std::vector<CXUnit>>& table() {
  static const std::map<CXPropertyKind, std::vector<CXUnit>> units = [] {
    std::map<CXPropertyKind, std::vector<CXUnit>> t;
    // A plain number has one nameless unit so that it still has a value text in every list of
    // units (the web page writes one line per unit).
    t[CXPropertyKind::Number] = {makeUnit(QString(), QString(), QString(), CXUnit::kTrimmedDecimals)};
    t[CXPropertyKind::Text] = {makeUnit(QStringLiteral("Text"), QString(), QString(), 0)};
    t[CXPropertyKind::Temperature] = {
        makeUnit(QStringLiteral("Fahrenheit"), QStringLiteral("°F"), QStringLiteral("F"), 1),
        makeUnit(QStringLiteral("Celsius"), QStringLiteral("°C"), QStringLiteral("C"), 1, 5.0 / 9.0, -32.0 * 5.0 / 9.0),
    };
    t[CXPropertyKind::Humidity] = {makeUnit(QStringLiteral("Percent"), QStringLiteral("%"), QStringLiteral("%"), 0)};
    t[CXPropertyKind::Pressure] = {
        makeUnit(QStringLiteral("Inches Of Mercury"), QStringLiteral("inHg"), QStringLiteral("inHg"), 2),
        makeUnit(QStringLiteral("Millibars"), QStringLiteral("mb"), QStringLiteral("mb"), 1,
                 kMillibarsPerInchOfMercury),
        // Offered for display only: barometers abroad read hectopascals, soil-moisture sensors
        // (soil water tension) read centibars.
        makeUnit(QStringLiteral("Hectopascals"), QStringLiteral("hPa"), QStringLiteral("hPa"), 1,
                 kMillibarsPerInchOfMercury, 0.0, false),
        makeUnit(QStringLiteral("Centibars"), QStringLiteral("cb"), QStringLiteral("cb"), 0,
                 kMillibarsPerInchOfMercury / 10.0, 0.0, false),
    };
    t[CXPropertyKind::Velocity] = {
        makeUnit(QStringLiteral("Miles Per Hour"), QStringLiteral("mph"), QStringLiteral("mph"), 1),
        makeUnit(QStringLiteral("Kilometers Per Hour"), QStringLiteral("km/h"), QStringLiteral("kph"), 1,
                 kKilometersPerMile),
        makeUnit(QStringLiteral("Meters Per Second"), QStringLiteral("m/s"), QStringLiteral("m/s"), 1,
                 kMetersPerSecondPerMph),
        makeUnit(QStringLiteral("Knots"), QStringLiteral("kts"), QStringLiteral("kts"), 1, kKnotsPerMph),
    };
    t[CXPropertyKind::Direction] = {makeUnit(QStringLiteral("Degrees"), QStringLiteral("°"), QStringLiteral("deg"), 0)};
    t[CXPropertyKind::Length] = {
        makeUnit(QStringLiteral("Inches"), QStringLiteral("in"), QStringLiteral("in"), 2),
        makeUnit(QStringLiteral("Miles"), QStringLiteral("mi"), QStringLiteral("mi"), 2, 1.0 / kInchesPerMile),
        makeUnit(QStringLiteral("Millimeters"), QStringLiteral("mm"), QStringLiteral("mm"), 1, kMillimetersPerInch),
        makeUnit(QStringLiteral("Centimeters"), QStringLiteral("cm"), QStringLiteral("cm"), 2,
                 kMillimetersPerInch / 10.0),
        makeUnit(QStringLiteral("Kilometers"), QStringLiteral("km"), QStringLiteral("km"), 2,
                 kMillimetersPerInch / 1.0e6),
    };
    t[CXPropertyKind::Height] = {
        makeUnit(QStringLiteral("Feet"), QStringLiteral("ft"), QStringLiteral("ft"), 0),
        makeUnit(QStringLiteral("Meters"), QStringLiteral("m"), QStringLiteral("m"), 0, kMetersPerFoot),
    };
    t[CXPropertyKind::Radiation] = {
        makeUnit(QStringLiteral("Watts Per Square Meter"), QStringLiteral("W/m²"), QStringLiteral("W/m2"), 0)};
    t[CXPropertyKind::Voltage] = {makeUnit(QStringLiteral("Volts"), QStringLiteral("V"), QStringLiteral("V"), 2)};
    t[CXPropertyKind::Flow] = {
        makeUnit(QStringLiteral("Cubic Feet Per Minute"), QStringLiteral("ft³/min"), QStringLiteral("cfm"), 0),
        makeUnit(QStringLiteral("Cubic Meters Per Hour"), QStringLiteral("m³/h"), QStringLiteral("m3/h"), 0,
                 kCubicMetersPerHourPerCfm),
    };
    t[CXPropertyKind::Density] = {
        makeUnit(QStringLiteral("Pounds Per Cubic Foot"), QStringLiteral("lb/ft³"), QStringLiteral("lb/ft3"), 4),
        makeUnit(QStringLiteral("Kilograms Per Cubic Meter"), QStringLiteral("kg/m³"), QStringLiteral("kg/m3"), 3,
                 kKilogramsPerCubicMeterPerPoundPerCubicFoot),
    };
    return t;
  }();
  return units;
}

// The metric counterpart of each English unit, and back; kinds without an entry keep their unit.
const QHash<QString, QString>& metricOf() {
  static const QHash<QString, QString> map = {
      {QStringLiteral("Fahrenheit"), QStringLiteral("Celsius")},
      {QStringLiteral("Inches Of Mercury"), QStringLiteral("Millibars")},
      {QStringLiteral("Centibars"), QStringLiteral("Millibars")},
      {QStringLiteral("Miles Per Hour"), QStringLiteral("Kilometers Per Hour")},
      {QStringLiteral("Knots"), QStringLiteral("Kilometers Per Hour")},
      {QStringLiteral("Inches"), QStringLiteral("Millimeters")},
      {QStringLiteral("Miles"), QStringLiteral("Kilometers")},
      {QStringLiteral("Feet"), QStringLiteral("Meters")},
      {QStringLiteral("Cubic Feet Per Minute"), QStringLiteral("Cubic Meters Per Hour")},
      {QStringLiteral("Pounds Per Cubic Foot"), QStringLiteral("Kilograms Per Cubic Meter")},
  };
  return map;
}

const QHash<QString, QString>& englishOf() {
  static const QHash<QString, QString> map = {
      {QStringLiteral("Celsius"), QStringLiteral("Fahrenheit")},
      {QStringLiteral("Millibars"), QStringLiteral("Inches Of Mercury")},
      {QStringLiteral("Hectopascals"), QStringLiteral("Inches Of Mercury")},
      {QStringLiteral("Kilometers Per Hour"), QStringLiteral("Miles Per Hour")},
      {QStringLiteral("Meters Per Second"), QStringLiteral("Miles Per Hour")},
      {QStringLiteral("Millimeters"), QStringLiteral("Inches")},
      {QStringLiteral("Centimeters"), QStringLiteral("Inches")},
      {QStringLiteral("Kilometers"), QStringLiteral("Miles")},
      {QStringLiteral("Meters"), QStringLiteral("Feet")},
      {QStringLiteral("Cubic Meters Per Hour"), QStringLiteral("Cubic Feet Per Minute")},
      {QStringLiteral("Kilograms Per Cubic Meter"), QStringLiteral("Pounds Per Cubic Foot")},
  };
  return map;
}

QString folded(const QString& name) {
  QString result;
  result.reserve(name.size());
  for (QChar c : name)
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) result.append(c.toLower());
  return result;
}

// The folded names of each kind's units, in the order of the table, folded once.
const std::map<CXPropertyKind, std::vector<QString>>& foldedNames() {
  static const std::map<CXPropertyKind, std::vector<QString>> names = [] {
    std::map<CXPropertyKind, std::vector<QString>> t;
    for (const auto& [kind, units] : table())
      for (const CXUnit& unit : units) t[kind].push_back(folded(unit.name));
    return t;
  }();
  return names;
}

}  // namespace

namespace CXUnits {

const std::vector<CXUnit>& unitsForKind(CXPropertyKind kind) {
  static const std::vector<CXUnit> none;
  const auto it = table().find(kind);
  return it == table().end() ? none : it->second;
}

const CXUnit* unitNamed(CXPropertyKind kind, const QString& name) {
  const std::vector<CXUnit>& units = unitsForKind(kind);
  // Properties, readers and pages name units as the table does, or by their reader keys; only
  // other spellings are folded.
  for (const CXUnit& unit : units)
    if (unit.name == name || unit.bindKey == name) return &unit;
  const auto names = foldedNames().find(kind);
  if (names == foldedNames().end()) return nullptr;
  const QString wanted = folded(name);
  for (size_t i = 0; i < units.size(); ++i)
    if (names->second[i] == wanted) return &units[i];
  return nullptr;
}

const CXUnit* anyUnitNamed(const QString& name, CXPropertyKind* kindOut) {
  if (folded(name).isEmpty()) return nullptr;
  for (const auto& [kind, units] : table()) {
    if (kind == CXPropertyKind::Text) continue;
    if (const CXUnit* unit = unitNamed(kind, name)) {
      if (kindOut) *kindOut = kind;
      return unit;
    }
  }
  return nullptr;
}

const CXUnit* storageUnit(CXPropertyKind kind) {
  const auto& units = unitsForKind(kind);
  return units.empty() ? nullptr : &units.front();
}

const CXUnit* metricCounterpart(CXPropertyKind kind, const QString& unitName) {
  const CXUnit* current = unitNamed(kind, unitName);
  if (!current) return storageUnit(kind);
  const auto it = metricOf().find(current->name);
  if (it == metricOf().end()) return current;
  const CXUnit* metric = unitNamed(kind, it.value());
  return metric ? metric : current;
}

const CXUnit* englishCounterpart(CXPropertyKind kind, const QString& unitName) {
  const CXUnit* current = unitNamed(kind, unitName);
  if (!current) return storageUnit(kind);
  const auto it = englishOf().find(current->name);
  if (it == englishOf().end()) return current;
  const CXUnit* english = unitNamed(kind, it.value());
  return english ? english : current;
}

QString bindKey(const QString& unitName) {
  return QVString::bindString(unitName);
}

QString formatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return QStringLiteral("N/A");
  const bool trim = decimals == CXUnit::kTrimmedDecimals;
  QString text = QString::number(value, 'f', trim ? 2 : std::clamp(decimals, 0, 15));
  if (trim && text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  // A value that rounds to zero reads "0", not "-0".
  if (text.startsWith(QLatin1Char('-'))) {
    bool allZero = true;
    for (int i = 1; i < text.size(); ++i)
      if (text[i] != QLatin1Char('0') && text[i] != QLatin1Char('.')) allZero = false;
    if (allZero) text.remove(0, 1);
  }
  return text;
}

QString formatRoundTrip(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  if (value == 0.0) return QStringLiteral("0");
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace CXUnits
