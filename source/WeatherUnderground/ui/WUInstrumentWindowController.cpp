#include "WUInstrumentWindowController.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPixmap>

#include "QVLog.h"
#include "QVView.h"
#include "WeatherUnderground/WUAgent.h"
#include "WeatherUnderground/WUConditionIcon.h"

namespace {

using D = HTTPStationInstrumentViewController::Display;
}  // namespace

std::vector<HTTPStationInstrumentViewController::Binding> WUInstrumentViewController::bindings() const {
  return {
      {"temperatureGauge", D::Thermometer, "temperature"},
      {"humidityGauge", D::Humidity, "humidity"},
      {"barometerGauge", D::Barometer, "relativeBarometricPressure"},
      {"windSpeedGauge", D::WindSpeed, "windSpeed", "windGust"},
      {"windDirectionGauge", D::WindDirection, "windDirection"},
      {"rainGauge", D::Rain, "dayRain"},
      {"heatIndexSegView", D::ValueField, "heatIndex", nullptr, "Heat Index"},
      {"dewPointSegView", D::ValueField, "dewPoint", nullptr, "Dew Point"},
      {"windChillSegView", D::ValueField, "windChill", nullptr, "Wind Chill"},
      {"hourRainSegView", D::ValueField, "rainOneHour", nullptr, "Rain (1 Hour)"},
      {"solarRadiationSegView", D::ValueField, "solarRadiation", nullptr, "Solar Radiation"},
      {"uvIndexSegView", D::ValueField, "uvIndex", nullptr, "UV Index"},
  };
}

QVView* WUInstrumentViewController::loadView() {
  QVView* panel = HTTPStationInstrumentViewController::loadView();
  weatherView_ = new QLabel(panel);
  weatherView_->setObjectName(QStringLiteral("weatherView"));
  weatherView_->setFixedSize(kWeatherViewSide, kWeatherViewSide);
  weatherView_->setAlignment(Qt::AlignCenter);
  if (auto* layout = qobject_cast<QBoxLayout*>(panel->layout())) layout->insertWidget(0, weatherView_, 0, Qt::AlignRight);
  panel->resize(panel->sizeHint());
  return panel;
}

void WUInstrumentViewController::didBind(QVView&) {
  delete conditionIcon_.data();
  auto* wu = qobject_cast<WUAgent*>(agent());
  if (!wu) return;
  conditionIcon_ = new WUConditionIcon(*wu, this);
  connect(conditionIcon_, &WUConditionIcon::iconDataChanged, this, &WUInstrumentViewController::showIcon);
}

void WUInstrumentViewController::showIcon(const QByteArray& data) {
  QPixmap picture;
  if (!weatherView_) return;
  // The bytes come from the network: a picture that does not decode leaves the view as it was.
  if (!picture.loadFromData(data)) {
    QVLog::log(QVLog::kNotice, QStringLiteral("The condition icon is not a picture; the weather view keeps its own"),
               "Weather Underground Agent");
    return;
  }
  weatherView_->setPixmap(
      picture.scaled(weatherView_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
