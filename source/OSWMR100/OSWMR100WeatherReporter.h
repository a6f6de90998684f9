#pragma once
// The weather summary of a WMR100 agent: the common summary, section for section.

#include "Agents/WeatherReporter.h"

class OSWMR100WeatherReporter : public WeatherReporter {};
