// The Texas Weather Instruments panes and windows: the pages their buttons open, and the windows
// showing real readings from a fake station web server (the NWS-RWS's gust needle and field,
// which that station never fills; the WRL-WLS's first thermometer, which stays bound to
// temperature1 while the station reports solar radiation in its place).

#include <gtest/gtest.h>

#include <QPushButton>

#include "CXProperty.h"
#include "FakeStationWebServer.h"
#include "Gauges/ui/CXGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "HTTPTestClient.h"
#include "NetworkStationDocuments.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/TWIWRLWLSAgent.h"
#include "TexasWeatherInstruments/ui/TWIInstrumentWindowController.h"
#include "TexasWeatherInstruments/ui/TWIViewController.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/NetworkStationUITestSupport.h"

namespace {

using namespace network_ui_test;

// Checks panes and instrument windows against real agents. Pane tests click buttons and compare
// the addresses collected in opened_. Window tests put a document on server_, bind a window to an
// agent, let poll run it and then compare what the gauges and fields show with the agent's own
// properties. The server address and document have to be set before poll, since poll is what
// starts the agent.
class TWIUITest : public NetworkStationUIFixture {
 protected:
  // A value returned by start() means an error, so the wait is then skipped. Failed transactions
  // count towards the total too, so a true result says only that enough requests have finished,
  // not that a reading arrived.
  bool poll(HTTPStationAgent& agent, quint64 transactions) {
    if (!agent.isRunning() && agent.start()) return false;
    return http_test::eventually([&] {
      return agent.successfulTransactions() + agent.failedTransactions() >= transactions && !agent.isRequestInFlight();
    });
  }
  FakeStationWebServer server_;
};

TEST_F(TWIUITest, BothPanesOpenTheMakersSiteAndTheirGuidePage) {
  for (const char* agentClass : {"TWIAgent", "TWIWRLWLSAgent"}) {
    HTTPStationAgent* agent = makeAgent(QString::fromLatin1(agentClass));
    ASSERT_TRUE(agent);
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    std::unique_ptr<TWIViewController> pane(agentClass == std::string("TWIAgent") ? new TWIViewController
                                                                                  : new TWIWRLWLSViewController);
    pane->initWithAgent(agent);
    // Emptied on each pass, so the list compared below holds only this pane's pages, in click
    // order.
    opened_.clear();
    pane->button(QStringLiteral("visitManufacturer"))->click();
    pane->button(QStringLiteral("help"))->click();
    EXPECT_EQ(opened_, (QList<QUrl>{QUrl(QStringLiteral("https://www.txwxinst.com/")),
                                    QUrl(QStringLiteral("https://www.cirrolux.org/guide/doku.php?id=twi"))}))
        << agentClass;
  }
  // A guide address that is not a web address opens nothing.
  UserDefaults::standard().setValue(HTTPStationUI::kUserGuideKey, QStringLiteral("file:///etc/passwd"));
  TWIViewController pane;
  pane.initWithAgent(makeAgent(QStringLiteral("TWIAgent")));
  opened_.clear();
  pane.helpButtonAction();
  EXPECT_TRUE(opened_.isEmpty());
  // The defaults are shared by the whole process, so a leftover address would reach later tests.
  UserDefaults::standard().removeValue(HTTPStationUI::kUserGuideKey);
}

TEST_F(TWIUITest, TheNWSWindowShowsAReadingAndNoGust) {
  auto* agent = make<TWIAgent>(QStringLiteral("TWIAgent"));
  ASSERT_TRUE(agent);
  agent->setServerAddress(server_.address());
  server_.setDocument("/details.xml", station_documents::kTWIDetails);
  // The window is bound before the first poll, so the reading has to reach it through property
  // changes.
  TWIInstrumentWindowController window;
  window.initWithAgent(agent);
  ASSERT_TRUE(poll(*agent, 1));
  // poll also accepts a failed transaction, so success is checked separately.
  ASSERT_EQ(agent->successfulTransactions(), 1u);

  HTTPStationInstrumentViewController* panel = window.viewController();
  CirroluxSegView* dewPoint = panel->valueField(QStringLiteral("dewPointSegView"));
  ASSERT_TRUE(agent->propertyForKey(QStringLiteral("dewPoint"))->isValid());
  // The trailing space pins the whole number: without it a value of 4 would also match a text
  // starting with 45.
  EXPECT_TRUE(dewPoint->text().startsWith(agent->propertyForKey(QStringLiteral("dewPoint"))->stringValue() + u' '))
      << dewPoint->text().toStdString();
  EXPECT_NE(dewPoint->text(), QStringLiteral("N/A"));
  CXGaugeView* temperature = panel->gauge(QStringLiteral("temperature1Gauge"));
  // Compares the value the needle is heading for, so the result does not depend on how far it has
  // moved.
  EXPECT_DOUBLE_EQ(temperature->targetValue(), agent->propertyForKey(QStringLiteral("temperature1"))->value());
  // The station sends no gust: the needle and the field are bound to a property with no value.
  auto* wind = qobject_cast<CXWindSpeedGaugeView*>(panel->gauge(QStringLiteral("windSpeedGauge")));
  ASSERT_TRUE(wind && wind->windGustProperty());
  EXPECT_EQ(wind->windGustProperty(), agent->propertyForKey(QStringLiteral("windGust")));
  EXPECT_FALSE(wind->windGustProperty()->isValid());
  EXPECT_EQ(panel->valueField(QStringLiteral("windGustSegView"))->text(), QStringLiteral("N/A"));
}

TEST_F(TWIUITest, TheWRLFirstThermometerStaysBoundWhileTheStationSendsSolarRadiation) {
  auto* agent = make<TWIWRLWLSAgent>(QStringLiteral("TWIWRLWLSAgent"));
  ASSERT_TRUE(agent);
  agent->setServerAddress(server_.address());
  // A short interval lets the running agent fetch the second document by itself; the test calls
  // poll only once.
  agent->setPollInterval(0.05);
  server_.setDocument("/twidata.txt", station_documents::twiData(), "text/plain");
  TWIWRLWLSInstrumentWindowController window;
  window.initWithAgent(agent);
  HTTPStationInstrumentViewController* panel = window.viewController();
  CXGaugeView* first = panel->gauge(QStringLiteral("temperature1Gauge"));
  CXProperty* temperature1 = agent->propertyForKey(QStringLiteral("temperature1"));
  ASSERT_TRUE(poll(*agent, 1));
  EXPECT_TRUE(temperature1->isValid());
  EXPECT_DOUBLE_EQ(first->targetValue(), temperature1->value());

  server_.setDocument(
      "/twidata.txt",
      station_documents::twiData("24/03/14 09:21:44 157 004.3MPH 523K 069.2F 078.5F 069% 30.041F 002.19\" x 3 a b c d"),
      "text/plain");
  // Waits for the effect, not for a transaction count, because a request already under way may
  // still bring the first document.
  ASSERT_TRUE(http_test::eventually([&] { return !temperature1->visible(); }));
  // Same property object as before the switch: the gauge keeps its binding although the property
  // is now hidden and has no value.
  EXPECT_EQ(first->property(), temperature1);
  EXPECT_FALSE(temperature1->isValid());
  CirroluxSegView* solar = panel->valueField(QStringLiteral("solarRadiationSegView"));
  EXPECT_TRUE(solar->text().startsWith(QStringLiteral("523"))) << solar->text().toStdString();
  EXPECT_EQ(panel->valueField(QStringLiteral("lightningSegView"))->property(),
            agent->propertyForKey(QStringLiteral("lightning")));
}

}  // namespace
