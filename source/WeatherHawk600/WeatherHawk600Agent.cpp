#include "WeatherHawk600Agent.h"

#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"
#include "WeatherHawk600Protocol.h"

namespace {

using Kind = HTTPStationAgent::PropertyKind;

// In the order of `properties`.
constexpr HTTPStationAgent::PropertyRow kProperties[] = {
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

}  // namespace

const QString WeatherHawk600Agent::kDefaultAddressKey = QStringLiteral("WeatherHawk600DemoStationAddress");

WeatherHawk600Agent::WeatherHawk600Agent() = default;

WeatherHawk600Agent::~WeatherHawk600Agent() = default;

QString WeatherHawk600Agent::defaultStationAddress() const {
  return configuredSetting(kDefaultAddressKey, kFallbackAddress);
}

void WeatherHawk600Agent::initCommon() {
  HTTPStationAgent::initCommon();
  initStationIdentity();
}

bool WeatherHawk600Agent::initWithDB(DBManager* db) {
  if (!HTTPStationAgent::initWithDB(db)) return false;
  setStationAddress(defaultStationAddress());
  completeNewSite(db);
  return true;
}

std::span<const HTTPStationAgent::PropertyRow> WeatherHawk600Agent::propertySpecs() const { return kProperties; }

void WeatherHawk600Agent::encodeWithCoder(KeyedArchiver& coder) const {
  HTTPStationAgent::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationAddress"), stationAddress_);
  encodeProperties(coder);
}

void WeatherHawk600Agent::initWithCoder(KeyedUnarchiver& coder) {
  HTTPStationAgent::initWithCoder(coder);
  setStationAddress(coder.decodeString(QStringLiteral("stationAddress"), defaultStationAddress()));
  completeDecodedSite(coder);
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

// ---------------------------------------------------------------------------------------------
// Poll

std::optional<HTTPStationAgent::PollRequest> WeatherHawk600Agent::pollRequest(QString& problem) const {
  return stationRequest(stationAddress_, WeatherHawk600Protocol::kDefaultPort, QStringLiteral("/get_public_tbl.cgi"), problem, QStringLiteral("A=1"));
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
    logUnreadableDocument(QStringLiteral("public table"), text ? table.errorText : QStringLiteral("not text"), body);
    unrecognizedResponse();
    return;
  }
  // A well-formed page that is not the station's table (a login page, an empty table) holds no
  // reading; its stale values must not pass for a new one.
  if (table.values.isEmpty()) {
    logUnreadableDocument(QStringLiteral("public table"), QStringLiteral("no row holds a reading"), body);
    unrecognizedResponse();
    return;
  }
  for (const QString& rejected : table.rejectedPosition)
    logMessage(QVLog::kNotice,
               QStringLiteral("The station's %1 is not a number in range; the site keeps its own.").arg(rejected));
  if (table.latitude) setSiteLatitude(*table.latitude);
  if (table.longitude) setSiteLongitude(*table.longitude);
  if (table.elevation) setSiteElevation(*table.elevation);
  for (const auto& value : table.values) setReading(propertyForKey(value.first), value.second);
  performStep({QStringLiteral("Data received."), kLedGreen, 1.0, QVLog::kInfo, Count::Success});
  logDocument(*text);
  push();
  setReport(reporter_.generateReport(*this));
}
