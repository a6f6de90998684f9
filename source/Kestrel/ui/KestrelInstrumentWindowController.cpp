/*
 * Makes the instrument window's KestrelInstrumentViewController and hands the current one back
 * under its own type, or null when the cast fails.
 */
#include "KestrelInstrumentWindowController.h"

#include "KestrelInstrumentViewController.h"

KestrelInstrumentViewController* KestrelInstrumentWindowController::instrumentViewController() const {
  return qobject_cast<KestrelInstrumentViewController*>(viewController());
}

std::unique_ptr<CXInstrumentViewController> KestrelInstrumentWindowController::makeViewController() const {
  return std::make_unique<KestrelInstrumentViewController>();
}
