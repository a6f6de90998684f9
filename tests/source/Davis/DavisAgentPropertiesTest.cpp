// The Davis agent's data model: a new site's properties, twins and settings, the archive of its
// settings and properties, unit switching, the solar switch and the site dictionary.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CXProperty.h"
#include "DavisAgentTestSupport.h"

namespace {

class DavisAgentPropertiesTest : public DavisAgentFixture {
 protected:
  const CXProperty& property(const char* key) const { return *agent_->propertyForKey(QString::fromLatin1(key)); }

  // The agent archived, with `edit` applied to its own object of the document, and decoded.
  std::unique_ptr<DavisAgent> roundTrip(const std::function<void(QJsonObject&)>& edit = {}) const {
    QJsonDocument document = QJsonDocument::fromJson(KeyedArchiver::archivedData(*agent_));
    QJsonObject top = document.object();
    QJsonArray objects = top.value(QStringLiteral("$objects")).toArray();
    for (qsizetype i = 0; i < objects.size(); ++i) {
      QJsonObject object = objects[i].toObject();
      if (object.value(QStringLiteral("$class")).toString() != QLatin1String("DavisAgent")) continue;
      if (edit) edit(object);
      objects[i] = object;
    }
    top.insert(QStringLiteral("$objects"), objects);
    KeyedUnarchiver unarchiver(QJsonDocument(top).toJson());
    std::unique_ptr<DavisAgent> decoded = unarchiver.decodeRoot<DavisAgent>();
    if (decoded) decoded->setDb(db_.get());
    return decoded;
  }
};

TEST_F(DavisAgentPropertiesTest, NewSiteHasTheDavisDefaults) {
  EXPECT_EQ(agent_->properties().size(), 62);
  EXPECT_EQ(agent_->propertiesDictionary().size(), 62);
  EXPECT_EQ(agent_->archivedProperties().size(), 35);
  EXPECT_EQ(agent_->properties().first()->propertyName(), QStringLiteral("absoluteBarometricPressure"));
  EXPECT_EQ(agent_->properties().last()->propertyName(), QStringLiteral("consoleBatteryVoltage"));
  EXPECT_EQ(agent_->pollInterval(), 3.0);
  EXPECT_EQ(agent_->defaultIPPort(), 22222u);
  EXPECT_EQ(agent_->connectionType(), QStringLiteral("WeatherLink Serial Data Logger"));
  EXPECT_EQ(agent_->connectionTypes(),
            QStringList({"WeatherLink USB Data Logger", "WeatherLink Serial Data Logger", "WeatherLinkIP Data Logger"}));
  EXPECT_EQ(agent_->baudRate(), 19200u);
  EXPECT_EQ(agent_->cwopStationCode(), QStringLiteral("31"));
  EXPECT_EQ(agent_->stationName(), QStringLiteral("Davis Weather Station"));
  EXPECT_EQ(agent_->readTimeout(), 5.0);
  EXPECT_EQ(agent_->connectTimeout(), 2.0);
  EXPECT_EQ(agent_->archiveInterval(), 1);
  EXPECT_FALSE(agent_->supportsLPS());
  EXPECT_NE(agent_->plugInManager(), nullptr);
  for (const CXProperty* live : agent_->properties()) EXPECT_TRUE(db_->tableExists(live->propertyName()));
  // A twin is its live property's copy: same key and kind, not in the collections.
  const CXProperty* twin = agent_->archivedTwin(QStringLiteral("outdoorTemperature"));
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->kind(), property("outdoorTemperature").kind());
  EXPECT_NE(twin, &property("outdoorTemperature"));
  EXPECT_EQ(agent_->archivedTwin(QStringLiteral("thswIndex")), nullptr);
  EXPECT_EQ(property("emc").numberFormat(), QStringLiteral("%.1f"));
}

TEST_F(DavisAgentPropertiesTest, ExtraSensorsStartHiddenAndTheSolarSwitchShowsFive) {
  const char* hidden[] = {"extraTemperature1", "extraHumidity7", "dayEvapotranspiration", "uvIndex", "solarRadiation",
                          "soilTemperature1",  "leafTemperature4", "soilMoisture2",        "leafWetness3"};
  for (const char* key : hidden) EXPECT_FALSE(property(key).visible()) << key;
  const auto visibleCount = [this] {
    return std::count_if(agent_->properties().begin(), agent_->properties().end(),
                         [](const CXProperty* p) { return p->visible(); });
  };
  const auto before = visibleCount();
  agent_->setHaveSolarSensor(true);
  EXPECT_EQ(visibleCount(), before + 5);
  for (const char* key : {"solarRadiation", "uvIndex", "dayEvapotranspiration", "monthEvapotranspiration",
                          "yearEvapotranspiration"})
    EXPECT_TRUE(property(key).visible()) << key;
}

TEST_F(DavisAgentPropertiesTest, SettingsAndPropertiesSurviveTheArchive) {
  agent_->setYearRainToSend(QStringLiteral("12.34"));
  agent_->setBarometerToSend(QStringLiteral("29.92"));
  agent_->setObtainArchive(true);
  agent_->setRainTipInMM(true);
  agent_->setSyncTimeToMac(true);
  agent_->setArchiveInterval(10);
  agent_->setHaveSolarSensor(true);
  agent_->propertyForKey("outdoorTemperature")->setValue(71.5);
  agent_->archivedTwin(QStringLiteral("dayRain"))->setValue(0.25);

  std::unique_ptr<DavisAgent> decoded = roundTrip();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->yearRainToSend(), QStringLiteral("12.34"));
  EXPECT_EQ(decoded->barometerToSend(), QStringLiteral("29.92"));
  EXPECT_TRUE(decoded->yearETToSend().isNull());
  EXPECT_TRUE(decoded->obtainArchive());
  EXPECT_FALSE(decoded->clearArchive());
  EXPECT_TRUE(decoded->rainTipInMM());
  EXPECT_TRUE(decoded->syncTimeToMac());
  EXPECT_EQ(decoded->archiveInterval(), 10);
  EXPECT_TRUE(decoded->haveSolarSensor());
  EXPECT_TRUE(decoded->propertyForKey("uvIndex")->visible());
  EXPECT_EQ(decoded->properties().size(), 62);
  EXPECT_NEAR(decoded->propertyForKey("outdoorTemperature")->value(), 71.5, 1e-9);
  EXPECT_NEAR(decoded->archivedTwin(QStringLiteral("dayRain"))->value(), 0.25, 1e-9);
  EXPECT_EQ(decoded->connectionType(), agent_->connectionType());
}

