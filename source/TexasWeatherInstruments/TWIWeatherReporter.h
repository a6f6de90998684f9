#pragma once
// The weather summary of both Texas Weather Instruments agents: the common summary with four
// sections of their own, since these stations have three numbered temperatures, a pressure
// direction text and a lightning count instead of the properties the common sections read.

#include "Agents/WeatherReporter.h"

class TWIWeatherReporter : public WeatherReporter {
 public:
  // One sentence per valid numbered temperature, then the dew point and heat index; an empty
  // text when none is valid.
  QString temperatureReport(const Properties& properties) const override;
  QString humidityReport(const Properties& properties) const override;
  // With the direction text in lower case when the station gives one.
  QString pressureReport(const Properties& properties) const override;
  // The lightning count of the last minute; none without a valid count.
  std::optional<QString> lightningReport(const Properties& properties) const override;
};
