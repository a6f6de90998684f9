#pragma once
// The instrument panel of a RainWise WS-2000 site (the panel both RainWise loggers share).

#include "RainWiseInstrumentViewController.h"

class RainWiseWS2000InstrumentViewController : public RainWiseInstrumentViewController {
  Q_OBJECT
 public:
  QString archiveClassName() const override { return QStringLiteral("RainWiseWS2000InstrumentViewController"); }
};
