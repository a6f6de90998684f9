// The Columbia Weather Systems MicroServer: the sample document decoded tag by tag, and the agent
// against a fake MicroServer (values, storage, the archive and the template dictionary).

#include <gtest/gtest.h>

#include <QMap>

#include "CWSMicroServer/CWSMicroServerAgent.h"
#include "CWSMicroServer/CWSMicroServerProtocol.h"
#include "CXProperty.h"
#include "KeyedArchiver.h"
#include "NetworkStationDocuments.h"
#include "NetworkStationTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

QMap<QString, double> lastValues(const CWSMicroServerProtocol::Sample& sample) {
  QMap<QString, double> map;
  for (const auto& value : sample.values) map.insert(value.first, value.second);
  return map;
}

TEST(CWSMicroServerProtocol, EveryTagOfTheTableFillsItsProperty) {
  const char* const tags[] = {
      "mtTemp1",         "mtWindChill",          "mtHeatIndex",         "mtDewPoint",          "mtWetBulbGlobeTemp",
      "mtWetBulbTemp",   "mtSaturatedVaporPressure", "mtVaporPressure", "mtDryAirPressure",    "mtRelHumidity",
      "mtRawBaromPress", "mtAdjBaromPress",      "mtWindSpeed",         "mtAdjWindDir",        "mtRainToday",
      "mtRainThisWeek",  "mtRainThisMonth",      "mtRainThisYear",      "mtRainRate",          "mtRainLastHr",
      "mt3SecRollAvgWindDir", "mt3SecRollAvgWindSpeed", "mt2MinWindGustDir", "mt2MinWindGustSpeed",
      "mt10MinWindGustDir", "mt10MinWindGustSpeed", "mt60MinWindGustDir", "mt60MinWindGustSpeed"};
  QString document = QStringLiteral("<oriondata>");
  for (int i = 0; i < 28; ++i)
    document += QStringLiteral("<meas name=\"%1\">%2.5</meas>").arg(QLatin1String(tags[i])).arg(i);
  document += QStringLiteral("</oriondata>");
  const CWSMicroServerProtocol::Sample sample = CWSMicroServerProtocol::decodeLatestSample(document);
  ASSERT_TRUE(sample.wellFormed);
  ASSERT_EQ(sample.values.size(), 28);
  EXPECT_EQ(sample.values[0], (QPair<QString, double>{"temperature", 0.5}));
  EXPECT_EQ(sample.values[9], (QPair<QString, double>{"humidity", 9.5}));
  EXPECT_EQ(sample.values[27], (QPair<QString, double>{"sixtyMinuteWindGustSpeed", 27.5}));
}

