#include "PWSServiceController.h"

#include <QCoreApplication>
#include <vector>

#include "UploadFieldReaders.h"
#include "WeatherAgent.h"

namespace {

const ArchivableRegistration<PWSServiceController> kRegistration(QStringLiteral("PWSServiceController"));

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

PWSServiceController::PWSServiceController() {
  connect(this, &ServiceController::credentialChanged, this, &PWSServiceController::passwordChanged);
}

PWSServiceController::~PWSServiceController() = default;

void PWSServiceController::setStationID(const QString& stationID) {
  if (stationID_ == stationID) return;
  stationID_ = stationID;
  emit stationIDChanged(stationID_);
}

void PWSServiceController::sendToService() {
  if (!mayRunHTTPCycle()) return;
  const QString host = uploadHost();
  UploadAddress address(QStringLiteral("http://%1/pwsupdate/pwsupdate.php").arg(host));
  address.addQueryItem(QStringLiteral("ID"), stationID_);
  address.addSecretQueryItem(QStringLiteral("PASSWORD"), password(), credentialMask());
  address.addEncodedQueryItem(QStringLiteral("dateutc"), plusSeparatedTimeStamp());
  address.addQueryItem(QStringLiteral("softwaretype"),
                       QStringLiteral("Cirrolux") + QCoreApplication::applicationVersion());
  const QHash<QString, CXProperty*>& properties = agent()->propertiesDictionary();
  for (const UploadField& field : fields()) {
    if (const std::optional<QString> text = formattedField(properties, field)) address.addQueryItem(field.name, *text);
  }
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

void PWSServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationID"), stationID_);
}

void PWSServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setStationID(coder.decodeString(QStringLiteral("stationID")));
}
