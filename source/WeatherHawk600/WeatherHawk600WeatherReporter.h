#pragma once
// The weather summary of a WeatherHawk site: the common summary, section for section.

#include "Agents/WeatherReporter.h"

class WeatherHawk600WeatherReporter : public WeatherReporter {};
