#include "WeatherHawk600/WeatherHawk600Agent.h"

#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"
#include "UserDefaults.h"
#include "WeatherHawk600/WeatherHawk600Protocol.h"

namespace {

const ArchivableRegistration<WeatherHawk600Agent> kRegistration(QStringLiteral("WeatherHawk600Agent"));

using Kind = HTTPStationAgent::PropertyKind;

// In the order of `properties`.
constexpr HTTPStationAgent::PropertySpec kProperties[] = {
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"temperature", "Temperature", Kind::Temperature},
    {"dewPoint", "Dew Point", Kind::Temperature},
    {"humidity", "Humidity", Kind::Humidity},
    {"windSpeed", "Wind Speed", Kind::Speed},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"windGust", "Wind Gust", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"yearRain", "Year Rain", Kind::Length},
    {"yearSnow", "Year Snow", Kind::Length},
    {"stationBattery", "Station Battery", Kind::Voltage},
    {"solarRadiation", "Solar Radiation", Kind::Radiation},
};

// No public host is known to answer as the maker's demonstration station; a name that never
// resolves keeps a new site from polling a stranger until the user gives the station's address.
const QString kFallbackAddress = QStringLiteral("weatherhawk600-demo.invalid");

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");

}  // namespace

const QString WeatherHawk600Agent::kAgentName = QStringLiteral("WeatherHawk 600 Series");
const QString WeatherHawk600Agent::kAgentDescription = QStringLiteral(
    "WeatherHawk 600 Series weather stations are all solid state, with no moving parts. They are designed for "
    "installation areas where low-profile combine with high performance are key factors.");
const QString WeatherHawk600Agent::kAgentImage = QStringLiteral("WeatherHawk600");
const QString WeatherHawk600Agent::kDefaultAddressKey = QStringLiteral("WeatherHawk600DemoStationAddress");

WeatherHawk600Agent::WeatherHawk600Agent() = default;

WeatherHawk600Agent::~WeatherHawk600Agent() = default;

QString WeatherHawk600Agent::defaultStationAddress() const {
  const QString configured = UserDefaults::standard().stringForKey(kDefaultAddressKey).trimmed();
  return configured.isEmpty() ? kFallbackAddress : configured;
}

void WeatherHawk600Agent::initCommon() {
  HTTPStationAgent::initCommon();
  setCwopStationCode(QStringLiteral("20"));
  setStationName(agentName());
  setStationImage(agentImage());
}

bool WeatherHawk600Agent::initWithDB(DBManager* db) {
  if (!HTTPStationAgent::initWithDB(db)) return false;
  setStationAddress(defaultStationAddress());
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

void WeatherHawk600Agent::initializeProperties(KeyedUnarchiver* coder) { createProperties(kProperties, coder); }

void WeatherHawk600Agent::encodeWithCoder(KeyedArchiver& coder) const {
  HTTPStationAgent::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationAddress"), stationAddress_);
  encodeProperties(coder);
}

void WeatherHawk600Agent::initWithCoder(KeyedUnarchiver& coder) {
  HTTPStationAgent::initWithCoder(coder);
  setStationAddress(coder.decodeString(QStringLiteral("stationAddress"), defaultStationAddress()));
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

void WeatherHawk600Agent::setStationAddress(const QString& address) {
  if (stationAddress_ == address) return;
  stationAddress_ = address;
  emit stationAddressChanged(address);
}

QList<CXProperty*> WeatherHawk600Agent::temperatureProperties() const { return {live("temperature")}; }
QList<CXProperty*> WeatherHawk600Agent::rainProperties() const { return {live("yearRain"), live("yearSnow")}; }
QList<CXProperty*> WeatherHawk600Agent::windProperties() const { return {live("windSpeed"), live("windGust")}; }
QList<CXProperty*> WeatherHawk600Agent::humidityProperties() const { return {live("humidity")}; }

QVariantMap WeatherHawk600Agent::siteDictionary() const {
  QVariantMap dictionary = HTTPStationAgent::siteDictionary();
  addTemplateEntries(dictionary, kProperties);
  return dictionary;
}

// ---------------------------------------------------------------------------------------------
// Poll

std::optional<HTTPStationAgent::PollRequest> WeatherHawk600Agent::pollRequest(QString& problem) const {
  const std::optional<QUrl> url = stationURL(stationAddress_, WeatherHawk600Protocol::kDefaultPort,
                                             QStringLiteral("/get_public_tbl.cgi"), QStringLiteral("A=1"));
  if (!url) {
    problem = QStringLiteral("The station address \"%1\" is not a host name with an optional port.").arg(stationAddress_);
    return std::nullopt;
  }
  return PollRequest{*url, QNetworkRequest(), QString()};
}

void WeatherHawk600Agent::pollWillStart() {
  performStep({QStringLiteral("Connecting to server..."), kLedGreen, 0.5, QVLog::kDebug, Count::None,
               QStringLiteral("Polling %1...").arg(stationName())});
}

void WeatherHawk600Agent::unrecognizedResponse() {
  performStep({QStringLiteral("Unrecognized response received"), kLedOrange, 1.0, QVLog::kInfo, Count::Failure});
}

void WeatherHawk600Agent::pollDidFail(const Error& error) {
  logMessage(QVLog::kDebug, error.localizedDescription());
  unrecognizedResponse();
}

void WeatherHawk600Agent::handleReply(const QByteArray& body, const QByteArray& contentType) {
  const std::optional<QString> text = replyText(body, contentType, true);
  const WeatherHawk600Protocol::PublicTable table =
      text ? WeatherHawk600Protocol::decodePublicTable(*text) : WeatherHawk600Protocol::PublicTable{};
  if (!table.wellFormed) {
    logMessage(QVLog::kDebug, QStringLiteral("Unreadable public table (%1): %2")
                                  .arg(text ? table.errorText : QStringLiteral("not text"),
                                       QString::fromLatin1(body.left(256).toHex(' '))));
    unrecognizedResponse();
    return;
  }
  if (table.latitude) setSiteLatitude(*table.latitude);
  if (table.longitude) setSiteLongitude(*table.longitude);
  if (table.elevation) setSiteElevation(*table.elevation);
  for (const auto& value : table.values) setReading(propertyForKey(value.first), value.second);
  performStep({QStringLiteral("Data received."), kLedGreen, 1.0, QVLog::kInfo, Count::Success});
  logDocument(*text);
  push();
  setReport(reporter_.generateReport(*this));
}
