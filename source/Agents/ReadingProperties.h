#pragma once
// The kinds of reading most stations report, the property each is held in and the value entries
// each adds to the site dictionary (besides "_Name", "_Time" and, where it has one, "_Unit").
// A driver keeps its own list of properties; this is only what a row of a common kind means.

#include <QList>
#include <QString>
#include <memory>

class CXProperty;

enum class ReadingKind { Pressure, Temperature, Humidity, Speed, Direction, Length, Voltage };

// A new property of the kind, under `key` and shown as `name`.
std::unique_ptr<CXProperty> makeReadingProperty(ReadingKind kind, const QString& key, const QString& name);

// A row of a driver's table of properties.
struct ReadingRow {
  const char* key;
  const char* name;  // UTF-8
  ReadingKind kind;
};
std::unique_ptr<CXProperty> makeReadingProperty(const ReadingRow& row);

// A site-dictionary entry of a property's value: the key's suffix and the unit its text is in
// (an empty unit: the property's first unit).
struct ReadingEntry {
  const char* suffix;
  const char* unit;
};

// The value entries a property adds to the site dictionary.
enum class SiteEntries {
  Pressure,     // _InchesOfMercury, _Millibars
  Temperature,  // _Fahrenheit, _Celsius
  Humidity,     // _Percent
  Speed,        // _MilesPerHour, _KilometersPerHour, _MetersPerSecond, _Knots
  Direction,    // _Degrees
  Length,       // _Inches, _Miles, _Millimeters, _Centimeters, _Kilometers
  Voltage,      // _Volts
  Radiation,    // _WattsPerSquareMeter
  Flow,         // _CubicFeetPerMinute, _CubicMetersPerHour
  Density,      // _PoundsPerCubicFoot, _KilogramsPerCubicMeter
  BareKey,      // the key itself
};

QList<ReadingEntry> siteEntries(SiteEntries entries);
// Whether the property adds a "_Unit" entry too: pressures, temperatures, humidities, speeds and
// lengths.
bool siteEntriesHaveUnit(SiteEntries entries);
SiteEntries siteEntriesOf(ReadingKind kind);
QList<ReadingEntry> readingEntries(ReadingKind kind);
