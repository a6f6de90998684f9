// The two Texas Weather Instruments agents against a fake station web server: what a reading
// sets and stores, the field that switches between the first temperature and the solar
// radiation, the sample time the WRL-WLS text carries, the archive (with the older class
// names), the template dictionary and the weather summary.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <optional>

#include "CXProperty.h"
#include "HTTPTestClient.h"
#include "KeyedArchiver.h"
#include "NetworkStationDocuments.h"
#include "NetworkStationTestSupport.h"
#include "TestSupport.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/TWIWRLWLSAgent.h"
#include "TexasWeatherInstruments/TWIWeatherReporter.h"

namespace {

using namespace std::chrono_literals;

class TWIAgentTest : public NetworkStationFixture {
 protected:
  TWIAgent* makeNWS() {
    TWIAgent* agent = makeAgent<TWIAgent>();
    agent->setServerAddress(server_.address());
    server_.setDocument("/details.xml", station_documents::kTWIDetails);
    return agent;
  }
  TWIWRLWLSAgent* makeWRL(const QByteArray& text) {
    TWIWRLWLSAgent* agent = makeAgent<TWIWRLWLSAgent>();
    agent->setServerAddress(server_.address());
    server_.setDocument("/twidata.txt", text, "text/plain");
    return agent;
  }
  double value(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key))->value(); }
  const CXProperty* property(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key)); }
};

TEST_F(TWIAgentTest, ANewNWSSiteHasItsIdentityPropertiesAndTables) {
  TWIAgent* agent = makeAgent<TWIAgent>();
  EXPECT_EQ(agent->serverAddress(), QStringLiteral("twi-nws-demo.invalid:8080"));
  EXPECT_EQ(agent->cwopStationCode(), QStringLiteral("47"));
  EXPECT_EQ(agent->stationName(), QStringLiteral("Texas Weather Instruments NWS/RWS"));
  EXPECT_EQ(agent->stationImage(), QStringLiteral("TWIRWS"));
  QStringList keys;
  for (const CXProperty* p : agent->properties()) {
    keys << p->propertyName();
    EXPECT_TRUE(p->visible());
  }
  EXPECT_EQ(keys, (QStringList{"relativeBarometricPressure", "temperature1", "temperature2", "temperature3", "humidity",
                               "dewPoint", "heatIndex", "windSpeed", "windGust", "windDirection", "windChill",
                               "rainRate", "dayRain", "monthRain", "solarRadiation"}));
  EXPECT_EQ(agent->temperatureProperties().size(), 3);
  EXPECT_EQ(agent->rainProperties(), (QList<CXProperty*>{agent->propertyForKey("dayRain"), agent->propertyForKey("monthRain")}));
  // Every table exists, empty.
  EXPECT_EQ(storedRowCount(QStringLiteral("windGust")), 0);
  EXPECT_NE(storedRows(QStringLiteral("windGust")), QStringList{QStringLiteral("cannot open")});
}

TEST_F(TWIAgentTest, AnNWSReadingSetsAndStoresItsValuesAndItsReport) {
  makeNWS();
  ASSERT_TRUE(runTransactions(1));
  EXPECT_DOUBLE_EQ(value("relativeBarometricPressure"), 29.92);
  EXPECT_DOUBLE_EQ(value("temperature1"), 71.5);
  EXPECT_DOUBLE_EQ(value("windDirection"), 225);
  EXPECT_DOUBLE_EQ(value("solarRadiation"), 512);
  EXPECT_FALSE(property("windGust")->isValid());
  const qint64 now = fixedNow().toSecsSinceEpoch();
  EXPECT_EQ(storedRows(QStringLiteral("temperature2")), QStringList{QStringLiteral("%1=68.2").arg(now)});
  EXPECT_EQ(storedRowCount(QStringLiteral("windGust")), 0);
  // No direction and no lightning on this station: the plain pressure sentence, no lightning part.
  EXPECT_TRUE(agent_->report().contains(
      QStringLiteral("The barometric pressure (relative) is currently at 29.92 Inches Of Mercury.")));
  EXPECT_TRUE(agent_->report().endsWith(QStringLiteral("\n\n")));
}

TEST_F(TWIAgentTest, ADocumentWithoutTheDataGroupIsAFailureWithItsStatus) {
  TWIAgent* agent = makeNWS();
  server_.setDocument("/details.xml", "<owd><owd_header/></owd>");
  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(agent->failedTransactions(), 1u);
  EXPECT_EQ(agent->status(), QStringLiteral("Could not find XML tag containing data"));
  EXPECT_EQ(storedRowsOfAllTables(), 0);
}

