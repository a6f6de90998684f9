// Pictures of the Davis pane and instrument window with the emulated console's readings, for
// judging their look by eye; written into the build folder's "screenshots" folder.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMainWindow>
#include <QTabWidget>
#include <QToolButton>

#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "Davis/ui/DavisInstrumentViewController.h"
#include "Davis/ui/DavisInstrumentWindowController.h"
#include "Davis/ui/DavisViewController.h"
#include "Gauges/ui/CXGaugeView.h"
#include "QVLog.h"
#include "UiTestSupport.h"

namespace {

void save(QWidget& widget, const QString& name) {
  const QString path = screenshotPath(name);
  const QImage image = grabImage(widget);
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  EXPECT_GT(QFileInfo(path).size(), 0);
}

TEST(DavisScreenshotTest, PaneAndInstrumentWindow) {
  QVLog::setLogStandardError(false);
  DavisAgent agent;
  agent.initWithDB(nullptr);
  agent.setPortName(WeatherAgent::kEmulationSerialPortName);

  DavisViewController pane;
  pane.initWithAgent(&agent);
  pane.view()->resize(560, 420);
  save(*pane.view(), "davis-pane.png");
  pane.tabView()->setCurrentIndex(1);
  save(*pane.view(), "davis-pane-station.png");

  const std::pair<const char*, double> readings[] = {
      {"relativeBarometricPressure", 30.057}, {"indoorTemperature", 82.2},  {"indoorHumidity", 42},
      {"outdoorTemperature", 78.3},           {"outdoorHumidity", 59},      {"windSpeed", 2},
      {"windDirection", 174},                 {"tenMinuteWindGust", 6},     {"tenMinuteAverageWindSpeed", 3},
      {"dayRain", 0.12},                      {"monthRain", 1.4},           {"yearRain", 12.3},
      {"rainRate", 0.0},                      {"outdoorDewPoint", 62.8},    {"outdoorHeatIndex", 78.9},
      {"windChill", 78.3},                    {"indoorDewPoint", 57.0},     {"indoorHeatIndex", 83.0},
      {"emc", 8.1},                           {"extraTemperature1", 70.4},  {"extraHumidity1", 48},
      {"soilTemperature1", 61.2},             {"leafWetness1", 3},          {"solarRadiation", 612},
      {"uvIndex", 5.2},                       {"dayEvapotranspiration", 0.08},
  };
  for (const auto& [key, value] : readings) agent.propertyForKey(key)->setValue(value);
  agent.propertyForKey("forecast")->setStringValue("Partly cloudy with little temperature change.");

  DavisInstrumentWindowController controller;
  controller.initWithAgent(&agent);
  QWidget* window = controller.window();
  // The needles at their values rather than on their way.
  for (const auto& [key, gauge] : controller.viewController()->gauges()) {
    gauge->setInstantMovement(true);
    gauge->setValue(gauge->property());
  }
  window->show();
  const QImage picture = grabImage(*window);
  // The background picture shows around the panel (not an empty window).
  const QColor corner = picture.pixelColor(4, picture.height() - 4);
  EXPECT_NE(corner, QColor(Qt::black));
  EXPECT_NE(corner.alpha(), 0);
  save(*window, "davis-instruments.png");
  controller.viewController()->disclosureButton()->click();
  save(*window, "davis-instruments-folded.png");
  window->hide();
}

}  // namespace
