#pragma once
// The weather summary of a CC-3000 agent: the common summary, section for section; the MK-III
// assembly measures nothing that needs a section of its own.

#include "Agents/WeatherReporter.h"

class RainWiseCC3000WeatherReporter : public WeatherReporter {};