TEST_F(TWIAgentTest, AFailedPollShowsTheErrorAndTheNextTickPollsAgain) {
  TWIAgent* agent = makeNWS();
  server_.statusOverride = 500;
  agent->setPollInterval(0.5);
  // The status the failure showed, taken as it is shown: the next tick may show its own before the
  // test looks.
  std::optional<QString> failureStatus;
  QObject receiver;
  QObject::connect(agent, &WeatherAgent::statusChanged, &receiver, [&](const QString& status) {
    if (!failureStatus && agent->failedTransactions() == 1) failureStatus = status;
  });
  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(http_test::eventually([&] { return failureStatus.has_value(); }));
  EXPECT_TRUE(failureStatus->startsWith(QStringLiteral("HTTP connection failed! Error - ")))
      << failureStatus->toStdString();
  EXPECT_TRUE(failureStatus->contains(QStringLiteral("500")));
  server_.statusOverride = 0;
  EXPECT_TRUE(http_test::eventually([&] { return agent->successfulTransactions() == 1; }));
}

TEST_F(TWIAgentTest, TheWRLWLSFieldFourSwitchesBetweenTemperatureAndSolarRadiation) {
  TWIWRLWLSAgent* agent = makeWRL(station_documents::twiData(
      "24/03/14 09:21:44 157 004.3MPH 523K 069.2F 078.5F 069% 30.041F 002.19\" x 3 a b c d"));
  agent->setPollInterval(0.05);
  ASSERT_TRUE(runTransactions(1));
  EXPECT_DOUBLE_EQ(value("solarRadiation"), 523);
  EXPECT_TRUE(property("solarRadiation")->visible());
  EXPECT_FALSE(property("temperature1")->isValid());
  EXPECT_FALSE(property("temperature1")->visible());
  // The summary starts with the second temperature.
  EXPECT_TRUE(agent->report().contains(QStringLiteral("\n\nThe temperature 2 is ")));

  // A poll may be under way with the first document: two more polls make sure one read the new one.
  const auto before = agent->successfulTransactions();
  server_.setDocument("/twidata.txt", station_documents::twiData(), "text/plain");
  ASSERT_TRUE(http_test::eventually([&] { return agent->successfulTransactions() >= before + 2; }));
  EXPECT_DOUBLE_EQ(value("temperature1"), 71);
  EXPECT_TRUE(property("temperature1")->visible());
  EXPECT_FALSE(property("solarRadiation")->isValid());
  EXPECT_FALSE(property("solarRadiation")->visible());
}

TEST_F(TWIAgentTest, TheWRLWLSReadingIsStoredAtItsSampleTime) {
  makeWRL(station_documents::twiData());
  ASSERT_TRUE(runTransactions(1));
  // The test run's zone is UTC: the station's 24/03/14 09:21:44.
  const qint64 sample = QDateTime(QDate(2024, 3, 14), QTime(9, 21, 44), Qt::UTC).toSecsSinceEpoch();
  EXPECT_EQ(storedRows(QStringLiteral("temperature2")), QStringList{QStringLiteral("%1=69.2").arg(sample)});
  EXPECT_EQ(storedRows(QStringLiteral("dayRain")), QStringList{QStringLiteral("%1=0.19").arg(sample)});
  EXPECT_EQ(property("relativeBarometricPressureDirection")->stringValue(), QStringLiteral("Rising"));
  EXPECT_DOUBLE_EQ(value("lightning"), 3);
  const QString report = agent_->report();
  EXPECT_TRUE(report.contains(
      QStringLiteral("The barometric pressure (relative) is currently at 30.04 Inches Of Mercury, and rising.")));
  EXPECT_TRUE(report.endsWith(QStringLiteral("The number of detected lightning events over the last minute is 3.")));
}

TEST_F(TWIAgentTest, WithoutASampleTimeTheValuesCarryTheTimeOfTheReading) {
  // Line 17 with fifteen fields: lines 0, 1 and 7 are read and pushed at the clock's time.
  makeWRL(station_documents::twiData("24/03/14 09:21:44 157 004.3MPH 071.8F 069.2F 078.5F 069% 30.041F x 3 a b c d"));
  ASSERT_TRUE(runTransactions(1));
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_EQ(storedRows(QStringLiteral("dayRain")), QStringList{QStringLiteral("%1=0.19").arg(fixedNow().toSecsSinceEpoch())});
  EXPECT_EQ(storedRowCount(QStringLiteral("temperature2")), 0);
}

