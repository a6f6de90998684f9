#pragma once
// The weather summary of a Fine Offset agent: the common summary, section for section; the
// console measures nothing that needs a section of its own.

#include "Agents/WeatherReporter.h"

class FineOffsetWeatherReporter : public WeatherReporter {};
