// Pictures of every gauge and of a panel of them, written into the build folder so that the look
// can be compared by eye (CI keeps them).

#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>

#include "CXProperty.h"
#include "GaugeTestSupport.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"

namespace {

QString screenshotDir() {
  QString base = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (base.isEmpty()) base = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  const QString dir = base + QStringLiteral("/screenshots/gauges");
  QDir().mkpath(dir);
  return dir;
}

struct Station {
  Station() {
    outdoor->setValue(55);
    outdoor->setValue(81);
    outdoor->setValue(72.4);
    humidity->setValue(40);
    humidity->setValue(71);
    humidity->setValue(63);
    pressure->setValue(29.42);
    pressure->setValue(30.21);
    pressure->setValue(29.92);
    speed->setValue(4);
    speed->setValue(22);
    speed->setValue(12.5);
    gust->setValue(27);
    direction->setValue(200);
    direction->setValue(240);
    direction->setValue(225);
    rain->setValue(0.8);
    rain->setValue(1.2);
  }
  std::unique_ptr<CXProperty> outdoor =
      CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  std::unique_ptr<CXProperty> humidity =
      CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Humidity"));
  std::unique_ptr<CXProperty> pressure =
      CXProperty::pressurePropertyNamed(QStringLiteral("relativeBarometricPressure"), QStringLiteral("Barometer"));
  std::unique_ptr<CXProperty> speed =
      CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  std::unique_ptr<CXProperty> gust =
      CXProperty::velocityPropertyNamed(QStringLiteral("tenMinuteWindGust"), QStringLiteral("Gust"));
  std::unique_ptr<CXProperty> direction =
      CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Wind Direction"));
  std::unique_ptr<CXProperty> rain = CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Rain"));
};

template <typename Gauge>
Gauge* bound(CXProperty* property, QSize size, QWidget* parent = nullptr) {
  auto* gauge = new Gauge(parent);
  gauge->resize(size);
  gauge->setInstantMovement(true);
  gauge->setProperty(property);
  return gauge;
}

bool hasPicture(const QImage& image) {
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7)
      if (image.pixelColor(x, y).alpha() > 0) return true;
  return false;
}

TEST(GaugeScreenshots, EachGaugeAndAPanel) {
  Station station;
  const QString dir = screenshotDir();
  std::vector<std::pair<QString, std::unique_ptr<CXGaugeView>>> gauges;
  gauges.emplace_back("thermometer", bound<CXThermometerGaugeView>(station.outdoor.get(), QSize(112, 512)));
  gauges.emplace_back("humidity", bound<CXHumidityGaugeView>(station.humidity.get(), QSize(512, 512)));
  gauges.emplace_back("barometer", bound<CXBarometerGaugeView>(station.pressure.get(), QSize(512, 512)));
  auto* wind = bound<CXWindSpeedGaugeView>(station.speed.get(), QSize(512, 512));
  wind->setWindGustProperty(station.gust.get());
  gauges.emplace_back("windspeed", wind);
  auto* compass = bound<CXWindDirectionGaugeView>(station.direction.get(), QSize(512, 512));
  gauges.emplace_back("winddirection", compass);
  gauges.emplace_back("rain", bound<CXRainGaugeView>(station.rain.get(), QSize(98, 512)));
  gauges.emplace_back("humidity-small", bound<CXHumidityGaugeView>(station.humidity.get(), QSize(160, 160)));
  for (auto& [name, gauge] : gauges) {
    const QImage image = gauge->bitmapRepresentation();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_TRUE(hasPicture(image)) << name.toStdString();
    EXPECT_TRUE(image.save(dir + "/" + name + ".png")) << dir.toStdString();
  }

  QWidget panel;
  panel.setStyleSheet(QStringLiteral("background: #3a4a5a"));
  panel.setAutoFillBackground(true);
  auto* grid = new QGridLayout(&panel);
  grid->addWidget(bound<CXThermometerGaugeView>(station.outdoor.get(), QSize(56, 256)), 0, 0, 2, 1);
  grid->addWidget(bound<CXHumidityGaugeView>(station.humidity.get(), QSize(200, 200)), 0, 1);
  grid->addWidget(bound<CXBarometerGaugeView>(station.pressure.get(), QSize(200, 200)), 0, 2);
  auto* panelWind = bound<CXWindSpeedGaugeView>(station.speed.get(), QSize(200, 200));
  panelWind->setWindGustProperty(station.gust.get());
  grid->addWidget(panelWind, 1, 1);
  grid->addWidget(bound<CXWindDirectionGaugeView>(station.direction.get(), QSize(200, 200)), 1, 2);
  grid->addWidget(bound<CXRainGaugeView>(station.rain.get(), QSize(49, 256)), 0, 3, 2, 1);
  for (CXGaugeView* gauge : panel.findChildren<CXGaugeView*>()) gauge->setMinimumSize(gauge->size());
  panel.resize(panel.sizeHint());
  panel.show();
  const QImage shot = grabImage(panel);
  EXPECT_TRUE(shot.save(dir + "/panel.png"));
}

}  // namespace
