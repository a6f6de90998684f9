#include "TWIAgent.h"

#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"
#include "TWIProtocol.h"

namespace {

using Kind = HTTPStationAgent::PropertyKind;

// In the order of `properties`.
constexpr HTTPStationAgent::PropertyRow kProperties[] = {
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

}  // namespace

const QString TWIAgent::kDefaultAddressKey = QStringLiteral("TWIDemoStationAddress");

TWIAgent::TWIAgent() = default;

TWIAgent::~TWIAgent() = default;

QString TWIAgent::defaultServerAddress() {
  return configuredSetting(kDefaultAddressKey, kFallbackAddress);
}

std::span<const HTTPStationAgent::PropertyRow> TWIAgent::propertySpecs() const { return kProperties; }

// ---------------------------------------------------------------------------------------------
// Poll

std::optional<HTTPStationAgent::PollRequest> TWIAgent::pollRequest(QString& problem) const {
  return stationRequest(serverAddress(), TWIProtocol::kNWSDefaultPort, QStringLiteral("/details.xml"), problem);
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
    logUnreadableDocument(QStringLiteral("details.xml"), reading.errorText, body);
    reportUnreadableDocument();
    return;
  }
  if (reading.error == TWIProtocol::DetailsError::NoDataElement) {
    queueStep({QStringLiteral("Could not find XML tag containing data"), std::nullopt, 1.0, QVLog::kError,
               Count::Failure});
    return;
  }
  for (const TWIProtocol::Reading& value : reading.values) setReading(propertyForKey(value.first), value.second);
  completeReading(*text);
}
