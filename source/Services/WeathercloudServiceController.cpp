#include "WeathercloudServiceController.h"

namespace {

const ArchivableRegistration<WeathercloudServiceController> kRegistration(
    QStringLiteral("WeathercloudServiceController"));

}  // namespace

WeathercloudServiceController::WeathercloudServiceController() {
  connect(this, &ServiceController::credentialChanged, this, &WeathercloudServiceController::passwordChanged);
}

WeathercloudServiceController::~WeathercloudServiceController() = default;

void WeathercloudServiceController::initWithAgent(WeatherAgent* agent) {
  ServiceController::initWithAgent(agent);
  setUpdateInterval(kUpdateIntervalSeconds);
}

void WeathercloudServiceController::setID(const QString& ID) {
  if (ID_ == ID) return;
  ID_ = ID;
  emit IDChanged(ID_);
}

void WeathercloudServiceController::sendToService() {
  if (shouldSkipHTTPCycle()) return;
  // TODO: build the API address from the agent's readings and queue its request.
}

void WeathercloudServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("ID"), ID_);
}

void WeathercloudServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setID(coder.decodeString(QStringLiteral("ID")));
  setUpdateInterval(kUpdateIntervalSeconds);
}
