#pragma once
// The instrument panel of a RainWise CC-3000 site (the panel both RainWise loggers share).

#include "RainWiseInstrumentViewController.h"

class RainWiseCC3000InstrumentViewController : public RainWiseInstrumentViewController {
  Q_OBJECT
 public:
  CX_ARCHIVED_AS("RainWiseCC3000InstrumentViewController")
};
