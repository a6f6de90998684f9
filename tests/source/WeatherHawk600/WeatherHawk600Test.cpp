// The WeatherHawk public table decoded row by row with its conversions, and the 600 Series
// agent against a fake station (values, site fields, storage, status order, archive).

#include <gtest/gtest.h>

#include <QMap>

#include "CXProperty.h"
#include "KeyedArchiver.h"
#include "NetworkStationDocuments.h"
#include "NetworkStationTestSupport.h"
#include "TestSupport.h"
#include "WeatherHawk600/WeatherHawk600Agent.h"
#include "WeatherHawk600/WeatherHawk600Protocol.h"

namespace {

QString table(const QList<QPair<const char*, const char*>>& rows) {
  QString document = QStringLiteral("<table>\n");
  for (const auto& row : rows)
    document += QStringLiteral("  <row>\n    <name>%1</name>\n    <value>%2</value>\n  </row>\n")
                    .arg(QLatin1String(row.first), QLatin1String(row.second));
  return document + QStringLiteral("</table>");
}

QMap<QString, double> lastValues(const WeatherHawk600Protocol::PublicTable& decoded) {
  QMap<QString, double> map;
  for (const auto& value : decoded.values) map.insert(value.first, value.second);
  return map;
}

TEST(WeatherHawk600Protocol, RowsAreConvertedToStorageUnits) {
  struct Case {
    const char* row;
    const char* value;
    const char* key;
    double expected;
  };
  const Case cases[] = {
      {"AirTemp_C", "20", "temperature", 68.0},
      {"Barometer_KPa", "101.325", "relativeBarometricPressure", 29.921},
      {"WindSpeed_ms", "10", "windSpeed", 22.369},
      {"WindGust_ms", "10", "windGust", 22.369},
      {"RainYearly_mm", "25.4", "yearRain", 1.0},
      {"SnowYearly_mm", "254", "yearSnow", 10.0},
      {"WindChill", "-10", "windChill", 14.0},
      {"DewPoint", "0", "dewPoint", 32.0},
      {"RH", "55.5", "humidity", 55.5},
      {"WindDirect_deg", "270", "windDirection", 270.0},
      {"BatVolt_V", "13.2", "stationBattery", 13.2},
      {"Solar", "850", "solarRadiation", 850.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const auto decoded = WeatherHawk600Protocol::decodePublicTable(table({{c.row, c.value}}));
    ASSERT_TRUE(decoded.wellFormed);
    const QMap<QString, double> values = lastValues(decoded);
    ASSERT_TRUE(values.contains(QString::fromLatin1(c.key)));
    EXPECT_NEAR(values.value(QString::fromLatin1(c.key)), c.expected, 0.001);
  }
}

TEST(WeatherHawk600Protocol, SiteRowsIgnoredRowsAndOddRows) {
  const auto decoded = WeatherHawk600Protocol::decodePublicTable(table({{"SnowReset", "1"},
                                                                        {"Latitude", "41.95"},
                                                                        {"Longitude", "-87.65"},
                                                                        {"Altitude_m", "123"},
                                                                        {"RainReset", "5"},
                                                                        {"BPOffset_KPa", "0.2"},
                                                                        {"DailyTemp_Max", "30"},
                                                                        {"airtemp_c", "30"},
                                                                        {"Unknown", "1"}}) +
                                                                  QString());
  ASSERT_TRUE(decoded.wellFormed);
  EXPECT_TRUE(decoded.values.isEmpty());
  EXPECT_EQ(decoded.latitude, QStringLiteral("41.95"));
  EXPECT_EQ(decoded.longitude, QStringLiteral("-87.65"));
  EXPECT_EQ(decoded.elevation, QStringLiteral("123 meters"));

  // A row with one child is skipped; text children count as cells.
  const auto odd = WeatherHawk600Protocol::decodePublicTable(
      QStringLiteral("<t><row><name>RH</name></row><row>RH<v>40</v></row><row><a>RH</a><b>x</b></row></t>"));
  ASSERT_TRUE(odd.wellFormed);
  EXPECT_EQ(odd.values, (QList<QPair<QString, double>>{{"humidity", 40}, {"humidity", 0}}));
  EXPECT_FALSE(WeatherHawk600Protocol::decodePublicTable(QStringLiteral("<t><row>")).wellFormed);
}

class WeatherHawk600AgentTest : public NetworkStationFixture {};

TEST_F(WeatherHawk600AgentTest, AReadingSetsValuesAndReplacesTheSiteFields) {
  WeatherHawk600Agent* agent = makeAgent<WeatherHawk600Agent>();
  EXPECT_EQ(agent->properties().size(), 12);
  EXPECT_TRUE(agent->propertyForKey("yearSnow")->visible());
  agent->setStationAddress(server_.address());
  agent->setSiteLatitude(QStringLiteral("typed by the user"));
  server_.setDocument("/get_public_tbl.cgi", station_documents::kWeatherHawkTable);
  std::vector<quint64> successesAtPush;
  QObject::connect(agent, &WeatherAgent::lastPushTimeChanged, agent,
                   [&] { successesAtPush.push_back(agent->successfulTransactions()); });

  ASSERT_TRUE(runTransactions(1));
  EXPECT_DOUBLE_EQ(agent->propertyForKey("temperature")->value(), 68.0);
  EXPECT_NEAR(agent->propertyForKey("relativeBarometricPressure")->value(), 29.92, 0.005);
  EXPECT_EQ(agent->siteLatitude(), QStringLiteral("41.95"));
  EXPECT_EQ(agent->siteElevation(), QStringLiteral("123 meters"));
  EXPECT_EQ(storedRows("yearRain"), QStringList{QStringLiteral("%1=1").arg(fixedNow().toSecsSinceEpoch())});
  // This agent's steps take effect at once: the success is counted before the push.
  EXPECT_EQ(successesAtPush, std::vector<quint64>{1});
  const QVariantMap dictionary = agent->siteDictionary();
  EXPECT_EQ(dictionary.value("stationBattery_Volts").toString(), QStringLiteral("13.20"));
  EXPECT_FALSE(dictionary.contains("stationBattery_Unit"));
}

TEST_F(WeatherHawk600AgentTest, TheStationsPositionReplacesTheSiteFieldsOnlyWhenItIsANumberInRange) {
  struct Case {
    const char* latitude;
    const char* longitude;
    const char* altitude;
    bool taken;  // all three replace the user's, or none does
  };
  const Case cases[] = {
      {"41.95", "-87.65", "123", true},
      {"-90", "180", "-400", true},
      {"90.01", "-180.5", "9500", false},
      {"N/A", "", "unknown", false},
      {"41.95 N", "87.65W", "123 m", false},
      {"nan", "1e2", "inf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latitude);
    WeatherHawk600Agent* agent = makeAgent<WeatherHawk600Agent>();
    agent->setStationAddress(server_.address());
    agent->setSiteLatitude(QStringLiteral("1.5"));
    agent->setSiteLongitude(QStringLiteral("2.5"));
    agent->setSiteElevation(QStringLiteral("3 meters"));
    server_.setDocument("/get_public_tbl.cgi",
                        table({{"Latitude", c.latitude}, {"Longitude", c.longitude}, {"Altitude_m", c.altitude},
                               {"AirTemp_C", "20"}})
                            .toUtf8());
    ASSERT_TRUE(runTransactions(1));
    EXPECT_EQ(agent->successfulTransactions(), 1u);
    EXPECT_EQ(agent->siteLatitude(), c.taken ? QString::fromLatin1(c.latitude) : QStringLiteral("1.5"));
    EXPECT_EQ(agent->siteLongitude(), c.taken ? QString::fromLatin1(c.longitude) : QStringLiteral("2.5"));
    EXPECT_EQ(agent->siteElevation(), c.taken ? QString::fromLatin1(c.altitude) + QStringLiteral(" meters")
                                              : QStringLiteral("3 meters"));
    agent->stop();
  }
}

// The site rows alone are no reading: the page is not taken for the station's table.
TEST_F(WeatherHawk600AgentTest, ATableWithoutAReadingIsAFailureAndLeavesTheSiteFields) {
  WeatherHawk600Agent* agent = makeAgent<WeatherHawk600Agent>();
  agent->setStationAddress(server_.address());
  agent->setSiteLatitude(QStringLiteral("1.5"));
  server_.setDocument("/get_public_tbl.cgi", table({{"Latitude", "41.95"}, {"RainReset", "1"}}).toUtf8());
  ASSERT_TRUE(runTransactions(1));
  EXPECT_EQ(agent->failedTransactions(), 1u);
  EXPECT_EQ(agent->successfulTransactions(), 0u);
  EXPECT_EQ(agent->status(), QStringLiteral("Unrecognized response received"));
  EXPECT_EQ(agent->siteLatitude(), QStringLiteral("1.5"));
  EXPECT_EQ(storedRowsOfAllTables(), 0);
}

TEST_F(WeatherHawk600AgentTest, TheArchiveKeepsTheAddressAndTheProperties) {
  WeatherHawk600Agent* agent = makeAgent<WeatherHawk600Agent>();
  agent->setStationAddress(QStringLiteral("hawk.example.net:8081"));
  agent->propertyForKey("yearSnow")->setVisible(false);
  KeyedUnarchiver coder(KeyedArchiver::archivedData(*agent));
  std::unique_ptr<WeatherHawk600Agent> decoded = coder.decodeRoot<WeatherHawk600Agent>();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->stationAddress(), QStringLiteral("hawk.example.net:8081"));
  EXPECT_FALSE(decoded->propertyForKey("yearSnow")->visible());
  EXPECT_EQ(decoded->properties().size(), 12);
}

}  // namespace
