// The ULTIMETER agent's data model: its 16 properties, its settings and their archive keys, the
// fixed transport settings, the property groups and the site dictionary.


#include "Agents/ReadingProperties.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "PeetBrosAgent.h"
#include "PeetBrosSerialBridge.h"

namespace {

using Kind = ReadingKind;

using PropertyRow = ReadingRow;

// In the order of `properties`.
constexpr PropertyRow kProperties[] = {
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"indoorTemperature", "Indoor Temperature", Kind::Temperature},
    {"indoorHumidity", "Indoor Humidity", Kind::Humidity},
    {"indoorDewPoint", "Indoor Dew Point", Kind::Temperature},
    {"outdoorTemperature", "Outdoor Temperature", Kind::Temperature},
    {"outdoorHumidity", "Outdoor Humidity", Kind::Humidity},
    {"outdoorDewPoint", "Outdoor Dew Point", Kind::Temperature},
    {"windSpeed", "Wind Speed", Kind::Speed},
    {"oneMinuteAverageWindSpeed", "1 Minute Average Wind Speed", Kind::Speed},
    {"fiveMinuteAverageWindSpeed", "5 Minute Average Wind Speed", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"outdoorHeatIndex", "Outdoor Heat Index", Kind::Temperature},
    {"indoorHeatIndex", "Indoor Heat Index", Kind::Temperature},
    {"dayRain", "Day Rain", Kind::Length},
    {"totalRain", "Total Rain", Kind::Length},
};

// The order of the properties in the archive.
constexpr const char* kArchiveOrder[] = {
    "relativeBarometricPressure", "outdoorTemperature", "outdoorHumidity",           "outdoorDewPoint",
    "outdoorHeatIndex",           "indoorTemperature",  "indoorHumidity",            "indoorDewPoint",
    "indoorHeatIndex",            "windSpeed",          "oneMinuteAverageWindSpeed", "fiveMinuteAverageWindSpeed",
    "windDirection",              "windChill",          "dayRain",                   "totalRain",
};

QString key(const char* text) { return QString::fromLatin1(text); }

}  // namespace

const QString PeetBrosAgent::kNoDataStatus = QStringLiteral("no data from station");

// ---------------------------------------------------------------------------------------------
// Initialisation and archive

void PeetBrosAgent::initCommon() {
  SerialNetworkAgent::initCommon();
  setStationName(agentName());
  setStationImage(agentImage());
  setBaudRate(PeetBrosProtocol::kBaudRate);
  setWriteTimeout(kWriteTimeoutSeconds);
}

bool PeetBrosAgent::initWithDB(DBManager* db) {
  if (!SerialNetworkAgent::initWithDB(db)) return false;
  setConnectionType(serialConnectionName());
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

std::unique_ptr<SerialBridge> PeetBrosAgent::makeBridge() const { return std::make_unique<PeetBrosSerialBridge>(); }

void PeetBrosAgent::initializeProperties(KeyedUnarchiver* coder) {
  for (const PropertyRow& row : kProperties) {
    std::unique_ptr<CXProperty> property = archivedProperty(coder, key(row.key));
    if (!property) {
      property = makeReadingProperty(row);
      property->setVisible(true);
    }
    addProperty(std::move(property));
  }
  setupScripting();
}

void PeetBrosAgent::encodeWithCoder(KeyedArchiver& coder) const {
  SerialNetworkAgent::encodeWithCoder(coder);
  for (const char* k : kArchiveOrder)
    if (const CXProperty* property = live(key(k))) coder.encodeObject(key(k), property);
  coder.encodeBool(QStringLiteral("syncTime"), syncTime_);
  coder.encodeBool(QStringLiteral("rainInTenthsOfMillimeter"), rainInTenthsOfMillimeter_);
}

void PeetBrosAgent::initWithCoder(KeyedUnarchiver& coder) {
  SerialNetworkAgent::initWithCoder(coder);
  initializeProperties(&coder);
  syncTime_ = coder.decodeBool(QStringLiteral("syncTime"));
  rainInTenthsOfMillimeter_ = coder.decodeBool(QStringLiteral("rainInTenthsOfMillimeter"));
  decodePlugInManager(coder);
}

// ---------------------------------------------------------------------------------------------
// Settings

void PeetBrosAgent::setSyncTime(bool on) {
  if (syncTime_ == on) return;
  syncTime_ = on;
  emit settingsChanged();
}

void PeetBrosAgent::setRainInTenthsOfMillimeter(bool on) {
  if (rainInTenthsOfMillimeter_ == on) return;
  rainInTenthsOfMillimeter_ = on;
  emit settingsChanged();
}

// ---------------------------------------------------------------------------------------------
// Driver contract

QList<CXProperty*> PeetBrosAgent::temperatureProperties() const {
  return {live(QStringLiteral("outdoorTemperature")), live(QStringLiteral("indoorTemperature"))};
}

QList<CXProperty*> PeetBrosAgent::windProperties() const { return {live(QStringLiteral("windSpeed"))}; }

QList<CXProperty*> PeetBrosAgent::rainProperties() const {
  return {live(QStringLiteral("dayRain")), live(QStringLiteral("totalRain"))};
}

QList<CXProperty*> PeetBrosAgent::humidityProperties() const {
  return {live(QStringLiteral("outdoorHumidity")), live(QStringLiteral("indoorHumidity"))};
}

QVariantMap PeetBrosAgent::siteDictionary() const {
  QVariantMap dictionary = SerialNetworkAgent::siteDictionary();
  for (const PropertyRow& row : kProperties)
    if (const CXProperty* property = live(key(row.key)))
      addSiteEntries(dictionary, *property, siteEntriesOf(row.kind));
  return dictionary;
}
