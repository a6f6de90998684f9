#pragma once
// The instrument window of a RainWise WS-2000 site (the window both RainWise loggers share).

#include "RainWiseInstrumentWindowController.h"

class RainWiseWS2000InstrumentWindowController : public RainWiseInstrumentWindowController {
  Q_OBJECT
 public:
  CX_ARCHIVED_AS("RainWiseWS2000InstrumentWindowController")

 protected:
  std::unique_ptr<RainWiseInstrumentViewController> makeViewController() const override;
};
