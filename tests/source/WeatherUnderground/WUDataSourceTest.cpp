// The Weather Underground data source: the request for a station, the reply decoded field by
// field, and the agent against a fake compatible server (the request as the server saw it, the
// key kept out of the log, values and site fields, the service's errors, charsets, escaping of
// the server's texts in the published documents) and the condition icon.

#include <gtest/gtest.h>

#include <QMap>

#include "AgentTestSupport.h"
#include "CXProperty.h"
#include "HTTPTestClient.h"
#include "KeyedArchiver.h"
#include "NetworkStationDocuments.h"
#include "NetworkStationTestSupport.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "WeatherConverter.h"
#include "WeatherUnderground/WUAgent.h"
#include "WeatherUnderground/WUConditionIcon.h"
#include "WeatherUnderground/WUProtocol.h"

namespace {

using namespace std::chrono_literals;

TEST(WUProtocol, TheRequestPathNamesAnAirportOrAPersonalStation) {
  struct Case {
    const char* key;
    const char* stationID;
    const char* path;
  };
  const Case cases[] = {
      {"0123456789abcdef", "KORD", "/api/0123456789abcdef/geolookup/conditions/q/icao:KORD.xml"},
      {"0123456789abcdef", "KILCH", "/api/0123456789abcdef/geolookup/conditions/q/pws:KILCH.xml"},
      {"0123456789abcdef", "", "/api/0123456789abcdef/geolookup/conditions/q/icao:.xml"},
      // A station ID or key is one segment, whatever it holds.
      {"0123456789abcdef", "K/../x?y=1#z", "/api/0123456789abcdef/geolookup/conditions/q/pws:K%2F..%2Fx%3Fy%3D1%23z.xml"},
      {"ab/cd", "Zürich 1", "/api/ab%2Fcd/geolookup/conditions/q/pws:Z%C3%BCrich%201.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stationID);
    EXPECT_EQ(WUProtocol::requestPath(QString::fromUtf8(c.key), QString::fromUtf8(c.stationID)),
              QString::fromLatin1(c.path));
  }
  EXPECT_FALSE(WUProtocol::loggableRequestPath(QStringLiteral("KORD")).contains(QStringLiteral("0123")));
}

TEST(WUProtocol, FieldsOfTheCurrentObservation) {
  const WUProtocol::Reply reply = WUProtocol::decodeReply(QString::fromUtf8(station_documents::kWUConditions));
  ASSERT_EQ(reply.outcome, WUProtocol::Reply::Outcome::Observation);
  QMap<QString, double> numbers;
  for (const auto& n : reply.numbers) numbers.insert(n.first, n.second);
  const QMap<QString, double> expected = {
      {"temperature", 47.8},      {"humidity", 59},         {"windDirection", 176},  {"windSpeed", 3.7},
      {"windGust", 9.3},          {"relativeBarometricPressure", 30.09},            {"dewPoint", 34},
      {"windChill", 46},          {"visibility", 633600},   {"solarRadiation", 120}, {"uvIndex", 2},
      {"rainOneHour", 0},         {"dayRain", 0.10},
  };
  // heat_index_f "NA" sets nothing.
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(reply.texts, (QList<QPair<QString, QString>>{{"weather", "Mostly Cloudy"}, {"barometricTrend", "Falling"}}));
  EXPECT_EQ(reply.siteName, QStringLiteral("Station KILFRANK2"));
  EXPECT_EQ(reply.location, QStringLiteral("George Street, Franklin Park, Illinois"));
  EXPECT_EQ(reply.elevation, QStringLiteral("656 ft"));
  EXPECT_EQ(reply.latitude, QStringLiteral("41.935368"));
  EXPECT_EQ(reply.iconURL, QStringLiteral("http://icons.example.invalid/mostlycloudy.gif"));
}

TEST(WUProtocol, Outcomes) {
  using Outcome = WUProtocol::Reply::Outcome;
  struct Case {
    const char* name;
    const char* document;
    Outcome outcome;
    QString errorText;
    int numbers;
  };
  const Case cases[] = {
      {"an error before the observation stops the walk",
       "<response><error><type>keynotfound</type><description>this key does not exist</description></error>"
       "<current_observation><temp_f>50</temp_f></current_observation></response>",
       Outcome::ServiceError, "this key does not exist", 0},
      {"an error without a description names its type", "<response><error><type>x</type></error></response>",
       Outcome::ServiceError, "x", 0},
      {"an error with an empty description names its type",
       "<response><error><type>keynotfound</type><description> </description></error></response>",
       Outcome::ServiceError, "keynotfound", 0},
      {"an empty error element is skipped", "<response><error/><current_observation><temp_f>50</temp_f>"
       "</current_observation></response>", Outcome::Observation, QString(), 1},
      {"empty fields leave their properties", "<response><current_observation><wind_gust_mph></wind_gust_mph>"
       "<temp_f>50</temp_f></current_observation></response>", Outcome::Observation, QString(), 1},
      {"no observation at all", "<response><version>0.1</version></response>", Outcome::NoObservation,
       "The reply holds no current observation.", 0},
      {"an observation without a reading",
       "<response><current_observation><station_id>KORD</station_id><icon_url>http://x.invalid/a.gif</icon_url>"
       "<observation_location><latitude>41.9</latitude></observation_location></current_observation></response>",
       Outcome::NoObservation, "The reply holds no current observation.", 0},
      {"a text is a reading", "<response><current_observation><weather>Fog</weather></current_observation></response>",
       Outcome::Observation, QString(), 0},
      {"not XML", "<html><body>gone<br></body></html>", Outcome::NotXML, "*", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WUProtocol::Reply reply = WUProtocol::decodeReply(QString::fromLatin1(c.document));
    EXPECT_EQ(reply.outcome, c.outcome);
    if (c.errorText != QLatin1String("*")) {
      EXPECT_EQ(reply.errorText, c.errorText);
      EXPECT_EQ(reply.errorText.isNull(), c.errorText.isNull());
    } else {
      EXPECT_FALSE(reply.errorText.isEmpty());
    }
    EXPECT_EQ(reply.numbers.size(), c.numbers);
  }
  EXPECT_EQ(WUProtocol::pressureTrendText("+"), QStringLiteral("Rising"));
  EXPECT_EQ(WUProtocol::pressureTrendText("0"), QStringLiteral("Steady"));
  EXPECT_EQ(WUProtocol::pressureTrendText("rising slowly"), QStringLiteral("rising slowly"));
}

class WUAgentTest : public NetworkStationFixture {
 protected:
  void SetUp() override {
    NetworkStationFixture::SetUp();
    UserDefaults::standard().setValue(WUAgent::kAPIHostKey, server_.address());
    UserDefaults::standard().setValue(WUAgent::kAPIKeyKey, kKey);
  }
  void TearDown() override {
    NetworkStationFixture::TearDown();
    for (const QString& key : {WUAgent::kAPIHostKey, WUAgent::kAPIKeyKey}) UserDefaults::standard().removeValue(key);
  }
  WUAgent* makeWU(const QString& stationID, const QByteArray& reply, const QByteArray& contentType = "text/xml") {
    WUAgent* agent = makeAgent<WUAgent>();
    agent->setStationID(stationID);
    server_.setDocument(WUProtocol::requestPath(kKey, stationID).toLatin1(), reply, contentType);
    return agent;
  }
  const QString kKey = QStringLiteral("0123456789abcdef");
};

TEST_F(WUAgentTest, ANewSiteReadsTheDefaultAirport) {
  WUAgent* agent = makeAgent<WUAgent>();
  EXPECT_EQ(agent->stationID(), QStringLiteral("KORD"));
  EXPECT_EQ(agent->cwopStationCode(), QStringLiteral("wund"));
  EXPECT_TRUE(agent->agentDescription().contains(QStringLiteral("KORD")));
  EXPECT_EQ(agent->properties().size(), 16);
  EXPECT_EQ(agent->propertyForKey("visibility")->unit(), QStringLiteral("Miles"));
}

TEST_F(WUAgentTest, TheRequestAsTheServerSawItAndTheKeyStaysOutOfTheLog) {
  LogCapture log;
  makeWU(QStringLiteral("KORD"), station_documents::kWUConditions);
  ASSERT_TRUE(runTransactions(1));
  ASSERT_EQ(server_.requestCount(), 1);
  const FakeStationWebServer::Request& request = server_.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/0123456789abcdef/geolookup/conditions/q/icao:KORD.xml");
  EXPECT_EQ(request.headers.value("user-agent"), "Cirrolux");
  EXPECT_EQ(request.headers.value("host"), server_.address().toLatin1());
  EXPECT_FALSE(request.target.contains('?'));

  // A failure's texts name the address too: with the key masked.
  server_.behaviour = FakeStationWebServer::Behaviour::Hang;
  agent_->setRequestTimeout(0.2);
  agent_->poll();
  ASSERT_TRUE(http_test::eventually([&] { return agent_->failedTransactions() == 1; }));
  EXPECT_FALSE(log.messages().isEmpty());
  for (const QString& message : log.messages()) EXPECT_FALSE(message.contains(kKey)) << message.toStdString();
}

TEST_F(WUAgentTest, AReplySetsValuesSiteFieldsAndTheReport) {
  WUAgent* agent = makeWU(QStringLiteral("KILFRANK2"), station_documents::kWUConditions);
  agent->propertyForKey("heatIndex")->setValue(80.0);
  ASSERT_TRUE(runTransactions(1));
  EXPECT_EQ(agent->siteName(), QStringLiteral("Station KILFRANK2"));
  EXPECT_EQ(agent->siteLocation(), QStringLiteral("George Street, Franklin Park, Illinois"));
  EXPECT_EQ(agent->siteLongitude(), QStringLiteral("-87.880905"));
  EXPECT_EQ(agent->propertyForKey("barometricTrend")->stringValue(), QStringLiteral("Falling"));
  EXPECT_EQ(agent->propertyForKey("weather")->stringValue(), QStringLiteral("Mostly Cloudy"));
  EXPECT_DOUBLE_EQ(agent->propertyForKey("visibility")->value(), 633600.0);
  EXPECT_EQ(agent->propertyForKey("visibility")->unitStringValue(), QStringLiteral("10.00"));
  // "NA" left the heat index as it was.
  EXPECT_DOUBLE_EQ(agent->propertyForKey("heatIndex")->value(), 80.0);
  EXPECT_EQ(agent->iconURL(), QStringLiteral("http://icons.example.invalid/mostlycloudy.gif"));
  EXPECT_EQ(storedRows("weather"), QStringList{QStringLiteral("%1=Mostly Cloudy").arg(fixedNow().toSecsSinceEpoch())});
  EXPECT_TRUE(agent->report().contains(QStringLiteral("and falling.")));
  const QVariantMap dictionary = agent->siteDictionary();
  EXPECT_EQ(dictionary.value("weather").toString(), QStringLiteral("Mostly Cloudy"));
  EXPECT_EQ(dictionary.value("uvIndex").toString(), QStringLiteral("2"));
  EXPECT_EQ(dictionary.value("visibility_Miles").toString(), QStringLiteral("10.00"));
}

TEST_F(WUAgentTest, TheServicesErrorIsShownCountedAndPushesNothing) {
  LogCapture log;
  WUAgent* agent = makeWU(QStringLiteral("KORD"),
                          "<response><error><type>keynotfound</type><description>this key does not exist"
                          "</description></error></response>");
  ASSERT_TRUE(runTransactions(1));
  EXPECT_EQ(agent->status(), QStringLiteral("Error: this key does not exist"));
  EXPECT_EQ(agent->failedTransactions(), 1u);
  EXPECT_EQ(agent->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_EQ(storedRowsOfAllTables(), 0);
  EXPECT_FALSE(log.contains(QStringLiteral("this key does not exist")));

  // Without a description the failure is shown all the same, named by the error's type.
  server_.setDocument(WUProtocol::requestPath(kKey, QStringLiteral("KORD")).toLatin1(),
                      "<response><error><type>keynotfound</type></error></response>");
  agent->poll();
  ASSERT_TRUE(http_test::eventually([&] { return agent->failedTransactions() == 2; }));
  EXPECT_EQ(agent->status(), QStringLiteral("Error: keynotfound"));
  EXPECT_EQ(agent->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_EQ(agent->progress(), 1.0);
  EXPECT_EQ(agent->successfulTransactions(), 0u);
}

TEST_F(WUAgentTest, WithoutAnAPIKeyThePollSaysSoAndSendsNothing) {
  for (const QString& key : {QString(), QStringLiteral("   ")}) {
    SCOPED_TRACE(key.toStdString());
    UserDefaults::standard().setValue(WUAgent::kAPIKeyKey, key);
    makeWU(QStringLiteral("KORD"), station_documents::kWUConditions);
    ASSERT_TRUE(runTransactions(1));
    // No request after the failed poll: a bounded wait for one that must not come.
    testing_support::spinFor(50ms);
    EXPECT_EQ(agent_->status(), WUAgent::kMissingAPIKeyStatus);
    EXPECT_EQ(agent_->failedTransactions(), 1u);
    EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
    EXPECT_EQ(server_.requestCount(), 0);
    EXPECT_EQ(storedRowsOfAllTables(), 0);
    agent_->stop();
  }
}

TEST_F(WUAgentTest, TheStationsPositionReplacesTheSiteFieldsOnlyWhenItIsANumberInRange) {
  struct Case {
    const char* latitude;
    const char* longitude;
    const char* elevation;
    bool taken;  // all three replace the user's, or none does
  };
  const Case cases[] = {
      {"41.935368", "-87.880905", "656 ft", true},
      {"-90", "180", "-100 m", true},
      {"+12.5", "0", "8848m", true},
      {"90.5", "181", "40000 ft", false},
      {"N/A", "west", "high", false},
      {"41.9N", "-87.8 W", "656 feet", false},
      {"nan", "inf", "1e3 ft", false},
      {"41,9", "1 2", "ft", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latitude);
    const QByteArray reply = QByteArray("<response><current_observation><observation_location><latitude>") +
                             c.latitude + "</latitude><longitude>" + c.longitude + "</longitude><elevation>" +
                             c.elevation + "</elevation></observation_location><temp_f>50</temp_f>"
                             "</current_observation></response>";
    WUAgent* agent = makeWU(QStringLiteral("KORD"), reply);
    agent->setSiteLatitude(QStringLiteral("1.5"));
    agent->setSiteLongitude(QStringLiteral("2.5"));
    agent->setSiteElevation(QStringLiteral("3 ft"));
    ASSERT_TRUE(runTransactions(1));
    EXPECT_EQ(agent->successfulTransactions(), 1u);
    EXPECT_EQ(agent->siteLatitude(), c.taken ? QString::fromLatin1(c.latitude) : QStringLiteral("1.5"));
    EXPECT_EQ(agent->siteLongitude(), c.taken ? QString::fromLatin1(c.longitude) : QStringLiteral("2.5"));
    EXPECT_EQ(agent->siteElevation(), c.taken ? QString::fromLatin1(c.elevation) : QStringLiteral("3 ft"));
    agent->stop();
  }
}

TEST_F(WUAgentTest, RepliesAreReadInTheCharsetTheyNameAndTheServersTextsAreEscapedWhereTheyArePublished) {
  QByteArray latin1 = "<?xml version=\"1.0\"?><response><current_observation><weather>Brouillard l\xe9ger \"fin\" "
                      "<![CDATA[<script>alert(1)</script>]]></weather><observation_location><full>Caf\xe9 & "
                      "&lt;Bar&gt;</full></observation_location></current_observation></response>";
  latin1.replace("& &lt;", "&amp; &lt;");
  WUAgent* agent = makeWU(QStringLiteral("KORD"), latin1, "text/xml; charset=ISO-8859-1");
  ASSERT_TRUE(runTransactions(1));
  const QString weather = agent->propertyForKey("weather")->stringValue();
  EXPECT_EQ(weather, QStringLiteral("Brouillard l\u00e9ger \"fin\" <script>alert(1)</script>"));
  EXPECT_EQ(agent->siteLocation(), QStringLiteral("Caf\u00e9 & <Bar>"));
  const QString xml = agent->xmlDescription();
  EXPECT_FALSE(xml.contains(QStringLiteral("<script>")));
  EXPECT_TRUE(xml.contains(QStringLiteral("&lt;script&gt;")));
  EXPECT_TRUE(xml.contains(QStringLiteral("Caf\u00e9 &amp; &lt;Bar&gt;")));
  EXPECT_TRUE(agent->jsonDescription().contains(QStringLiteral("Brouillard l\u00e9ger \\\"fin\\\"")));

  // The same bytes without a charset are not UTF-8: no document, a counted failure.
  server_.setDocument(WUProtocol::requestPath(kKey, QStringLiteral("KORD")).toLatin1(), latin1, "text/xml");
  agent->poll();
  ASSERT_TRUE(http_test::eventually([&] { return agent->failedTransactions() == 1; }));
  EXPECT_TRUE(agent->status().startsWith(QStringLiteral("XML parsing issue: ")));

  // A document that declares its encoding is read in it.
  server_.setDocument(WUProtocol::requestPath(kKey, QStringLiteral("KORD")).toLatin1(),
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><response><current_observation><weather>"
                      "Pluie l\xe9g\xe8re</weather></current_observation></response>",
                      "text/xml");
  agent->poll();
  ASSERT_TRUE(http_test::eventually([&] { return agent->successfulTransactions() == 2; }));
  EXPECT_EQ(agent->propertyForKey("weather")->stringValue(), QStringLiteral("Pluie l\u00e9g\u00e8re"));
}

TEST_F(WUAgentTest, TheArchiveKeepsTheStationID) {
  WUAgent* agent = makeAgent<WUAgent>();
  agent->setStationID(QStringLiteral("KCASANFR70"));
  KeyedUnarchiver coder(KeyedArchiver::archivedData(*agent));
  std::unique_ptr<WUAgent> decoded = coder.decodeRoot<WUAgent>();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->stationID(), QStringLiteral("KCASANFR70"));
  EXPECT_EQ(decoded->properties().size(), 16);
  EXPECT_EQ(decoded->propertyForKey("visibility")->unit(), QStringLiteral("Miles"));
}

// ---- the condition icon ----

QByteArray observation(const QByteArray& weather, const QByteArray& icon) {
  return "<response><current_observation><weather>" + weather + "</weather><icon_url>" + icon +
         "</icon_url></current_observation></response>";
}

TEST_F(WUAgentTest, TheConditionIconIsFetchedOnlyFromAWebAddressAndOnlyWhenSmallEnough) {
  const QByteArray gif = QByteArray("GIF89a") + QByteArray(64, '\x01');
  server_.setDocument("/icons/cloudy.gif", gif, "image/gif");
  server_.setDocument("/icons/huge.gif", QByteArray(int(WUConditionIcon::kMaximumIconBytes) + 1, 'x'), "image/gif");
  const QByteArray base = "http://" + server_.address().toLatin1();
  WUAgent* agent = makeWU(QStringLiteral("KORD"), observation("Mostly Cloudy", base + "/icons/cloudy.gif"));
  WUConditionIcon icon(*agent);
  std::vector<QByteArray> delivered;
  QObject::connect(&icon, &WUConditionIcon::iconDataChanged, &icon, [&](const QByteArray& d) { delivered.push_back(d); });

  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(http_test::eventually([&] { return delivered.size() == 1; }));
  EXPECT_EQ(delivered[0], gif);
  EXPECT_EQ(server_.requests().back().target, "/icons/cloudy.gif");

  struct Case {
    const char* name;
    QByteArray weather;
    QByteArray icon;
    bool requested;
  };
  const Case refused[] = {
      {"a local file", "Rain", "file:///etc/passwd", false},
      {"another scheme", "Snow", "ftp://" + server_.address().toLatin1() + "/icons/cloudy.gif", false},
      {"no host", "Fog", "http:///icons/cloudy.gif", false},
      {"a sky the application has no picture for", "Unknown", base + "/icons/cloudy2.gif", false},
      {"too large", "Thunderstorm", base + "/icons/huge.gif", true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const int before = server_.requestCount();
    server_.setDocument(WUProtocol::requestPath(kKey, QStringLiteral("KORD")).toLatin1(), observation(c.weather, c.icon));
    const quint64 successes = agent->successfulTransactions();
    agent->poll();
    ASSERT_TRUE(http_test::eventually([&] { return agent->successfulTransactions() == successes + 1; }));
    // No icon request beyond the case's and no delivery of a refused icon: a bounded wait for what must not come.
    testing_support::spinFor(100ms);
    EXPECT_EQ(server_.requestCount() - before, c.requested ? 2 : 1);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(icon.iconData(), gif);
  }
}

}  // namespace
