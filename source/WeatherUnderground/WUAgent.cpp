#include "WUAgent.h"

#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"
#include "UserDefaults.h"
#include "WUProtocol.h"

namespace {

using Kind = HTTPStationAgent::PropertyKind;

// In the order of `properties`.
constexpr HTTPStationAgent::PropertyRow kProperties[] = {
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"barometricTrend", "Barometric Trend", Kind::Text},
    {"weather", "Weather", Kind::Text},
    {"temperature", "Temperature", Kind::Temperature},
    {"humidity", "Humidity", Kind::Humidity},
    {"dewPoint", "Dew Point", Kind::Temperature},
    {"heatIndex", "Heat Index", Kind::Temperature},
    {"windSpeed", "Wind Speed", Kind::Speed},
    {"windGust", "Wind Gust", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"rainOneHour", "Rain (1 Hour)", Kind::Length},
    {"dayRain", "Day Rain", Kind::Length},
    {"visibility", "Visibility", Kind::Length},
    {"uvIndex", "UV Index", Kind::Count, 0.0, 15.0},
    {"solarRadiation", "Solar Radiation", Kind::Radiation},
};

}  // namespace

const QString WUAgent::kAPIHostKey = QStringLiteral("WUDataSourceServer");
const QString WUAgent::kAPIKeyKey = QStringLiteral("WUDataSourceAPIKey");
const QString WUAgent::kDefaultStationIDKey = QStringLiteral("WUDataSourceStationID");
const QString WUAgent::kDefaultAPIHost = QStringLiteral("api.wunderground.com");
const QString WUAgent::kFallbackStationID = QStringLiteral("KORD");
const QString WUAgent::kMissingAPIKeyStatus = QStringLiteral("The Weather Underground API key is missing.");

WUAgent::WUAgent() = default;

WUAgent::~WUAgent() = default;

QString WUAgent::defaultStationID() {
  return configuredSetting(kDefaultStationIDKey, kFallbackStationID);
}

QString WUAgent::apiHost() {
  return configuredSetting(kAPIHostKey, kDefaultAPIHost);
}

QString WUAgent::agentDescription() const {
  // The row's text names the station the setting gives as the example.
  return WeatherAgent::agentDescription().arg(defaultStationID());
}

void WUAgent::initCommon() {
  HTTPStationAgent::initCommon();
  initStationIdentity();
}

bool WUAgent::initWithDB(DBManager* db) {
  if (!HTTPStationAgent::initWithDB(db)) return false;
  setStationID(defaultStationID());
  completeNewSite(db);
  return true;
}

std::span<const HTTPStationAgent::PropertyRow> WUAgent::propertySpecs() const { return kProperties; }

void WUAgent::initializeProperties(KeyedUnarchiver* coder) {
  HTTPStationAgent::initializeProperties(coder);
  // Shown in miles however it was stored.
  if (CXProperty* visibility = live("visibility")) visibility->setUnit(QStringLiteral("Miles"));
}

void WUAgent::encodeWithCoder(KeyedArchiver& coder) const {
  HTTPStationAgent::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationID"), stationID_);
  encodeProperties(coder);
}

void WUAgent::initWithCoder(KeyedUnarchiver& coder) {
  HTTPStationAgent::initWithCoder(coder);
  setStationID(coder.decodeString(QStringLiteral("stationID"), QStringLiteral("")));
  completeDecodedSite(coder);
}

void WUAgent::setStationID(const QString& stationID) {
  if (stationID_ == stationID) return;
  stationID_ = stationID;
  emit stationIDChanged(stationID);
}

void WUAgent::setIconURL(const QString& address) {
  if (iconURL_ == address) return;
  iconURL_ = address;
  emit iconURLChanged(address);
}

QList<CXProperty*> WUAgent::temperatureProperties() const {
  return {live("temperature"), live("humidity"), live("heatIndex"), live("windChill")};
}
QList<CXProperty*> WUAgent::rainProperties() const { return {live("rainOneHour"), live("dayRain")}; }
QList<CXProperty*> WUAgent::windProperties() const { return {live("windSpeed"), live("windGust")}; }
QList<CXProperty*> WUAgent::humidityProperties() const { return {live("humidity")}; }

// ---------------------------------------------------------------------------------------------
// Poll

void WUAgent::pollCycleWillStart() { willBeginObtainingRealTimeData(); }

