// The WeatherHawk pane and window, which serve the 600 and the Signature Series: the pages, a
// reading from a fake station web server on the window, and the Signature's year snow field,
// shown although the property list hides it.

#include <gtest/gtest.h>

#include <QPushButton>

#include "CXProperty.h"
#include "FakeStationWebServer.h"
#include "Gauges/ui/CXGaugeView.h"
#include "HTTPTestClient.h"
#include "NetworkStationDocuments.h"
#include "WeatherHawk600/WeatherHawk600Agent.h"
#include "WeatherHawk600/ui/WeatherHawk600InstrumentWindowController.h"
#include "WeatherHawk600/ui/WeatherHawk600ViewController.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/NetworkStationUITestSupport.h"

namespace {

using namespace network_ui_test;

class WeatherHawkUITest : public NetworkStationUIFixture {};

TEST_F(WeatherHawkUITest, ThePaneOpensTheMakersSiteAndTheGuide) {
  WeatherHawk600ViewController pane;
  pane.initWithAgent(makeAgent(QStringLiteral("WeatherHawkSignatureAgent")));
  EXPECT_FALSE(pane.button(QStringLiteral("stationSupport")));
  pane.button(QStringLiteral("visitManufacturer"))->click();
  pane.button(QStringLiteral("help"))->click();
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl(QStringLiteral("https://www.weatherhawk.com/")),
                                  QUrl(QStringLiteral("https://www.cirrolux.org/guide/doku.php?id=weatherhawk_600"))}));
}

TEST_F(WeatherHawkUITest, TheSignatureWindowShowsAReadingAndTheHiddenSnowTotal) {
  FakeStationWebServer server;
  auto* agent = make<WeatherHawk600Agent>(QStringLiteral("WeatherHawkSignatureAgent"));
  ASSERT_TRUE(agent);
  CXProperty* snow = agent->propertyForKey(QStringLiteral("yearSnow"));
  ASSERT_TRUE(snow);
  EXPECT_FALSE(snow->visible());
  agent->setStationAddress(server.address());
  server.setDocument("/get_public_tbl.cgi", station_documents::kWeatherHawkTable);
  WeatherHawk600InstrumentWindowController window;
  window.initWithAgent(agent);
  ASSERT_FALSE(agent->start().has_value());
  ASSERT_TRUE(http_test::eventually([&] { return agent->successfulTransactions() + agent->failedTransactions() > 0; }));
  ASSERT_EQ(agent->successfulTransactions(), 1u) << server.requests().front().target.toStdString();

  HTTPStationInstrumentViewController* panel = window.viewController();
  CXGaugeView* humidity = panel->gauge(QStringLiteral("humidityGauge"));
  EXPECT_DOUBLE_EQ(humidity->targetValue(), 55.0);
  CirroluxSegView* rain = panel->valueField(QStringLiteral("yearRainSegView"));
  EXPECT_TRUE(rain->text().startsWith(QStringLiteral("1.0"))) << rain->text().toStdString();
  CirroluxSegView* snowField = panel->valueField(QStringLiteral("yearSnowSegView"));
  ASSERT_TRUE(snowField);
  EXPECT_EQ(snowField->property(), snow);
  snow->setValue(3.5);
  EXPECT_EQ(snowField->text(), snow->stringValue() + QStringLiteral(" in"));
  EXPECT_FALSE(snowField->isHidden());
}

}  // namespace
