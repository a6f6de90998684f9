#pragma once
// The weather summary of a WS-2000 agent: the common summary, section for section; the MK-III
// assembly measures nothing that needs a section of its own.

#include "Agents/WeatherReporter.h"

class RainWiseWS2000WeatherReporter : public WeatherReporter {};
