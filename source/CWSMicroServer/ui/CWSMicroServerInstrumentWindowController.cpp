#include "CWSMicroServerInstrumentWindowController.h"

namespace {

using D = HTTPStationInstrumentViewController::Display;
}  // namespace

std::vector<HTTPStationInstrumentViewController::Binding> CWSMicroServerInstrumentViewController::bindings() const {
  return {
      {"temperatureGauge", D::Thermometer, "temperature"},
      {"humidityGauge", D::Humidity, "humidity"},
      {"barometerGauge", D::Barometer, "relativeBarometricPressure"},
      {"windSpeedGauge", D::WindSpeed, "windSpeed"},
      {"windDirectionGauge", D::WindDirection, "windDirection"},
      {"heatIndexSegView", D::ValueField, "heatIndex", nullptr, "Heat Index"},
      {"dewPointSegView", D::ValueField, "dewPoint", nullptr, "Dew Point"},
      {"windChillSegView", D::ValueField, "windChill", nullptr, "Wind Chill"},
      {"rainRateSegView", D::ValueField, "rainRate", nullptr, "Rain Rate"},
      {"hourRainSegView", D::ValueField, "hourRain", nullptr, "Hour Rain"},
      {"dayRainSegView", D::ValueField, "dayRain", nullptr, "Day Rain"},
      {"weekRainSegView", D::ValueField, "weekRain", nullptr, "Week Rain"},
      {"monthRainSegView", D::ValueField, "monthRain", nullptr, "Month Rain"},
      {"yearRainSegView", D::ValueField, "yearRain", nullptr, "Year Rain"},
  };
}
