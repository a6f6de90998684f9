#include "WUServiceController.h"

namespace {

const ArchivableRegistration<WUServiceController> kRegistration(QStringLiteral("WUServiceController"));

}  // namespace

WUServiceController::WUServiceController() {
  connect(this, &ServiceController::credentialChanged, this, &WUServiceController::passwordChanged);
}

WUServiceController::~WUServiceController() = default;

void WUServiceController::setStationID(const QString& stationID) {
  if (stationID_ == stationID) return;
  stationID_ = stationID;
  emit stationIDChanged(stationID_);
}

void WUServiceController::sendToService() {
  if (shouldSkipHTTPCycle()) return;
  // TODO: build the update address from the agent's readings and queue its request.
}

void WUServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationID"), stationID_);
}

void WUServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setStationID(coder.decodeString(QStringLiteral("stationID")));
}