TEST_F(TWIAgentTest, TheArchiveKeepsAddressPropertiesAndVisibility) {
  TWIWRLWLSAgent* agent = makeWRL(station_documents::twiData());
  agent->setServerAddress(QStringLiteral("station.example.net:8071"));
  agent->propertyForKey(QStringLiteral("solarRadiation"))->setVisible(false);
  agent->propertyForKey(QStringLiteral("humidity"))->setValue(55.0);
  const QByteArray archive = KeyedArchiver::archivedData(*agent);

  KeyedUnarchiver coder(archive);
  std::unique_ptr<TWIWRLWLSAgent> decoded = coder.decodeRoot<TWIWRLWLSAgent>();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->serverAddress(), QStringLiteral("station.example.net:8071"));
  EXPECT_EQ(decoded->properties().size(), 17);
  EXPECT_FALSE(decoded->propertyForKey(QStringLiteral("solarRadiation"))->visible());
  EXPECT_DOUBLE_EQ(decoded->propertyForKey(QStringLiteral("humidity"))->value(), 55.0);
  EXPECT_TRUE(decoded->plugInManager());

  // A document of an older version names the class TWIWRLNWSAgent and lacks the lightning.
  QString older = QString::fromUtf8(archive);
  older.replace(QStringLiteral("\"TWIWRLWLSAgent\""), QStringLiteral("\"TWIWRLNWSAgent\""));
  older.replace(QStringLiteral("\"lightning\":"), QStringLiteral("\"lightningOfAnotherName\":"));
  KeyedUnarchiver oldCoder(older.toUtf8());
  std::unique_ptr<TWIWRLWLSAgent> renamed = oldCoder.decodeRoot<TWIWRLWLSAgent>();
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->serverAddress(), QStringLiteral("station.example.net:8071"));
  ASSERT_TRUE(renamed->propertyForKey(QStringLiteral("lightning")));
  EXPECT_TRUE(renamed->propertyForKey(QStringLiteral("lightning"))->visible());
  EXPECT_EQ(ClassRegistry::instance().resolvedName(QStringLiteral("TWIWRLNWSInstrumentWindowController")),
            QStringLiteral("TWIWRLWLSInstrumentWindowController"));
}

TEST_F(TWIAgentTest, TheTemplateDictionaryGivesEachKindItsEntriesAndLeavesOutWhatIsNotThere) {
  makeWRL(station_documents::twiData());
  ASSERT_TRUE(runTransactions(1));
  const QVariantMap dictionary = agent_->siteDictionary();
  EXPECT_EQ(dictionary.value("temperature2_Name").toString(), QStringLiteral("Temperature 2"));
  EXPECT_EQ(dictionary.value("temperature2_Fahrenheit").toString(), QStringLiteral("69.2"));
  EXPECT_EQ(dictionary.value("temperature2_Celsius").toString(), QStringLiteral("20.7"));
  EXPECT_EQ(dictionary.value("temperature2_Time").toString(), QStringLiteral("2024-03-14 09:21:44 +0000"));
  EXPECT_TRUE(dictionary.contains("temperature2_Unit"));
  EXPECT_EQ(dictionary.value("humidity_Percent").toString(), QStringLiteral("69"));
  EXPECT_TRUE(dictionary.contains("windSpeed_Knots"));
  EXPECT_EQ(dictionary.value("windDirection_Degrees").toString(), QStringLiteral("157"));
  EXPECT_FALSE(dictionary.contains("windDirection_Unit"));
  EXPECT_TRUE(dictionary.contains("totalRain_Millimeters"));
  EXPECT_EQ(dictionary.value("relativeBarometricPressureDirection").toString(), QStringLiteral("Rising"));
  EXPECT_EQ(dictionary.value("lightning").toString(), QStringLiteral("3"));
  // The solar radiation was not carried: its name only.
  EXPECT_TRUE(dictionary.contains("solarRadiation_Name"));
  EXPECT_FALSE(dictionary.contains("solarRadiation_Time"));
  EXPECT_FALSE(dictionary.contains("solarRadiation_WattsPerSquareMeter"));
  EXPECT_EQ(dictionary.value("agentName").toString(), QStringLiteral("Texas Weather Instruments WRL-WLS"));
}

