#include "PWSServiceController.h"

#include <vector>

#include "Agents/WeatherAgent.h"
#include "UploadFieldReaders.h"

namespace {

const QString kHostDefaultsKey = QStringLiteral("PWSServer");
const QString kAcceptedSentence = QStringLiteral("Data Logged and posted in METAR mirror.");

using namespace upload_readers;

const std::vector<UploadField>& fields() {
  static const std::vector<UploadField> table = {
      {"tempf", {"outdoorTemperature", "temperature", "temperature1"}, fahrenheit, "%.1f"},
      {"dewptf", {"outdoorDewPoint", "dewPoint"}, fahrenheit, "%.1f"},
      {"winddir", {"windDirection"}, degrees, "%.0f"},
      {"windspeedmph", {"windSpeed"}, milesPerHour, "%.1f"},
      {"windgustmph", {"windGust", "tenMinuteWindGust"}, milesPerHour, "%.1f"},
      {"humidity", {"outdoorHumidity", "humidity"}, percent, "%.0f"},
      {"rainin", {"rainRate"}, inches, "%.2f"},
      {"dailyrainin", {"dayRain"}, inches, "%.2f"},
      {"monthrainin", {"monthRain"}, inches, "%.2f"},
      {"yearrainin", {"yearRain"}, inches, "%.2f"},
      {"baromin", {"relativeBarometricPressure"}, inchesOfMercury, "%.2f"},
      {"solarradiation", {"solarRadiation"}, plainNumber, "%.1f"},
      {"UV", {"uvIndex"}, plainNumber, "%.0f"},
  };
  return table;
}

}  // namespace

const QString PWSServiceController::kDefaultHost = QStringLiteral("www.pwsweather.com");

QString PWSServiceController::uploadHost() {
  return configuredHost(kHostDefaultsKey, kDefaultHost);
}

PWSServiceController::~PWSServiceController() = default;

void PWSServiceController::sendToService() {
  if (!mayRunHTTPCycle()) return;
  const QString host = uploadHost();
  UploadAddress address(QStringLiteral("http://%1/pwsupdate/pwsupdate.php").arg(host));
  addIdentityItems(address);
  addQueryFields(address, agent()->propertiesDictionary(), fields());
  address.addQueryItem(QStringLiteral("action"), QStringLiteral("updateraw"));
  queueUploadRequest(address, QStringLiteral("Sending weather data to %1").arg(host));
}

void PWSServiceController::processSuccessfulResponse(HTTPOperation&, const QByteArray& response) {
  // PWSweather answers with a whole page; the sentence may stand anywhere in it.
  const QString reply = replyText(response);
  if (reply.contains(kAcceptedSentence))
    recordSuccess(QStringLiteral("Data successfully sent."));
  else
    recordRejectedReply(QStringLiteral("Transaction error: %1").arg(reply));
}

void PWSServiceController::takeLegacySettings(KeyedUnarchiver& agentCoder) {
  takeLegacyIdentity(agentCoder, "pwsStationID", "pwsPassword", "pwsInterval");
}
