#include "PeetBrosInstrumentWindowController.h"

#include "PeetBrosInstrumentViewController.h"

namespace {
const ArchivableRegistration<PeetBrosInstrumentWindowController> kRegistration(
    QStringLiteral("PeetBrosInstrumentWindowController"));
}  // namespace

PeetBrosInstrumentViewController* PeetBrosInstrumentWindowController::instrumentViewController() const {
  return qobject_cast<PeetBrosInstrumentViewController*>(viewController());
}

std::unique_ptr<CXInstrumentViewController> PeetBrosInstrumentWindowController::makeViewController() const {
  return std::make_unique<PeetBrosInstrumentViewController>();
}