TEST_F(TWIAgentTest, AnAddressIsHostAndPortAndNothingElse) {
  struct Case {
    const char* address;
    const char* url;  // empty: refused
  };
  const Case cases[] = {
      {"station.example.net", "http://station.example.net:8080/details.xml"},
      {"station.example.net:81", "http://station.example.net:81/details.xml"},
      {" 192.0.2.7:8080 ", "http://192.0.2.7:8080/details.xml"},
      {"[2001:db8::7]:8081", "http://[2001:db8::7]:8081/details.xml"},
      {"station.example.net:80", "http://station.example.net/details.xml"},
      {"", ""},
      {":8080", ""},
      {"station.example.net/other", ""},
      {"station.example.net?x=1", ""},
      {"user@station.example.net", ""},
      {"station.example.net:0", ""},
      {"station.example.net:99999", ""},
      {"station.example.net:80:81", ""},
      {"evil.example.net#frag", ""},
      {"two words", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<QUrl> url =
        HTTPStationAgent::stationURL(QString::fromLatin1(c.address), 8080, QStringLiteral("/details.xml"));
    if (*c.url == '\0')
      EXPECT_FALSE(url);
    else
      EXPECT_EQ(url ? url->toString() : QString(), QString::fromLatin1(c.url));
  }
}

// The summary sections of the reporter on properties set by hand.
TEST(TWIWeatherReporter, Sections) {
  auto t1 = CXProperty::temperaturePropertyNamed("temperature1", "Temperature 1");
  auto t2 = CXProperty::temperaturePropertyNamed("temperature2", "Temperature 2");
  auto dew = CXProperty::temperaturePropertyNamed("dewPoint", "Dew Point");
  auto humidity = CXProperty::humidityPropertyNamed("humidity", "Humidity");
  auto pressure = CXProperty::pressurePropertyNamed("relativeBarometricPressure", "Barometric Pressure (Relative)");
  auto direction = CXProperty::stringPropertyNamed("relativeBarometricPressureDirection", "Direction");
  auto lightning = CXProperty::propertyNamed("lightning", "Lightning", 0.0, 1000.0);
  WeatherReporter::Properties properties{{"temperature1", t1.get()},   {"temperature2", t2.get()},
                                         {"dewPoint", dew.get()},       {"humidity", humidity.get()},
                                         {"relativeBarometricPressure", pressure.get()},
                                         {"relativeBarometricPressureDirection", direction.get()},
                                         {"lightning", lightning.get()}};
  const TWIWeatherReporter reporter;

  EXPECT_EQ(reporter.temperatureReport(properties), QString());
  EXPECT_EQ(reporter.humidityReport(properties), QStringLiteral("There is no humidity information at this time."));
  EXPECT_EQ(reporter.pressureReport(properties), QStringLiteral("The barometric pressure is currently unavailable."));
  EXPECT_FALSE(reporter.lightningReport(properties));
  // An empty temperature section still takes its place and line breaks.
  EXPECT_TRUE(reporter.generateReport(properties).contains(QStringLiteral(".\n\n\n\nThere is no humidity")));

  t2->setValue(68.0);
  dew->setValue(50.0);
  humidity->setValue(45.0);
  pressure->setValue(29.92);
  lightning->setValue(4.0);
  EXPECT_EQ(reporter.temperatureReport(properties),
            QStringLiteral("The temperature 2 is a comfortable 68.0 Fahrenheit. The dew point is 50.0 Fahrenheit. "));
  EXPECT_EQ(reporter.humidityReport(properties), QStringLiteral("The humidity is 45 Percent."));
  EXPECT_EQ(reporter.pressureReport(properties),
            QStringLiteral("The barometric pressure (relative) is currently at 29.92 Inches Of Mercury."));
  direction->setStringValue(QStringLiteral("Rising"));
  EXPECT_EQ(reporter.pressureReport(properties),
            QStringLiteral("The barometric pressure (relative) is currently at 29.92 Inches Of Mercury, and rising."));
  EXPECT_EQ(reporter.lightningReport(properties),
            QStringLiteral("The number of detected lightning events over the last minute is 4."));
  EXPECT_TRUE(reporter.generateReport(properties).endsWith(QStringLiteral("over the last minute is 4.")));
}

}  // namespace
