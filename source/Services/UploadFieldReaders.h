#pragma once
// The readings the HTTP upload services send, each in the unit its service wants. The property
// holds its value in the storage unit; these read it in the unit named, or, for the readings that
// have no unit of their own (solar radiation in W/m², the UV index), as the plain number.

#include "CXProperty.h"
#include "WeatherConverter.h"

namespace upload_readers {

inline double fahrenheit(const CXProperty& p) {
  return p.fahrenheitValue();
}
inline double celsius(const CXProperty& p) {
  return p.celsiusValue();
}
inline double degrees(const CXProperty& p) {
  return p.degreesValue();
}
inline double milesPerHour(const CXProperty& p) {
  return p.milesPerHourValue();
}
inline double metersPerSecond(const CXProperty& p) {
  return p.metersPerSecondValue();
}
inline double percent(const CXProperty& p) {
  return p.percentValue();
}
inline double inches(const CXProperty& p) {
  return p.inchesValue();
}
inline double millimeters(const CXProperty& p) {
  return p.millimetersValue();
}
inline double inchesOfMercury(const CXProperty& p) {
  return p.inchesOfMercuryValue();
}
inline double kilopascals(const CXProperty& p) {
  return WeatherConverter::inchesOfMercuryToKilopascals(p.inchesOfMercuryValue());
}
inline double plainNumber(const CXProperty& p) {
  return p.value();
}

// Weathercloud wants most readings as whole tenths (and the pressure as hundredths of a kPa).
template <double (*reader)(const CXProperty&), int factor>
double scaled(const CXProperty& p) {
  return reader(p) * factor;
}

}  // namespace upload_readers
