#pragma once
// The Fine Offset instrument panel ("FineOffsetInstrumentView"): outdoor temperature, humidity,
// barometer, wind speed with its gust needle, wind direction and day rain on gauges, with heat
// index, dew point, wind chill, day rain and total rain in value fields; indoors temperature and
// humidity on gauges, heat index and dew point in value fields. Day rain shows twice, on its
// gauge and in its field.

#include "USB/ui/USBInstrumentViewController.h"

class FineOffsetInstrumentViewController : public USBInstrumentViewController {
  Q_OBJECT

 public:
  FineOffsetInstrumentViewController();
  ~FineOffsetInstrumentViewController() override;
  CX_ARCHIVED_AS("FineOffsetInstrumentViewController")

 protected:
  QVView* buildView() override;
};
