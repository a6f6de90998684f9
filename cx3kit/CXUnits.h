#pragma once
// Display units of the station quantities. Every value is held in one storage unit per kind (US
// customary: °F, %, inHg, mph, degrees, inches, feet, W/m², volts); a unit here converts a value
// in storage units to itself and back, and knows how to write it for people.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What a property measures; it fixes the storage unit and the units a property can be shown in.
enum class CXPropertyKind {
  Number,       // a plain number (counts, indexes), no unit
  Text,         // a text, never a number
  Temperature,  // stored in °F
  Humidity,     // stored in %
  Pressure,     // stored in inHg
  Velocity,     // stored in mph
  Direction,    // stored in degrees
  Length,       // rain, snow, visibility: stored in inches
  Height,       // altitude, elevation, cloud base: stored in feet
  Radiation,    // stored in W/m²
  Voltage,      // stored in volts
  Flow,         // volumetric air flow: stored in cubic feet per minute
  Density,      // air density: stored in pounds per cubic foot
};

struct CXUnit {
  QString name;     // display name, e.g. "Miles Per Hour"; also the key of the per-unit readers
  QString bindKey;  // name with its first character lower-cased and blanks removed ("milesPerHour")
  QString symbol;   // short symbol shown beside a value, e.g. "mph"
  QString code;     // short code of the unit for templates, e.g. "mph"
  // Digits after the point in value texts; kTrimmedDecimals: up to two, trailing zeros dropped.
  int decimals = 1;
  static constexpr int kTrimmedDecimals = -1;
  // value in this unit = storage * scale + shift (affine for the temperatures, linear otherwise)
  double scale = 1.0;
  double shift = 0.0;
  // Listed units are the ones a kind is shown in everywhere (web pages, site dictionary); the
  // others are accepted as a display unit only when a driver or the user chooses them.
  bool listed = true;

  double fromStorage(double storageValue) const { return storageValue * scale + shift; }
  double toStorage(double unitValue) const { return (unitValue - shift) / scale; }
};

namespace CXUnits {

// The units a kind can be shown in, storage unit first.
const std::vector<CXUnit>& unitsForKind(CXPropertyKind kind);
// The unit of the kind named `name`; the name matches with or without blanks and in any case
// ("Miles Per Hour", "MilesPerHour", "milesPerHour").
const CXUnit* unitNamed(CXPropertyKind kind, const QString& name);
// A unit of any kind named `name`, with the kind it belongs to.
const CXUnit* anyUnitNamed(const QString& name, CXPropertyKind* kindOut = nullptr);
// The storage unit of a kind (nullptr for text).
const CXUnit* storageUnit(CXPropertyKind kind);
// The unit a property shown in `unitName` switches to for the metric or the English system
// (the unit itself when the kind has no alternative; the storage unit for an unknown name).
const CXUnit* metricCounterpart(CXPropertyKind kind, const QString& unitName);
const CXUnit* englishCounterpart(CXPropertyKind kind, const QString& unitName);

// The reader key of a unit name: first character lower-cased, blanks removed (bindString).
QString bindKey(const QString& unitName);

// A value text with a fixed number of decimals, always with "." and never "-0".
QString formatFixed(double value, int decimals);
// The shortest text that reads back as exactly the same double (full precision).
QString formatRoundTrip(double value);

}  // namespace CXUnits
