#include "RainWiseCC3000InstrumentWindowController.h"

#include "RainWiseCC3000InstrumentViewController.h"

namespace {

const ArchivableRegistration<RainWiseCC3000InstrumentWindowController> kWindow(
    QStringLiteral("RainWiseCC3000InstrumentWindowController"));
const ArchivableRegistration<RainWiseCC3000InstrumentViewController> kPanel(
    QStringLiteral("RainWiseCC3000InstrumentViewController"));

}  // namespace

std::unique_ptr<RainWiseInstrumentViewController> RainWiseCC3000InstrumentWindowController::makeViewController() const {
  return std::make_unique<RainWiseCC3000InstrumentViewController>();
}
