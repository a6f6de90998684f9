#pragma once
// The barometer dial: its range and ticks follow the display unit.

#include "CXRoundGaugeView.h"

class CXBarometerGaugeView : public CXRoundGaugeView {
  Q_OBJECT
 public:
  using CXRoundGaugeView::CXRoundGaugeView;

 protected:
  void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) override;
};
