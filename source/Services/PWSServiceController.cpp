#include "PWSServiceController.h"

namespace {

const ArchivableRegistration<PWSServiceController> kRegistration(QStringLiteral("PWSServiceController"));

}  // namespace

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
  if (shouldSkipHTTPCycle()) return;
  // TODO: build the update address from the agent's readings and queue its request.
}

void PWSServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationID"), stationID_);
}

void PWSServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setStationID(coder.decodeString(QStringLiteral("stationID")));
}
