// Pictures of every network station's settings pane and instrument window (with a reading),
// written into the build folder's screenshots so that the look can be compared by eye.

#include <gtest/gtest.h>

#include <QMainWindow>

#include "Agents/ui/HTTPStationUI.h"
#include "CXProperty.h"
#include "NetworkStationUITestSupport.h"
#include "ui/AgentViewControllerRegistry.h"

namespace {

using namespace network_ui_test;

class NetworkStationScreenshotTest : public NetworkStationUIFixture {};

// A plausible reading for every property the panels show.
void fillReading(WeatherAgent& agent) {
  const std::pair<const char*, double> values[] = {
      {"temperature", 72.4},    {"temperature1", 72.4}, {"temperature2", 68.1},  {"temperature3", 55.0},
      {"humidity", 63.0},       {"relativeBarometricPressure", 29.92},          {"windSpeed", 12.5},
      {"windGust", 19.0},       {"windDirection", 225.0}, {"dayRain", 0.42},     {"heatIndex", 73.0},
      {"dewPoint", 58.8},       {"windChill", 72.4},     {"rainRate", 0.05},     {"hourRain", 0.02},
      {"rainOneHour", 0.02},    {"weekRain", 0.9},       {"monthRain", 2.31},    {"yearRain", 11.78},
      {"totalRain", 41.2},      {"yearSnow", 8.0},       {"solarRadiation", 523}, {"lightning", 3},
      {"uvIndex", 4}};
  for (const auto& [key, value] : values)
    if (CXProperty* property = agent.propertyForKey(QString::fromLatin1(key))) property->setValue(value);
}

TEST_F(NetworkStationScreenshotTest, EveryPaneAndInstrumentWindow) {
  const QString dir = screenshotDir();
  for (const char* agentClass : {"TWIAgent", "TWIWRLWLSAgent", "CWSMicroServerAgent", "WeatherHawk600Agent",
                                 "WeatherHawkSignatureAgent", "WUAgent"}) {
    SCOPED_TRACE(agentClass);
    HTTPStationAgent* agent = makeAgent(QString::fromLatin1(agentClass));
    ASSERT_TRUE(agent);
    fillReading(*agent);

    std::unique_ptr<AgentViewController> pane = AgentViewControllerRegistry::instance().create(agent->viewControllerClass());
    ASSERT_TRUE(pane);
    pane->initWithAgent(agent);
    QWidget* view = pane->view();
    view->resize(view->sizeHint().expandedTo(QSize(520, 260)));
    const QImage paneImage = view->grab().toImage();
    ASSERT_FALSE(paneImage.isNull());
    EXPECT_TRUE(paneImage.save(QStringLiteral("%1/%2-pane.png").arg(dir, QString::fromLatin1(agentClass))));

    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(agent->instrumentWindowClasses().first()));
    auto* window = dynamic_cast<HTTPStationInstrumentWindowController*>(made.get());
    ASSERT_TRUE(window);
    window->initWithAgent(agent);
    // Let the needles reach their readings before the picture.
    window->window()->show();
    testing_support::spinFor(std::chrono::milliseconds(1500));
    const QImage windowImage = window->window()->grab().toImage();
    ASSERT_FALSE(windowImage.isNull());
    EXPECT_TRUE(windowImage.save(QStringLiteral("%1/%2-instruments.png").arg(dir, QString::fromLatin1(agentClass))));
    window->window()->close();
  }
}

}  // namespace
