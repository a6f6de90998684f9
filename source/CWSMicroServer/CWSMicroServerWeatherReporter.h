#pragma once
// The weather summary of a MicroServer site: the common summary, section for section.

#include "Agents/WeatherReporter.h"

class CWSMicroServerWeatherReporter : public WeatherReporter {};
