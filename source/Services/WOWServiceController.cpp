#include "WOWServiceController.h"

#include <vector>

#include "Agents/WeatherAgent.h"
#include "UploadFieldReaders.h"

namespace {

const QString kHostDefaultsKey = QStringLiteral("WOWServer");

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
      {"dailyrainin", {"dayRain"}, inches, "%.2f", true},
      {"baromin", {"relativeBarometricPressure"}, inchesOfMercury, "%.2f"},
  };
  return table;
}

}  // namespace

const QString WOWServiceController::kDefaultHost = QStringLiteral("wow.metoffice.gov.uk");

QString WOWServiceController::uploadHost() {
  return configuredHost(kHostDefaultsKey, kDefaultHost);
}

WOWServiceController::WOWServiceController() {
  connect(this, &ServiceController::credentialChanged, this, &WOWServiceController::PINChanged);
}

WOWServiceController::~WOWServiceController() = default;

void WOWServiceController::setSiteID(const QString& siteID) {
  if (siteID_ == siteID) return;
  siteID_ = siteID;
  emit siteIDChanged(siteID_);
}

void WOWServiceController::sendToService() {
  if (!mayRunHTTPCycle()) return;
  const QString host = uploadHost();
  UploadAddress address(QStringLiteral("http://%1/automaticreading").arg(host));
  address.addQueryItem(QStringLiteral("siteid"), siteID_);
  address.addSecretQueryItem(credentialPlacement().name, PIN(), credentialMask());
  addSoftwareTypeItem(address);
  address.addEncodedQueryItem(QStringLiteral("dateutc"), plusSeparatedTimeStamp());
  addQueryFields(address, agent()->propertiesDictionary(), fields());
  queueUploadRequest(address, QStringLiteral("Sending weather data to %1").arg(host));
}

void WOWServiceController::processSuccessfulResponse(HTTPOperation&, const QByteArray& response) {
  // WOW accepts an upload with an empty answer.
  const QString reply = response.isEmpty() ? QStringLiteral("OK") : replyText(response);
  recordSuccess(QStringLiteral("Response: %1").arg(reply));
}

void WOWServiceController::processFailedResponse(HTTPOperation&, const Error& error) {
  recordFailedRequest(fullDescription(error));
}

void WOWServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("siteID"), siteID_);
}

void WOWServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setSiteID(coder.decodeString(QStringLiteral("siteID")));
}

void WOWServiceController::takeLegacySettings(KeyedUnarchiver& agentCoder) {
  takeLegacyText(agentCoder, "wowSiteID", [this](const QString& text) { setSiteID(text); }, [this] { return siteID(); });
  takeLegacyText(agentCoder, "wowPIN", [this](const QString& text) { setPIN(text); }, [this] { return PIN(); });
  takeLegacyInterval(agentCoder, "wowInterval");
}