TEST_F(DavisAgentPropertiesTest, ArchivesOfEarlierVersionsDecodeWithDefaults) {
  agent_->setHaveSolarSensor(true);
  agent_->propertyForKey("emc")->setNumberFormat(QStringLiteral("%.3f"));
  std::unique_ptr<DavisAgent> decoded = roundTrip([](QJsonObject& object) {
    object.insert(QStringLiteral("archiveInterval"), 0);
    object.remove(QStringLiteral("uvIndex"));
    object.remove(QStringLiteral("archivedUvIndex"));
  });
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->archiveInterval(), 1);
  // Created fresh, hidden as at creation, though the document's solar switch is on.
  EXPECT_FALSE(decoded->propertyForKey("uvIndex")->visible());
  EXPECT_TRUE(decoded->propertyForKey("solarRadiation")->visible());
  ASSERT_NE(decoded->archivedTwin(QStringLiteral("uvIndex")), nullptr);
  EXPECT_EQ(decoded->propertyForKey("emc")->numberFormat(), QStringLiteral("%.1f"));
  // A request pending at save time is not kept.
  EXPECT_FALSE(decoded->sendYearRain());
}

TEST_F(DavisAgentPropertiesTest, EnglishUnitsShowSoilMoistureInCentibars) {
  agent_->setToMetricUnits();
  agent_->setToEnglishUnits();
  for (const char* key : {"soilMoisture1", "soilMoisture4"}) EXPECT_EQ(property(key).unit(), QStringLiteral("Centibars"));
  EXPECT_EQ(property("outdoorTemperature").unit(), QStringLiteral("Fahrenheit"));
}

TEST_F(DavisAgentPropertiesTest, SiteDictionaryGivesEachPropertyItsEntries) {
  agent_->propertyForKey("outdoorTemperature")->setValue(68.0);
  agent_->propertyForKey("windSpeed")->setValue(10.0);
  agent_->propertyForKey("dayRain")->setValue(1.0);
  agent_->propertyForKey("windDirection")->setValue(90.0);
  agent_->propertyForKey("forecast")->setStringValue(QStringLiteral("Mostly Clear"));
  agent_->propertyForKey("consoleBatteryVoltage")->setValue(4.5);
  const QVariantMap dictionary = agent_->siteDictionary();

  const auto text = [&](const char* key) { return dictionary.value(QString::fromLatin1(key)).toString(); };
  EXPECT_EQ(text("outdoorTemperature_Fahrenheit"), agent_->propertyForKey("outdoorTemperature")->fahrenheitStringValue());
  EXPECT_EQ(text("outdoorTemperature_Celsius"), agent_->propertyForKey("outdoorTemperature")->celsiusStringValue());
  EXPECT_EQ(text("windSpeed_Knots"), agent_->propertyForKey("windSpeed")->knotsStringValue());
  EXPECT_EQ(text("dayRain_Millimeters"), agent_->propertyForKey("dayRain")->millimetersStringValue());
  EXPECT_EQ(text("windDirection_Degrees"), QStringLiteral("90"));
  EXPECT_EQ(text("forecast"), QStringLiteral("Mostly Clear"));
  EXPECT_EQ(text("consoleBatteryVoltage_Volts"), agent_->propertyForKey("consoleBatteryVoltage")->voltsStringValue());
  EXPECT_EQ(text("outdoorTemperature_Name"), QStringLiteral("Outdoor Temperature"));
  EXPECT_FALSE(text("outdoorTemperature_Time").isEmpty());
  EXPECT_EQ(text("outdoorTemperature_Unit"), agent_->propertyForKey("outdoorTemperature")->unitCode());
  EXPECT_FALSE(dictionary.contains(QStringLiteral("windDirection_Unit")));
  EXPECT_FALSE(dictionary.contains(QStringLiteral("forecast_Unit")));
  EXPECT_TRUE(dictionary.contains(QStringLiteral("dayEvapotranspiration_Inches")));
  // A property that never had a value still has its entries, empty.
  EXPECT_TRUE(dictionary.contains(QStringLiteral("thswIndex")));
  EXPECT_TRUE(text("thswIndex").isEmpty());
  EXPECT_TRUE(text("thswIndex_Time").isEmpty());
  EXPECT_EQ(text("agentName"), QStringLiteral("Davis Weather Station"));
}

TEST(DavisAgentCrc, BlocksWithTheirCrcPass) {
  EXPECT_EQ(DavisAgent::computeCRCForData("", 0), 0);
  const QByteArray block = DavisProtocol::withCrc("DMPAFT");
  EXPECT_TRUE(DavisAgent::crcForData(block.constData(), block.size()));
  QByteArray swapped = block;
  std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
  EXPECT_FALSE(DavisAgent::crcForData(swapped.constData(), swapped.size()));
  EXPECT_EQ(DavisAgent::computeCRCForData("123456789", 9), 0x31C3);
}

}  // namespace
