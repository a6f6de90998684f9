#include "WBServiceController.h"

#include <vector>

#include "Agents/WeatherAgent.h"
#include "Clock.h"
#include "UploadFieldReaders.h"

namespace {

const QString kHostDefaultsKey = QStringLiteral("WBServer");

using namespace upload_readers;

const std::vector<UploadField>& fields() {
  // Without a gust sensor the wind speed stands in for the gust.
  static const std::vector<UploadField> table = {
      {"tempf", {"outdoorTemperature", "temperature", "temperature1"}, fahrenheit, "%.1f"},
      {"dewptf", {"outdoorDewPoint", "dewPoint"}, fahrenheit, "%.1f"},
      {"winddir", {"windDirection"}, degrees, "%.0f"},
      {"windspeedmph", {"windSpeed"}, milesPerHour, "%.1f"},
      {"windgustmph", {"windGust", "tenMinuteWindGust", "windSpeed"}, milesPerHour, "%.1f"},
      {"humidity", {"outdoorHumidity", "humidity"}, percent, "%.0f"},
      {"rainin", {"rainRate"}, inches, "%.2f", true},
      {"dailyrainin", {"dayRain"}, inches, "%.2f", true},
      {"monthlyrainin", {"monthRain"}, inches, "%.2f", true},
      {"yearlyrainin", {"yearRain"}, inches, "%.2f", true},
      {"baromin", {"relativeBarometricPressure"}, inchesOfMercury, "%.2f"},
      {"solarradiation", {"solarRadiation"}, plainNumber, "%.1f"},
      {"UV", {"uvIndex"}, plainNumber, "%.0f"},
  };
  return table;
}

}  // namespace

const QString WBServiceController::kDefaultHost = QStringLiteral("data.backyard2.weatherbug.com");

QString WBServiceController::uploadHost() {
  return configuredHost(kHostDefaultsKey, kDefaultHost);
}

WBServiceController::~WBServiceController() = default;

void WBServiceController::setStationNumber(const QString& stationNumber) {
  if (stationNumber_ == stationNumber) return;
  stationNumber_ = stationNumber;
  emit stationNumberChanged(stationNumber_);
}

void WBServiceController::setPublisherID(const QString& publisherID) {
  if (publisherID_ == publisherID) return;
  publisherID_ = publisherID;
  emit publisherIDChanged(publisherID_);
}

void WBServiceController::sendToService() {
  if (!mayRunHTTPCycle()) return;
  const QString host = uploadHost();
  UploadAddress address(QStringLiteral("http://%1/data/livedata.aspx").arg(host));
  address.addQueryItem(QStringLiteral("ID"), publisherID_);
  address.addSecretQueryItem(credentialPlacement().name, password(), credentialMask());
  address.addQueryItem(QStringLiteral("num"), stationNumber_);
  addSoftwareTypeItem(address);
  // WeatherBug takes the blank between date and time as it is, so it travels as %20.
  address.addQueryItem(QStringLiteral("dateutc"), Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  addQueryFields(address, agent()->propertiesDictionary(), fields());
  queueUploadRequest(address, QStringLiteral("Sending weather data to %1").arg(host));
}

void WBServiceController::processSuccessfulResponse(HTTPOperation&, const QByteArray& response) {
  // WeatherBug's answers carry no verdict we could read: any reply means the upload arrived.
  recordSuccess(QStringLiteral("Response: %1").arg(replyText(response)));
}

void WBServiceController::processFailedResponse(HTTPOperation&, const Error& error) {
  recordFailedRequest(fullDescription(error));
}

void WBServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  PasswordServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationNumber"), stationNumber_);
  coder.encodeString(QStringLiteral("publisherID"), publisherID_);
}

void WBServiceController::initWithCoder(KeyedUnarchiver& coder) {
  PasswordServiceController::initWithCoder(coder);
  setStationNumber(coder.decodeString(QStringLiteral("stationNumber")));
  setPublisherID(coder.decodeString(QStringLiteral("publisherID")));
}

void WBServiceController::takeLegacySettings(KeyedUnarchiver& agentCoder) {
  takeLegacyText(agentCoder, "wbStationNumber", [this](const QString& text) { setStationNumber(text); },
                 [this] { return stationNumber(); });
  takeLegacyText(agentCoder, "wbPublisherID", [this](const QString& text) { setPublisherID(text); },
                 [this] { return publisherID(); });
  takeLegacyText(agentCoder, "wbPassword", [this](const QString& text) { setPassword(text); },
                 [this] { return password(); });
  takeLegacyInterval(agentCoder, "wbInterval");
}