TEST(CWSMicroServerProtocol, EdgeCases) {
  struct Case {
    const char* name;
    const char* document;
    QMap<QString, double> values;
  };
  const Case cases[] = {
      {"the later of two stays", "<d><meas name=\"mtTemp1\">70</meas><meas name=\"mtTemp1\">71.5</meas></d>",
       {{"temperature", 71.5}}},
      {"letter case and unknown tags are ignored",
       "<d><meas name=\"MTTEMP1\">70</meas><meas name=\"mtSampTime\">12:00</meas><meas>1</meas></d>", {}},
      {"no number reads 0; the leading number counts",
       "<d><meas name=\"mtRelHumidity\">--</meas><meas name=\"mtAdjWindDir\">180 deg</meas></d>",
       {{"humidity", 0}, {"windDirection", 180}}},
      {"other element names and attributes do not matter",
       "<d><value unit=\"F\" name=\"mtDewPoint\">50.5</value><group><meas name=\"mtTemp1\">1</meas></group></d>",
       {{"dewPoint", 50.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CWSMicroServerProtocol::Sample sample = CWSMicroServerProtocol::decodeLatestSample(QString::fromLatin1(c.document));
    EXPECT_TRUE(sample.wellFormed);
    EXPECT_EQ(lastValues(sample), c.values);
  }
  EXPECT_FALSE(CWSMicroServerProtocol::decodeLatestSample(QStringLiteral("<d><meas name=\"mtTemp1\">70</d>")).wellFormed);
}

class CWSMicroServerAgentTest : public NetworkStationFixture {};

TEST_F(CWSMicroServerAgentTest, ANewSiteHasItsIdentityAndTwentyEightProperties) {
  CWSMicroServerAgent* agent = makeAgent<CWSMicroServerAgent>();
  EXPECT_EQ(agent->stationAddress(), QStringLiteral("cws-microserver-demo.invalid:2051"));
  EXPECT_EQ(agent->cwopStationCode(), QStringLiteral("20"));
  EXPECT_EQ(agent->properties().size(), 28);
  EXPECT_EQ(agent->properties().first()->propertyName(), QStringLiteral("temperature"));
  EXPECT_EQ(agent->properties().last()->propertyName(), QStringLiteral("sixtyMinuteWindGustSpeed"));
  EXPECT_FALSE(agent->propertyForKey(QStringLiteral("windGust")));
  EXPECT_EQ(agent->windProperties().size(), 5);
  EXPECT_EQ(agent->temperatureProperties().size(), 6);
}

TEST_F(CWSMicroServerAgentTest, AReadingIsSetStoredAndLoggedAfterThePush) {
  CWSMicroServerAgent* agent = makeAgent<CWSMicroServerAgent>();
  agent->setStationAddress(server_.address());
  server_.setDocument("/latestsampledata.xml", station_documents::kCWSLatestSample);
  std::vector<quint64> successesAtPush;
  QObject::connect(agent, &WeatherAgent::lastPushTimeChanged, agent,
                   [&] { successesAtPush.push_back(agent->successfulTransactions()); });
  ASSERT_TRUE(runTransactions(1));
  EXPECT_DOUBLE_EQ(agent->propertyForKey("temperature")->value(), 72.5);
  EXPECT_DOUBLE_EQ(agent->propertyForKey("tenMinuteWindGustSpeed")->value(), 12.4);
  EXPECT_FALSE(agent->propertyForKey("weekRain")->isValid());
  EXPECT_EQ(storedRows("relativeBarometricPressure"),
            QStringList{QStringLiteral("%1=30.01").arg(fixedNow().toSecsSinceEpoch())});
  // The success shows after the push of the same poll.
  EXPECT_EQ(successesAtPush, std::vector<quint64>{0});
  const QVariantMap dictionary = agent->siteDictionary();
  EXPECT_EQ(dictionary.value("vaporPressure_Name").toString(), QStringLiteral("Vapor Pressure"));
  EXPECT_FALSE(dictionary.contains("vaporPressure_InchesOfMercury"));
  EXPECT_EQ(dictionary.value("relativeBarometricPressure_InchesOfMercury").toString(), QStringLiteral("30.01"));
  EXPECT_FALSE(dictionary.contains("sixtyMinuteWindGustDirection_Degrees"));
  EXPECT_TRUE(dictionary.contains("sixtyMinuteWindGustDirection_Name"));
}

TEST_F(CWSMicroServerAgentTest, TheArchiveKeepsTheAddressAndTheProperties) {
  CWSMicroServerAgent* agent = makeAgent<CWSMicroServerAgent>();
  agent->setStationAddress(QStringLiteral("microserver.example.net"));
  agent->propertyForKey("hourRain")->setVisible(false);
  KeyedUnarchiver coder(KeyedArchiver::archivedData(*agent));
  std::unique_ptr<CWSMicroServerAgent> decoded = coder.decodeRoot<CWSMicroServerAgent>();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->stationAddress(), QStringLiteral("microserver.example.net"));
  EXPECT_EQ(decoded->properties().size(), 28);
  EXPECT_FALSE(decoded->propertyForKey("hourRain")->visible());
}

}  // namespace
