// Pictures of the Davis pane and instrument window with the emulated console's readings, for
// judging their look by eye; written into the build folder's "screenshots" folder.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMainWindow>
#include <QTabWidget>
#include <QToolButton>

#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "Davis/DavisTestWaits.h"
#include "Davis/ui/DavisInstrumentViewController.h"
#include "Davis/ui/DavisInstrumentWindowController.h"
#include "Davis/ui/DavisViewController.h"
#include "Gauges/ui/CXGaugeView.h"
#include "QVLog.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

namespace {

QImage save(QWidget& widget, const QString& name) {
  const QString path = screenshotPath(name);
  const QImage image = grabImage(widget);
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  EXPECT_GT(QFileInfo(path).size(), 0);
  return image;
}

TEST(DavisScreenshotTest, PaneAndInstrumentWindow) {
  QVLog::setLogStandardError(false);
  DavisAgent agent;
  agent.initWithDB(nullptr);
  agent.setPortName(WeatherAgent::kEmulationSerialPortName);

  DavisViewController pane;
  pane.initWithAgent(&agent);
  // The port menu is filled once the pane's listing arrives.
  ASSERT_TRUE(davis_test::waitUntil([&pane] { return !pane.isListingPorts(); }));
  EXPECT_EQ(pane.serialPortBox()->currentText(), WeatherAgent::kEmulationSerialPortName);
  pane.view()->resize(560, 420);
  pane.view()->show();
  const QImage first = save(*pane.view(), "davis-pane.png");
  EXPECT_TRUE(showsTexts(first, *pane.view()));
  EXPECT_TRUE(showsDrawn(first, *pane.view(), *pane.tabView()->currentWidget()));
  pane.tabView()->setCurrentIndex(1);
  const QImage station = save(*pane.view(), "davis-pane-station.png");
  EXPECT_TRUE(showsTexts(station, *pane.view()));
  EXPECT_TRUE(showsDrawn(station, *pane.view(), *pane.tabView()->currentWidget()));
  // The second tab's page, not the first one's.
  const QRect page = placeIn(*pane.view(), *pane.tabView()->currentWidget());
  EXPECT_NE(first.copy(page), station.copy(page));
  pane.view()->hide();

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
  // Every gauge drawn in its place.
  for (const auto& [key, gauge] : controller.viewController()->gauges())
    EXPECT_TRUE(showsDrawn(picture, *window, *gauge, 32)) << key.toStdString();
  EXPECT_TRUE(showsTexts(picture, *window));
  save(*window, "davis-instruments.png");
  controller.viewController()->disclosureButton()->click();
  const QImage folded = save(*window, "davis-instruments-folded.png");
  EXPECT_LT(folded.height(), picture.height());
  EXPECT_TRUE(showsTexts(folded, *window));
  window->hide();
}

}  // namespace
