#pragma once
// The weather summary of a Weather Underground data source: the common summary, section for
// section.

#include "Agents/WeatherReporter.h"

class WUWeatherReporter : public WeatherReporter {};
