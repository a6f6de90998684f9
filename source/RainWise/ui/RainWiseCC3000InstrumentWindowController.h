#pragma once
// The instrument window of a RainWise CC-3000 site (the window both RainWise loggers share).

#include "RainWiseInstrumentWindowController.h"

class RainWiseCC3000InstrumentWindowController : public RainWiseInstrumentWindowController {
  Q_OBJECT
 public:
  CX_ARCHIVED_AS("RainWiseCC3000InstrumentWindowController")

 protected:
  std::unique_ptr<RainWiseInstrumentViewController> makeViewController() const override;
};
