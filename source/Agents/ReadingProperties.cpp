/*
 * Maps a kind of reading to the CXProperty that holds it and to the text pairs that describe its
 * units. One switch picks the property factory; another turns the kind into a SiteEntries group,
 * which siteEntries() expands into pairs. SiteEntries is the wider enum: no ReadingKind leads to
 * Radiation, Flow or Density, so those are reached only by passing the group itself. No state is
 * kept, so the functions can be called in any order.
 */
#include "ReadingProperties.h"

#include "CXProperty.h"

std::unique_ptr<CXProperty> makeReadingProperty(ReadingKind kind, const QString& key, const QString& name) {
  switch (kind) {
    case ReadingKind::Pressure:
      return CXProperty::pressurePropertyNamed(key, name);
    case ReadingKind::Temperature:
      return CXProperty::temperaturePropertyNamed(key, name);
    case ReadingKind::Humidity:
      return CXProperty::humidityPropertyNamed(key, name);
    case ReadingKind::Speed:
      return CXProperty::velocityPropertyNamed(key, name);
    case ReadingKind::Direction:
      return CXProperty::directionPropertyNamed(key, name);
    case ReadingKind::Length:
      return CXProperty::lengthPropertyNamed(key, name);
    case ReadingKind::Voltage:
      return CXProperty::electromotiveForcePropertyNamed(key, name);
  }
  // A value outside the cases gives null. With no default above, a compiler that checks enum
  // switches can report a kind added without a factory.
  return nullptr;
}

std::unique_ptr<CXProperty> makeReadingProperty(const ReadingRow& row) {
  return makeReadingProperty(row.kind, QString::fromUtf8(row.key), QString::fromUtf8(row.name));
}

QList<ReadingEntry> siteEntries(SiteEntries entries) {
  switch (entries) {
    case SiteEntries::Pressure:
      return {{"_InchesOfMercury", "Inches Of Mercury"}, {"_Millibars", "Millibars"}};
    case SiteEntries::Temperature:
      return {{"_Fahrenheit", "Fahrenheit"}, {"_Celsius", "Celsius"}};
    case SiteEntries::Humidity:
      return {{"_Percent", "Percent"}};
    case SiteEntries::Speed:
      return {{"_MilesPerHour", "Miles Per Hour"},
              {"_KilometersPerHour", "Kilometers Per Hour"},
              {"_MetersPerSecond", "Meters Per Second"},
              {"_Knots", "Knots"}};
    case SiteEntries::Direction:
      return {{"_Degrees", "Degrees"}};
    case SiteEntries::Length:
      return {{"_Inches", "Inches"},
              {"_Miles", "Miles"},
              {"_Millimeters", "Millimeters"},
              {"_Centimeters", "Centimeters"},
              {"_Kilometers", "Kilometers"}};
    case SiteEntries::Voltage:
      return {{"_Volts", "Volts"}};
    case SiteEntries::Radiation:
      return {{"_WattsPerSquareMeter", "Watts Per Square Meter"}};
    case SiteEntries::Flow:
      return {{"_CubicFeetPerMinute", "Cubic Feet Per Minute"}, {"_CubicMetersPerHour", "Cubic Meters Per Hour"}};
    case SiteEntries::Density:
      return {{"_PoundsPerCubicFoot", "Pounds Per Cubic Foot"},
              {"_KilogramsPerCubicMeter", "Kilograms Per Cubic Meter"}};
    case SiteEntries::BareKey:
      return {{"", ""}};
  }
  return {};
}

// The answer can't be deduced from siteEntries(): Direction and Voltage list a named unit there,
// yet answer false here. A group added later also falls to the default and answers false until it
// gets a case.
bool siteEntriesHaveUnit(SiteEntries entries) {
  switch (entries) {
    case SiteEntries::Pressure:
    case SiteEntries::Temperature:
    case SiteEntries::Humidity:
    case SiteEntries::Speed:
    case SiteEntries::Length:
      return true;
    default:
      return false;
  }
}

SiteEntries siteEntriesOf(ReadingKind kind) {
  switch (kind) {
    case ReadingKind::Pressure:
      return SiteEntries::Pressure;
    case ReadingKind::Temperature:
      return SiteEntries::Temperature;
    case ReadingKind::Humidity:
      return SiteEntries::Humidity;
    case ReadingKind::Speed:
      return SiteEntries::Speed;
    case ReadingKind::Direction:
      return SiteEntries::Direction;
    case ReadingKind::Length:
      return SiteEntries::Length;
    case ReadingKind::Voltage:
      return SiteEntries::Voltage;
  }
  // A value outside the cases falls back to the BareKey group, so readingEntries() then still
  // gives one pair, not an empty list.
  return SiteEntries::BareKey;
}

// For example, Speed gives SiteEntries::Speed and so four pairs, from "_MilesPerHour" to "_Knots",
// in the order listed there.
QList<ReadingEntry> readingEntries(ReadingKind kind) { return siteEntries(siteEntriesOf(kind)); }
