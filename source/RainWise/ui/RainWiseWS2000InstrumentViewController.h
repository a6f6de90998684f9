#pragma once
// The instrument panel of a RainWise WS-2000 site (the panel both RainWise loggers share).

#include "RainWiseInstrumentViewController.h"

class RainWiseWS2000InstrumentViewController : public RainWiseInstrumentViewController {
  Q_OBJECT
 public:
  CX_ARCHIVED_AS("RainWiseWS2000InstrumentViewController")
};
