// Pictures of both RainWise settings panes and both instrument windows with values, written into
// the build folder (screenshots/rainwise) so that the look can be compared by eye.

#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>
#include <QTabWidget>

#include "CXProperty.h"
#include "Gauges/ui/CXGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "RainWise/ui/RainWiseCC3000InstrumentWindowController.h"
#include "RainWise/ui/RainWiseWS2000InstrumentWindowController.h"
#include "RainWiseUITestSupport.h"

namespace {

using namespace rainwise_ui_test;

QString screenshotDir() {
  QString base = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (base.isEmpty()) base = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  const QString dir = base + QStringLiteral("/screenshots/rainwise");
  QDir().mkpath(dir);
  return dir;
}

void save(QWidget& widget, const QString& name) {
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  const QString path = screenshotDir() + "/" + name + ".png";
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  EXPECT_TRUE(QFileInfo(path).size() > 0);
}

void setReadings(WeatherAgent& agent) {
  const QList<QPair<const char*, double>> readings{
      {"temperature", 68.4}, {"humidity", 57},          {"relativeBarometricPressure", 30.08},
      {"windSpeed", 9.5},    {"windGust", 17},          {"windDirection", 225},
      {"dayRain", 0.42},     {"indoorTemperature", 71.2}, {"dewPoint", 52.6},
      {"heatIndex", 68.4},   {"windChill", 66.9},       {"stationBattery", 13.2}};
  for (const auto& [key, value] : readings)
    if (CXProperty* property = agent.propertyForKey(QString::fromLatin1(key))) property->setValue(value);
}

class RainWiseScreenshotTest : public RainWiseUIFixture {};

TEST_F(RainWiseScreenshotTest, PanesAndInstrumentWindows) {
  auto cc3000 = makeAgent<RainWiseCC3000Agent>();
  auto ws2000 = makeAgent<RainWiseWS2000Agent>();
  cc3000->setPortName(QStringLiteral("ttyUSB0"));
  ws2000->setPortName(QStringLiteral("ttyS0"));
  {
    TestCC3000Pane pane(true, {QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")});
    pane.initWithAgent(cc3000.get());
    QWidget* view = pane.view();
    view->resize(560, 380);
    view->show();
    save(*view, "RainWiseCC3000Pane");
    pane.tabView()->setCurrentIndex(1);
    save(*view, "RainWiseCC3000PaneLog");
  }
  {
    TestWS2000Pane pane({QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")});
    pane.initWithAgent(ws2000.get());
    QWidget* view = pane.view();
    view->resize(560, 380);
    view->show();
    save(*view, "RainWiseWS2000Pane");
  }

  const QList<QPair<QString, WeatherAgent*>> windows{{"RainWiseCC3000Instruments", cc3000.get()},
                                                    {"RainWiseWS2000Instruments", ws2000.get()}};
  for (const auto& [name, agent] : windows) {
    std::unique_ptr<RainWiseInstrumentWindowController> controller;
    if (agent == cc3000.get())
      controller = std::make_unique<RainWiseCC3000InstrumentWindowController>();
    else
      controller = std::make_unique<RainWiseWS2000InstrumentWindowController>();
    controller->initWithAgent(agent);
    // The needles stand at their values at once.
    for (CXGaugeView* gauge : controller->viewController()->view()->findChildren<CXGaugeView*>())
      gauge->setInstantMovement(true);
    setReadings(*agent);
    controller->showWindow();
    save(*controller->window(), name);
    controller->closeWindow();
  }
}

}  // namespace
