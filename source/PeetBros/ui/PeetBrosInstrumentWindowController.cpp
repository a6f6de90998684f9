#include "PeetBrosInstrumentWindowController.h"

#include "PeetBrosInstrumentViewController.h"

PeetBrosInstrumentViewController* PeetBrosInstrumentWindowController::instrumentViewController() const {
  return qobject_cast<PeetBrosInstrumentViewController*>(viewController());
}

std::unique_ptr<CXInstrumentViewController> PeetBrosInstrumentWindowController::makeViewController() const {
  return std::make_unique<PeetBrosInstrumentViewController>();
}
