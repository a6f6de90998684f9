/*
 * Supplies the WS-2000's own panel class to the shared instrument window, without an agent yet.
 */
#include "RainWiseWS2000InstrumentWindowController.h"

#include "RainWiseWS2000InstrumentViewController.h"

std::unique_ptr<RainWiseInstrumentViewController> RainWiseWS2000InstrumentWindowController::makeViewController() const {
  return std::make_unique<RainWiseWS2000InstrumentViewController>();
}
