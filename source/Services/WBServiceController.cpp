#include "WBServiceController.h"

namespace {

const ArchivableRegistration<WBServiceController> kRegistration(QStringLiteral("WBServiceController"));

}  // namespace

WBServiceController::WBServiceController() {
  connect(this, &ServiceController::credentialChanged, this, &WBServiceController::passwordChanged);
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
  if (shouldSkipHTTPCycle()) return;
  // TODO: build the live-data address from the agent's readings and queue its request.
}

void WBServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationNumber"), stationNumber_);
  coder.encodeString(QStringLiteral("publisherID"), publisherID_);
}

void WBServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setStationNumber(coder.decodeString(QStringLiteral("stationNumber")));
  setPublisherID(coder.decodeString(QStringLiteral("publisherID")));
}
