#include "DerivedReadings.h"

#include "CXProperty.h"
#include "WeatherConverter.h"

std::optional<double> derivedReading(DerivedReading reading, const CXProperty* temperature, const CXProperty* other) {
  if (!temperature || !other || !temperature->isValid() || !other->isValid()) return std::nullopt;
  const double fahrenheit = temperature->fahrenheitValue();
  switch (reading) {
    case DerivedReading::DewPoint:
      return WeatherConverter::dewPointFromTemperature(fahrenheit, other->percentValue());
    case DerivedReading::HeatIndex:
      return WeatherConverter::heatIndexFromTemperature(fahrenheit, other->percentValue());
    case DerivedReading::WindChill:
      return WeatherConverter::windChillFromTemperature(fahrenheit, other->milesPerHourValue());
  }
  return std::nullopt;
}

void setDerivedReading(CXProperty* target, DerivedReading reading, const CXProperty* temperature,
                       const CXProperty* other) {
  if (!target) return;
  if (const std::optional<double> value = derivedReading(reading, temperature, other)) target->setValue(*value);
}
