#include "TexasWeatherInstruments/TWIAgent.h"

#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"
#include "TexasWeatherInstruments/TWIProtocol.h"
#include "UserDefaults.h"

namespace {

const ArchivableRegistration<TWIAgent> kRegistration(QStringLiteral("TWIAgent"));

using Kind = HTTPStationAgent::PropertyKind;

// In the order of `properties`.
constexpr HTTPStationAgent::PropertySpec kProperties[] = {
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"temperature1", "Temperature 1", Kind::Temperature},
    {"temperature2", "Temperature 2", Kind::Temperature},
    {"temperature3", "Temperature 3", Kind::Temperature},
    {"humidity", "Humidity", Kind::Humidity},
    {"dewPoint", "Dew Point", Kind::Temperature},
    {"heatIndex", "Heat Index", Kind::Temperature},
    {"windSpeed", "Wind Speed", Kind::Speed},
    // No element of details.xml carries the gust; the instrument window still shows its needle.
    {"windGust", "Wind Gust", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"rainRate", "Rain Rate", Kind::Length},
    {"dayRain", "Day Rain", Kind::Length},
    {"monthRain", "Month Rain", Kind::Length},
    {"solarRadiation", "Solar Radiation", Kind::Radiation},
};

// No public host is known to answer as the maker's demonstration station; a name that never
// resolves keeps a new site from polling a stranger until the user gives the station's address.
const QString kFallbackAddress = QStringLiteral("twi-nws-demo.invalid:8080");

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");

}  // namespace

const QString TWIAgent::kAgentName = QStringLiteral("Texas Weather Instruments NWS/RWS");
const QString TWIAgent::kAgentDescription = QStringLiteral(
    "The Network Weather Station (NWS) and Remote Weather Station (RWS) from Texas Weather Instruments are "
    "web-enabled high-performance weather stations that can talk to your Mac via Internet-based protocols.");
const QString TWIAgent::kAgentImage = QStringLiteral("TWIRWS");
const QString TWIAgent::kDefaultAddressKey = QStringLiteral("TWIDemoStationAddress");

TWIAgent::TWIAgent() = default;

TWIAgent::~TWIAgent() = default;

QString TWIAgent::defaultServerAddress() {
  const QString configured = UserDefaults::standard().stringForKey(kDefaultAddressKey).trimmed();
  return configured.isEmpty() ? kFallbackAddress : configured;
}

void TWIAgent::initCommon() {
  HTTPStationAgent::initCommon();
  setCwopStationCode(QStringLiteral("47"));
  setStationName(agentName());
  setStationImage(agentImage());
}

bool TWIAgent::initWithDB(DBManager* db) {
  if (!HTTPStationAgent::initWithDB(db)) return false;
  setServerAddress(defaultServerAddress());
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

void TWIAgent::initializeProperties(KeyedUnarchiver* coder) { createProperties(kProperties, coder); }

void TWIAgent::encodeWithCoder(KeyedArchiver& coder) const {
  HTTPStationAgent::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("serverAddress"), serverAddress_);
  encodeProperties(coder);
}

void TWIAgent::initWithCoder(KeyedUnarchiver& coder) {
  HTTPStationAgent::initWithCoder(coder);
  setServerAddress(coder.decodeString(QStringLiteral("serverAddress"), defaultServerAddress()));
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

void TWIAgent::setServerAddress(const QString& address) {
  if (serverAddress_ == address) return;
  serverAddress_ = address;
  emit serverAddressChanged(address);
}

QList<CXProperty*> TWIAgent::temperatureProperties() const {
  return {live("temperature1"), live("temperature2"), live("temperature3")};
}
QList<CXProperty*> TWIAgent::rainProperties() const { return {live("dayRain"), live("monthRain")}; }
QList<CXProperty*> TWIAgent::windProperties() const { return {live("windSpeed")}; }
QList<CXProperty*> TWIAgent::humidityProperties() const { return {live("humidity")}; }

QVariantMap TWIAgent::siteDictionary() const {
  QVariantMap dictionary = HTTPStationAgent::siteDictionary();
  addTemplateEntries(dictionary, kProperties);
  return dictionary;
}

// ---------------------------------------------------------------------------------------------
// Poll

std::optional<HTTPStationAgent::PollRequest> TWIAgent::pollRequest(QString& problem) const {
  const std::optional<QUrl> url = stationURL(serverAddress_, TWIProtocol::kNWSDefaultPort, QStringLiteral("/details.xml"));
  if (!url) {
    problem = QStringLiteral("The station address \"%1\" is not a host name with an optional port.").arg(serverAddress_);
    return std::nullopt;
  }
  return PollRequest{*url, QNetworkRequest(), QString()};
}

void TWIAgent::pollWillStart() {
  queueStep({QStringLiteral("Requesting data from server"), std::nullopt, 0.33, QVLog::kInfo, Count::None});
}

void TWIAgent::pollDidFail(const Error& error) {
  queueStep({QStringLiteral("HTTP connection failed! Error - %1").arg(error.localizedDescription()), kLedOrange, 1.0,
             QVLog::kError, Count::Failure});
}

void TWIAgent::handleReply(const QByteArray& body, const QByteArray& contentType) {
  const std::optional<QString> text = replyText(body, contentType, true);
  TWIProtocol::DetailsReading reading;
  if (text) {
    reading = TWIProtocol::decodeDetails(*text);
  } else {
    reading.error = TWIProtocol::DetailsError::NotXML;
    reading.errorText = QStringLiteral("not text in its encoding");
  }
  if (reading.error == TWIProtocol::DetailsError::NotXML) {
    logMessage(QVLog::kDebug, QStringLiteral("Unreadable details.xml (%1): %2")
                                  .arg(reading.errorText, QString::fromLatin1(body.left(256).toHex(' '))));
    queueStep({QStringLiteral("The server's answer is not a readable station document"), kLedOrange, 1.0,
               QVLog::kError, Count::Failure});
    return;
  }
  if (reading.error == TWIProtocol::DetailsError::NoDataElement) {
    queueStep({QStringLiteral("Could not find XML tag containing data"), std::nullopt, 1.0, QVLog::kError,
               Count::Failure});
    return;
  }
  for (const TWIProtocol::Reading& value : reading.values) setReading(propertyForKey(value.first), value.second);
  logDocument(*text);
  queueStep({QStringLiteral("Data received"), kLedGreen, 1.0, -1, Count::Success});
  push();
  setReport(reporter_.generateReport(*this));
}
