#pragma once
// The weather summary of a Davis agent: the common summary, section for section; the Davis
// console measures nothing that needs a section of its own.

#include "Agents/WeatherReporter.h"

class DavisWeatherReporter : public WeatherReporter {};
