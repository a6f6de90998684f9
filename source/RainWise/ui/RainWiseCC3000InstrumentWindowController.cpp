/*
 * Supplies the CC-3000's own panel controller to the instrument window that both RainWise loggers
 * share.
 */
#include "RainWiseCC3000InstrumentWindowController.h"

#include "RainWiseCC3000InstrumentViewController.h"

std::unique_ptr<RainWiseInstrumentViewController> RainWiseCC3000InstrumentWindowController::makeViewController() const {
  return std::make_unique<RainWiseCC3000InstrumentViewController>();
}
