#include "RainWiseWS2000InstrumentWindowController.h"

#include "RainWiseWS2000InstrumentViewController.h"

namespace {

const ArchivableRegistration<RainWiseWS2000InstrumentWindowController> kWindow(
    QStringLiteral("RainWiseWS2000InstrumentWindowController"));
const ArchivableRegistration<RainWiseWS2000InstrumentViewController> kPanel(
    QStringLiteral("RainWiseWS2000InstrumentViewController"));

}  // namespace

std::unique_ptr<RainWiseInstrumentViewController> RainWiseWS2000InstrumentWindowController::makeViewController() const {
  return std::make_unique<RainWiseWS2000InstrumentViewController>();
}
