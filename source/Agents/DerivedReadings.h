#pragma once
// The readings a station does not measure but the agent works out from two it does: dew point
// and heat index from a temperature and a relative humidity, wind chill from a temperature and a
// wind speed. Only readings the station has given count; a property without a value holds no
// temperature.

#include <optional>

class CXProperty;

enum class DerivedReading { DewPoint, HeatIndex, WindChill };

// The reading from `temperature` and `other` (the humidity, or for the wind chill the wind
// speed), or none when either is missing or holds no value.
std::optional<double> derivedReading(DerivedReading reading, const CXProperty* temperature, const CXProperty* other);

// Sets `target` to the derived reading; a missing target or input changes nothing.
void setDerivedReading(CXProperty* target, DerivedReading reading, const CXProperty* temperature,
                       const CXProperty* other);
