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
  return nullptr;
}

QList<ReadingEntry> readingEntries(ReadingKind kind) {
  switch (kind) {
    case ReadingKind::Pressure:
      return {{"_InchesOfMercury", "Inches Of Mercury"}, {"_Millibars", "Millibars"}};
    case ReadingKind::Temperature:
      return {{"_Fahrenheit", "Fahrenheit"}, {"_Celsius", "Celsius"}};
    case ReadingKind::Humidity:
      return {{"_Percent", "Percent"}};
    case ReadingKind::Speed:
      return {{"_MilesPerHour", "Miles Per Hour"},
              {"_KilometersPerHour", "Kilometers Per Hour"},
              {"_MetersPerSecond", "Meters Per Second"},
              {"_Knots", "Knots"}};
    case ReadingKind::Direction:
      return {{"_Degrees", "Degrees"}};
    case ReadingKind::Length:
      return {{"_Inches", "Inches"},
              {"_Miles", "Miles"},
              {"_Millimeters", "Millimeters"},
              {"_Centimeters", "Centimeters"},
              {"_Kilometers", "Kilometers"}};
    case ReadingKind::Voltage:
      return {{"_Volts", "Volts"}};
  }
  return {};
}
