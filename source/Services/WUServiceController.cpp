#include "WUServiceController.h"

#include <vector>

#include "Agents/WeatherAgent.h"
#include "TextNumber.h"
#include "UploadFieldReaders.h"

namespace {

const QString kHostDefaultsKey = QStringLiteral("WUServer");
// The frequency the rapid-fire protocol is told, whatever the interval: the service expects
// real-time stations to update about this often.
constexpr double kRealTimeFrequencySeconds = 3.0;

using namespace upload_readers;

const std::vector<UploadField>& fields() {
  static const std::vector<UploadField> table = {
      {"tempf", {"outdoorTemperature", "temperature", "temperature1"}, fahrenheit, "%.1f"},
      {"dewptf", {"outdoorDewPoint", "dewPoint"}, fahrenheit, "%.1f"},
      {"indoortempf", {"indoorTemperature"}, fahrenheit, "%.1f"},
      {"winddir", {"windDirection"}, degrees, "%.0f"},
      {"windspeedmph", {"windSpeed"}, milesPerHour, "%.1f"},
      {"windgustmph", {"windGust", "tenMinuteWindGust"}, milesPerHour, "%.1f"},
      {"humidity", {"outdoorHumidity", "humidity"}, percent, "%.0f"},
      {"indoorhumidity", {"indoorHumidity"}, percent, "%.0f"},
      {"rainin", {"rainRate"}, inches, "%.2f"},
      {"dailyrainin", {"dayRain"}, inches, "%.2f"},
      {"baromin", {"relativeBarometricPressure"}, inchesOfMercury, "%.2f"},
      {"solarradiation", {"solarRadiation"}, plainNumber, "%.1f"},
      {"UV", {"uvIndex"}, plainNumber, "%.0f"},
  };
  return table;
}

}  // namespace

const QString WUServiceController::kDefaultHost = QStringLiteral("rtupdate.wunderground.com");

QString WUServiceController::uploadHost() {
  return configuredHost(kHostDefaultsKey, kDefaultHost);
}

WUServiceController::~WUServiceController() = default;

void WUServiceController::sendToService() {
  if (!mayRunHTTPCycle()) return;
  sendToServiceUsingDictionary(agent()->propertiesDictionary());
}

void WUServiceController::sendToServiceUsingDictionary(const QHash<QString, CXProperty*>& properties) {
  const QString host = uploadHost();
  UploadAddress address(QStringLiteral("http://%1/weatherstation/updateweatherstation.php").arg(host));
  addIdentityItems(address);
  address.addQueryItem(QStringLiteral("action"), QStringLiteral("updateraw"));
  address.addQueryItem(QStringLiteral("realtime"), QStringLiteral("1"));
  address.addQueryItem(QStringLiteral("rtfreq"), printfFormatted("%.1f", kRealTimeFrequencySeconds));
  addQueryFields(address, properties, fields());
  // The same words for live readings as for archived ones.
  queueUploadRequest(address, QStringLiteral("Sending archived weather data to %1").arg(host));
}

void WUServiceController::processSuccessfulResponse(HTTPOperation&, const QByteArray& response) {
  const QString reply = replyText(response);
  if (reply == QLatin1String("success"))
    recordSuccess(QStringLiteral("Data successfully sent."));
  else
    recordRejectedReply(QStringLiteral("Transaction error: %1").arg(reply));
}

void WUServiceController::takeLegacySettings(KeyedUnarchiver& agentCoder) {
  takeLegacyIdentity(agentCoder, "wuStationID", "wuStationPassword", "wuInterval");
}

void WUServiceController::addSiteDictionaryEntries(QVariantMap& dictionary) const {
  const QString id = stationID();
  dictionary.insert(QStringLiteral("wuStationID"), id.isNull() ? QStringLiteral("") : id);
}
