#include "WeathercloudServiceController.h"

#include <vector>

#include "Agents/WeatherAgent.h"
#include "QVLog.h"
#include "TextNumber.h"
#include "UploadFieldReaders.h"

namespace {

const QString kHostDefaultsKey = QStringLiteral("WeathercloudServer");
const QString kAPIPrefix = QStringLiteral("/v01");

using namespace upload_readers;

const std::vector<UploadField>& fields() {
  static const std::vector<UploadField> table = {
      {"temp", {"outdoorTemperature", "temperature", "temperature1"}, scaled<celsius, 10>, "%.0f"},
      {"tempin", {"indoorTemperature"}, scaled<celsius, 10>, "%.0f"},
      {"dew", {"outdoorDewPoint", "dewPoint"}, scaled<celsius, 10>, "%.0f"},
      {"dewin", {"indoorDewPoint"}, scaled<celsius, 10>, "%.0f"},
      {"heat", {"outdoorHeatIndex", "heatIndex"}, scaled<celsius, 10>, "%.0f"},
      {"heatin", {"indoorHeatIndex"}, scaled<celsius, 10>, "%.0f"},
      {"wdir", {"windDirection"}, degrees, "%.0f"},
      {"wspd", {"windSpeed"}, scaled<metersPerSecond, 10>, "%.0f"},
      {"wspdhi", {"windGust", "tenMinuteWindGust"}, scaled<metersPerSecond, 10>, "%.0f"},
      {"hum", {"outdoorHumidity", "humidity"}, percent, "%.0f"},
      {"humin", {"indoorHumidity"}, percent, "%.0f"},
      {"rain", {"dayRain"}, scaled<millimeters, 10>, "%.0f"},
      {"rainrate", {"rainRate"}, scaled<millimeters, 10>, "%.0f"},
      // Tenths of a hectopascal.
      {"bar", {"relativeBarometricPressure"}, scaled<kilopascals, 100>, "%.0f"},
      {"et", {"dayEvapotranspiration"}, scaled<millimeters, 10>, "%.0f"},
      {"solarrad", {"solarRadiation"}, scaled<plainNumber, 10>, "%.0f"},
      {"uvi", {"uvIndex"}, scaled<plainNumber, 10>, "%.0f"},
  };
  return table;
}

enum ReplyCode : long long {
  kAccepted = 200,
  kBadRequest = 400,
  kUnauthorized = 401,
  kTooManyUploads = 429,
  kIncorrectData = 500,
};

}  // namespace

const QString WeathercloudServiceController::kDefaultHost = QStringLiteral("api.weathercloud.net");

QString WeathercloudServiceController::uploadHost() {
  return configuredHost(kHostDefaultsKey, kDefaultHost);
}

WeathercloudServiceController::~WeathercloudServiceController() = default;

void WeathercloudServiceController::initWithAgent(WeatherAgent* agent) {
  PasswordServiceController::initWithAgent(agent);
  setUpdateInterval(kUpdateIntervalSeconds);
}

void WeathercloudServiceController::setID(const QString& ID) {
  if (ID_ == ID) return;
  ID_ = ID;
  emit IDChanged(ID_);
}

void WeathercloudServiceController::sendToService() {
  if (!mayRunHTTPCycle()) return;
  const QString api = uploadHost() + kAPIPrefix;
  UploadAddress address(QStringLiteral("http://%1/set/wid").arg(api));
  address.addPathSegment(ID_);
  address.addPathSegment(credentialPlacement().name);
  address.addSecretPathSegment(password(), credentialMask());
  const QHash<QString, CXProperty*>& properties = agent()->propertiesDictionary();
  for (const UploadField& field : fields()) {
    if (const std::optional<QString> text = formattedField(properties, field)) {
      address.addPathSegment(field.name);
      address.addPathSegment(*text);
    }
  }
  queueUploadRequest(address, QStringLiteral("Sending weather data to %1").arg(api));
}

void WeathercloudServiceController::processSuccessfulResponse(HTTPOperation&, const QByteArray& response) {
  switch (leadingInteger(QString::fromLatin1(response))) {
    case kAccepted:
      recordSuccess(QStringLiteral("Response: Success!"));
      return;
    case kBadRequest:
      recordRejectedReply(QStringLiteral("Response: Bad Request"));
      return;
    case kUnauthorized:
      recordRejectedReply(QStringLiteral("Response: Unauthorized. Verify your ID and Key are valid"));
      return;
    case kTooManyUploads:
      // Weathercloud dropped this upload for coming too soon after the last one; the station
      // itself is fine, so neither count moves.
      setStatus(QStringLiteral("Response: Ignored due to too many uploads in allotted time period"));
      setLedStatus(QStringLiteral("LED-Green"));
      logMessage(QVLog::kInfo, status());
      setProgress(1.0);
      return;
    case kIncorrectData:
      recordRejectedReply(QStringLiteral("Response: Incorrect Data"));
      return;
    default:
      // An answer we cannot read: a failure, and the status keeps the sending text.
      recordRejectedReply(status());
      return;
  }
}

void WeathercloudServiceController::processFailedResponse(HTTPOperation&, const Error& error) {
  recordFailedRequest(fullDescription(error));
}

void WeathercloudServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  PasswordServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("ID"), ID_);
}

void WeathercloudServiceController::initWithCoder(KeyedUnarchiver& coder) {
  PasswordServiceController::initWithCoder(coder);
  setID(coder.decodeString(QStringLiteral("ID")));
  setUpdateInterval(kUpdateIntervalSeconds);
}
