#pragma once
// The instrument window of the WeatherHawk 600 and Signature Series stations: the temperature,
// humidity and barometer dials, the wind dial with its gust needle, the wind direction, and the
// value fields of dew point, wind chill, gust, year rain and year snow (shown even where the
// Signature agent hides the snow total in the property list).

#include "Agents/ui/HTTPStationUI.h"

class WeatherHawk600InstrumentViewController : public HTTPStationInstrumentViewController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("WeatherHawk600InstrumentViewController")

 protected:
  std::vector<Binding> bindings() const override;
};

class WeatherHawk600InstrumentWindowController : public HTTPStationInstrumentWindowController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("WeatherHawk600InstrumentWindowController")

 protected:
  std::unique_ptr<HTTPStationInstrumentViewController> makeViewController() const override {
    return std::make_unique<WeatherHawk600InstrumentViewController>();
  }
};
