#include "WOWServiceController.h"

namespace {

const ArchivableRegistration<WOWServiceController> kRegistration(QStringLiteral("WOWServiceController"));

}  // namespace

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
  if (shouldSkipHTTPCycle()) return;
  // TODO: build the automatic-reading address from the agent's readings and queue its request.
}

void WOWServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("siteID"), siteID_);
}

void WOWServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setSiteID(coder.decodeString(QStringLiteral("siteID")));
}
