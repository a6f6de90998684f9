#include "CWSMicroServerAgent.h"

#include "CWSMicroServerProtocol.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"

namespace {

using Kind = HTTPStationAgent::PropertyKind;

// In the order of `properties`.
constexpr HTTPStationAgent::PropertyRow kProperties[] = {
    {"temperature", "Temperature", Kind::Temperature},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"heatIndex", "Heat Index", Kind::Temperature},
    {"dewPoint", "Dew Point", Kind::Temperature},
    {"wetBulbGlobeTemperature", "Wet Bulb Globe Temperature", Kind::Temperature},
    {"wetBulbTemperature", "Wet Bulb Temperature", Kind::Temperature},
    {"saturatedVaporPressure", "Saturated Vapor Pressure", Kind::Pressure},
    {"vaporPressure", "Vapor Pressure", Kind::Pressure},
    {"dryAirPressure", "Dry Air Pressure", Kind::Pressure},
    {"humidity", "Humidity", Kind::Humidity},
    {"absoluteBarometricPressure", "Barometric Pressure (Absolute)", Kind::Pressure},
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"windSpeed", "Wind Speed", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"dayRain", "Day Rain", Kind::Length},
    {"weekRain", "Week Rain", Kind::Length},
    {"monthRain", "Month Rain", Kind::Length},
    {"yearRain", "Year Rain", Kind::Length},
    {"rainRate", "Rain Rate", Kind::Length},
    {"hourRain", "Hour Rain", Kind::Length},
    {"threeSecondRollingAverageWindDirection", "3 Second Rolling Average Wind Direction", Kind::Direction},
    {"threeSecondRollingAverageWindSpeed", "3 Second Rolling Average Wind Speed", Kind::Speed},
    {"twoMinuteWindGustDirection", "2 Minute Wind Gust Direction", Kind::Direction},
    {"twoMinuteWindGustSpeed", "2 Minute Wind Gust Speed", Kind::Speed},
    {"tenMinuteWindGustDirection", "10 Minute Wind Gust Direction", Kind::Direction},
    {"tenMinuteWindGustSpeed", "10 Minute Wind Gust Speed", Kind::Speed},
    {"sixtyMinuteWindGustDirection", "60 Minute Wind Gust Direction", Kind::Direction},
    {"sixtyMinuteWindGustSpeed", "60 Minute Wind Gust Speed", Kind::Speed},
};

// No public host is known to answer as the maker's demonstration MicroServer; a name that never
// resolves keeps a new site from polling a stranger until the user gives the MicroServer's address.
const QString kFallbackAddress = QStringLiteral("cws-microserver-demo.invalid:2051");

}  // namespace

const QString CWSMicroServerAgent::kDefaultAddressKey = QStringLiteral("CWSMicroServerDemoStationAddress");

CWSMicroServerAgent::CWSMicroServerAgent() = default;

CWSMicroServerAgent::~CWSMicroServerAgent() = default;

QString CWSMicroServerAgent::defaultStationAddress() {
  return configuredSetting(kDefaultAddressKey, kFallbackAddress);
}

void CWSMicroServerAgent::initCommon() {
  HTTPStationAgent::initCommon();
  initStationIdentity();
}

bool CWSMicroServerAgent::initWithDB(DBManager* db) {
  if (!HTTPStationAgent::initWithDB(db)) return false;
  setStationAddress(defaultStationAddress());
  completeNewSite(db);
  return true;
}

std::span<const HTTPStationAgent::PropertyRow> CWSMicroServerAgent::propertySpecs() const { return kProperties; }

void CWSMicroServerAgent::encodeWithCoder(KeyedArchiver& coder) const {
  HTTPStationAgent::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationAddress"), stationAddress_);
  encodeProperties(coder);
}

void CWSMicroServerAgent::initWithCoder(KeyedUnarchiver& coder) {
  HTTPStationAgent::initWithCoder(coder);
  setStationAddress(coder.decodeString(QStringLiteral("stationAddress"), defaultStationAddress()));
  completeDecodedSite(coder);
}

void CWSMicroServerAgent::setStationAddress(const QString& address) {
  if (stationAddress_ == address) return;
  stationAddress_ = address;
  emit stationAddressChanged(address);
}

QList<CXProperty*> CWSMicroServerAgent::temperatureProperties() const {
  return {live("temperature"),        live("dewPoint"),  live("wetBulbGlobeTemperature"),
          live("wetBulbTemperature"), live("windChill"), live("heatIndex")};
}
QList<CXProperty*> CWSMicroServerAgent::rainProperties() const {
  return {live("hourRain"), live("dayRain"), live("weekRain"), live("monthRain"), live("yearRain")};
}
QList<CXProperty*> CWSMicroServerAgent::windProperties() const {
  return {live("windSpeed"), live("threeSecondRollingAverageWindSpeed"), live("twoMinuteWindGustSpeed"),
          live("tenMinuteWindGustSpeed"), live("sixtyMinuteWindGustSpeed")};
}
QList<CXProperty*> CWSMicroServerAgent::humidityProperties() const { return {live("humidity")}; }

// ---------------------------------------------------------------------------------------------
// Poll

std::optional<HTTPStationAgent::PollRequest> CWSMicroServerAgent::pollRequest(QString& problem) const {
  return stationRequest(stationAddress_, CWSMicroServerProtocol::kDefaultPort, QStringLiteral("/latestsampledata.xml"), problem);
}

void CWSMicroServerAgent::pollWillStart() {
  queueStep({QStringLiteral("Connecting to server..."), kLedGreen, 0.5, QVLog::kDebug, Count::None,
             QStringLiteral("Polling %1...").arg(stationName())});
}

void CWSMicroServerAgent::unrecognizedResponse() {
  queueStep({QStringLiteral("Unrecognized response received"), kLedOrange, 1.0, QVLog::kError, Count::Failure});
}

void CWSMicroServerAgent::pollDidFail(const Error& error) {
  logMessage(QVLog::kDebug, error.localizedDescription());
  unrecognizedResponse();
}

void CWSMicroServerAgent::handleReply(const QByteArray& body, const QByteArray& contentType) {
  const std::optional<QString> text = replyText(body, contentType, true);
  const CWSMicroServerProtocol::Sample sample =
      text ? CWSMicroServerProtocol::decodeLatestSample(*text) : CWSMicroServerProtocol::Sample{};
  if (!sample.wellFormed) {
    logUnreadableDocument(QStringLiteral("latestsampledata.xml"), text ? sample.errorText : QStringLiteral("not text"),
                          body);
    unrecognizedResponse();
    return;
  }
  // A well-formed page that is not the MicroServer's sample (a login page, an empty root) holds
  // no measurement; its stale values must not pass for a new reading.
  if (sample.values.isEmpty()) {
    logUnreadableDocument(QStringLiteral("latestsampledata.xml"), QStringLiteral("no measurement of a known tag"), body);
    unrecognizedResponse();
    return;
  }
  for (const auto& value : sample.values) setReading(propertyForKey(value.first), value.second);
  queueStep({QStringLiteral("Data received."), kLedGreen, 1.0, QVLog::kInfo, Count::Success});
  logDocument(*text);
  push();
  setReport(reporter_.generateReport(*this));
}
