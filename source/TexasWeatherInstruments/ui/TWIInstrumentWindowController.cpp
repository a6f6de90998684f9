#include "TWIInstrumentWindowController.h"

namespace {

using D = HTTPStationInstrumentViewController::Display;
}  // namespace

std::vector<HTTPStationInstrumentViewController::Binding> TWIInstrumentViewController::bindings() const {
  return {
      {"temperature1Gauge", D::Thermometer, "temperature1"},
      {"temperature2Gauge", D::Thermometer, "temperature2"},
      {"temperature3Gauge", D::Thermometer, "temperature3"},
      {"humidityGauge", D::Humidity, "humidity"},
      {"barometerGauge", D::Barometer, "relativeBarometricPressure"},
      {"windSpeedGauge", D::WindSpeed, "windSpeed", "windGust"},
      {"windDirectionGauge", D::WindDirection, "windDirection"},
      {"rainGauge", D::Rain, "dayRain"},
      {"heatIndexSegView", D::ValueField, "heatIndex", nullptr, "Heat Index"},
      {"dewPointSegView", D::ValueField, "dewPoint", nullptr, "Dew Point"},
      {"windChillSegView", D::ValueField, "windChill", nullptr, "Wind Chill"},
      {"windGustSegView", D::ValueField, "windGust", nullptr, "Wind Gust"},
      {"rainRateSegView", D::ValueField, "rainRate", nullptr, "Rain Rate"},
      {"dayRainSegView", D::ValueField, "dayRain", nullptr, "Day Rain"},
      {"monthRainSegView", D::ValueField, "monthRain", nullptr, "Month Rain"},
      {"solarRadiationSegView", D::ValueField, "solarRadiation", nullptr, "Solar Radiation"},
  };
}

std::vector<HTTPStationInstrumentViewController::Binding> TWIWRLWLSInstrumentViewController::bindings() const {
  return {
      {"temperature1Gauge", D::Thermometer, "temperature1"},
      {"temperature2Gauge", D::Thermometer, "temperature2"},
      {"temperature3Gauge", D::Thermometer, "temperature3"},
      {"humidityGauge", D::Humidity, "humidity"},
      {"barometerGauge", D::Barometer, "relativeBarometricPressure"},
      {"windSpeedGauge", D::WindSpeed, "windSpeed"},
      {"windDirectionGauge", D::WindDirection, "windDirection"},
      {"heatIndexSegView", D::ValueField, "heatIndex", nullptr, "Heat Index"},
      {"dewPointSegView", D::ValueField, "dewPoint", nullptr, "Dew Point"},
      {"windChillSegView", D::ValueField, "windChill", nullptr, "Wind Chill"},
      {"rainRateSegView", D::ValueField, "rainRate", nullptr, "Rain Rate"},
      {"dayRainSegView", D::ValueField, "dayRain", nullptr, "Day Rain"},
      {"monthRainSegView", D::ValueField, "monthRain", nullptr, "Month Rain"},
      {"totalRainSegView", D::ValueField, "totalRain", nullptr, "Total Rain"},
      {"solarRadiationSegView", D::ValueField, "solarRadiation", nullptr, "Solar Radiation"},
      {"lightningSegView", D::ValueField, "lightning", nullptr, "Lightning"},
  };
}
