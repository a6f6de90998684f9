#include "WeatherHawk600InstrumentWindowController.h"

namespace {

using D = HTTPStationInstrumentViewController::Display;
}  // namespace

std::vector<HTTPStationInstrumentViewController::Binding> WeatherHawk600InstrumentViewController::bindings() const {
  return {
      {"temperatureGauge", D::Thermometer, "temperature"},
      {"humidityGauge", D::Humidity, "humidity"},
      {"barometerGauge", D::Barometer, "relativeBarometricPressure"},
      {"windSpeedGauge", D::WindSpeed, "windSpeed", "windGust"},
      {"windDirectionGauge", D::WindDirection, "windDirection"},
      {"dewPointSegView", D::ValueField, "dewPoint", nullptr, "Dew Point"},
      {"windChillSegView", D::ValueField, "windChill", nullptr, "Wind Chill"},
      {"windGustSegView", D::ValueField, "windGust", nullptr, "Wind Gust"},
      {"yearRainSegView", D::ValueField, "yearRain", nullptr, "Year Rain"},
      {"yearSnowSegView", D::ValueField, "yearSnow", nullptr, "Year Snow"},
  };
}