std::optional<HTTPStationAgent::PollRequest> WUAgent::pollRequest(QString& problem) const {
  const QString host = apiHost();
  const QString apiKey = UserDefaults::standard().stringForKey(kAPIKeyKey).trimmed();
  // Without a key the service can only refuse; nothing is sent.
  if (apiKey.isEmpty()) {
    problem = kMissingAPIKeyStatus;
    return std::nullopt;
  }
  const std::optional<QUrl> url = stationURL(host, 80, WUProtocol::requestPath(apiKey, stationID_));
  if (!url) {
    problem = QStringLiteral("The Weather Underground server \"%1\" is not a host name with an optional port.").arg(host);
    return std::nullopt;
  }
  PollRequest request{*url, QNetworkRequest(), QString()};
  request.request.setRawHeader("User-Agent", "Cirrolux");
  QUrl shown = *url;
  shown.setPath(WUProtocol::loggableRequestPath(stationID_), QUrl::StrictMode);
  request.loggableURL = shown.toString();
  return request;
}

void WUAgent::pollWillStart() {
  performStep({QStringLiteral("Connecting to server."), std::nullopt, 0.25, QVLog::kInfo, Count::None});
}

// The settings give no request: the status says which setting is wrong, as nothing was sent.
void WUAgent::pollCannotBegin(const QString& problem) {
  performStep({problem, kLedOrange, 1.0, QVLog::kError, Count::Failure});
}

void WUAgent::pollDidFail(const Error& error) {
  performStep({QStringLiteral("HTTP connection failure"), kLedOrange, 1.0, QVLog::kInfo, Count::Failure,
               QStringLiteral("HTTP connection failed! Error - %1").arg(error.localizedDescription())});
}

void WUAgent::handleReply(const QByteArray& body, const QByteArray& contentType) {
  const std::optional<QString> text = replyText(body, contentType, true);
  WUProtocol::Reply reply;
  if (text)
    reply = WUProtocol::decodeReply(*text);
  else
    reply.errorText = QStringLiteral("The reply is not text in its encoding.");
  switch (reply.outcome) {
    case WUProtocol::Reply::Outcome::NotXML:
      logMessage(QVLog::kDebug, QString::fromLatin1(body.left(256).toHex(' ')));
      performStep({QStringLiteral("XML parsing issue: %1").arg(reply.errorText), kLedOrange, 1.0, QVLog::kInfo,
                   Count::Failure});
      return;
    case WUProtocol::Reply::Outcome::ServiceError:
      // The service's refusal (an unknown station or key) is shown, not logged.
      performStep({QStringLiteral("Error: %1").arg(reply.errorText), kLedOrange, 1.0, -1, Count::Failure});
      return;
    case WUProtocol::Reply::Outcome::NoObservation:
      // Another page (a login page, an empty response): its stale values must not pass for a
      // new reading.
      logUnreadableDocument(QStringLiteral("reply"), reply.errorText, body);
      performStep({QStringLiteral("XML parsing issue: %1").arg(reply.errorText), kLedOrange, 1.0, QVLog::kInfo,
                   Count::Failure});
      return;
    case WUProtocol::Reply::Outcome::Observation:
      break;
  }

  for (const QString& rejected : reply.rejectedPosition)
    logMessage(QVLog::kNotice,
               QStringLiteral("The station's %1 is not a number in range; the site keeps its own.").arg(rejected));

  if (reply.latitude) setSiteLatitude(*reply.latitude);
  if (reply.longitude) setSiteLongitude(*reply.longitude);
  if (reply.location) setSiteLocation(*reply.location);
  if (reply.elevation) setSiteElevation(*reply.elevation);
  if (reply.siteName) setSiteName(*reply.siteName);
  // The icon first: whoever follows the weather text finds the icon of the same reply.
  if (reply.iconURL) setIconURL(*reply.iconURL);
  for (const auto& number : reply.numbers) setReading(propertyForKey(number.first), number.second);
  for (const auto& entry : reply.texts)
    if (CXProperty* property = propertyForKey(entry.first)) property->setStringValue(entry.second);

  performStep({QStringLiteral("Received data for %1").arg(stationID_), kLedGreen, 1.0, QVLog::kInfo, Count::Success});
  logDocument(*text);
  push();
  setReport(reporter_.generateReport(*this));
}
