// The Weather Underground pane and window: the service's pages for the station (its ID
// percent-encoded as one query value), and the window after a reply from a fake service on
// 127.0.0.1: its fields and dials, and the condition icon the reply names, fetched from the same
// fake server and shown in the weather view.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "CXProperty.h"
#include "FakeStationWebServer.h"
#include "Gauges/ui/CXGaugeView.h"
#include "HTTPTestClient.h"
#include "WeatherUnderground/WUAgent.h"
#include "WeatherUnderground/WUProtocol.h"
#include "WeatherUnderground/ui/WUInstrumentWindowController.h"
#include "WeatherUnderground/ui/WUViewController.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/NetworkStationUITestSupport.h"

namespace {

using namespace network_ui_test;

class WUUITest : public NetworkStationUIFixture {};

TEST_F(WUUITest, TheButtonsOpenTheServicesPagesForTheStation) {
  auto* agent = make<WUAgent>(QStringLiteral("WUAgent"));
  ASSERT_TRUE(agent);
  WUViewController pane;
  pane.initWithAgent(agent);
  EXPECT_EQ(pane.addressField()->text(), QStringLiteral("KORD"));
  // Whatever the user types is the station's ID, sent encoded.
  pane.addressField()->setText(QStringLiteral("K OR/D&x=1"));
  emit pane.addressField()->editingFinished();
  ASSERT_EQ(agent->stationID(), QStringLiteral("K OR/D&x=1"));
  for (const char* name : {"visitManufacturer", "visitStation", "showRapidFire", "help"})
    pane.button(QString::fromLatin1(name))->click();
  ASSERT_EQ(opened_.size(), 4);
  EXPECT_EQ(opened_[0], QUrl(QStringLiteral("https://www.wunderground.com/")));
  EXPECT_EQ(opened_[1].path(), QStringLiteral("/cgi-bin/findweather/getForecast"));
  EXPECT_EQ(opened_[1].query(QUrl::FullyEncoded), QStringLiteral("query=K%20OR%2FD%26x%3D1"));
  EXPECT_EQ(opened_[2].path(), QStringLiteral("/swf/Rapid_Fire.swf"));
  EXPECT_EQ(opened_[2].query(QUrl::FullyEncoded), QStringLiteral("units=english&station=K%20OR%2FD%26x%3D1"));
  EXPECT_EQ(opened_[3], QUrl(QStringLiteral("https://www.cirrolux.org/guide/doku.php?id=weather_underground")));
}

TEST_F(WUUITest, TheWindowShowsTheReplyAndItsConditionIcon) {
  FakeStationWebServer server;
  UserDefaults::standard().setValue(WUAgent::kAPIHostKey, server.address());
  const QString key = QStringLiteral("0123456789abcdef");
  UserDefaults::standard().setValue(WUAgent::kAPIKeyKey, key);
  QImage red(16, 16, QImage::Format_RGB32);
  red.fill(QColor(220, 20, 20));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  server.setDocument("/icons/mostlycloudy.png", png, "image/png");
  const QByteArray reply = "<response><current_observation><weather>Mostly Cloudy</weather>"
                           "<temp_f>47.8</temp_f><relative_humidity>59%</relative_humidity>"
                           "<wind_mph>3.7</wind_mph><wind_gust_mph>9.3</wind_gust_mph><dewpoint_f>34</dewpoint_f>"
                           "<UV>3</UV><precip_today_in>0.12</precip_today_in><icon_url>http://" +
                           server.address().toLatin1() +
                           "/icons/mostlycloudy.png</icon_url></current_observation></response>";
  auto* agent = make<WUAgent>(QStringLiteral("WUAgent"));
  ASSERT_TRUE(agent);
  agent->setStationID(QStringLiteral("KILFRANK2"));
  server.setDocument(WUProtocol::requestPath(key, agent->stationID()).toLatin1(), reply);

  WUInstrumentWindowController window;
  window.initWithAgent(agent);
  auto* panel = dynamic_cast<WUInstrumentViewController*>(window.viewController());
  ASSERT_TRUE(panel && panel->weatherView());
  EXPECT_TRUE(panel->weatherView()->pixmap().isNull());
  ASSERT_FALSE(agent->start().has_value());
  ASSERT_TRUE(http_test::eventually([&] { return !panel->weatherView()->pixmap().isNull(); }));
  EXPECT_EQ(agent->successfulTransactions(), 1u);
  EXPECT_EQ(server.requests().back().target, "/icons/mostlycloudy.png");

  EXPECT_DOUBLE_EQ(panel->gauge(QStringLiteral("humidityGauge"))->targetValue(), 59.0);
  EXPECT_DOUBLE_EQ(panel->gauge(QStringLiteral("rainGauge"))->property()->value(), 0.12);
  EXPECT_TRUE(panel->valueField(QStringLiteral("uvIndexSegView"))->text().startsWith(QStringLiteral("3")));
  EXPECT_EQ(panel->valueField(QStringLiteral("heatIndexSegView"))->text(), QStringLiteral("N/A"));
  // The icon's colour shows in the weather view.
  const QImage shown = panel->weatherView()->grab().toImage();
  const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
  EXPECT_GT(centre.red(), 180);
  EXPECT_LT(centre.green(), 60);

  // Bytes that are no picture leave the view as it was.
  const qint64 before = panel->weatherView()->pixmap().cacheKey();
  server.setDocument("/icons/broken.png", "not a picture", "image/png");
  QByteArray broken = reply;
  broken.replace("mostlycloudy.png", "broken.png");
  server.setDocument(WUProtocol::requestPath(key, agent->stationID()).toLatin1(), broken);
  agent->setPollInterval(0.05);
  agent->stop();
  ASSERT_FALSE(agent->start().has_value());
  // Polls follow one another every 50 ms: the icon's request need not be the last one by the
  // time the wait looks.
  ASSERT_TRUE(http_test::eventually([&] {
    const auto& requests = server.requests();
    return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.target == "/icons/broken.png"; });
  }));
  // The bytes that are no picture must not reach the view: a bounded wait for a change that must not come.
  testing_support::spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(panel->weatherView()->pixmap().cacheKey(), before);
  agent->stop();
  UserDefaults::standard().removeValue(WUAgent::kAPIKeyKey);
}

}  // namespace
