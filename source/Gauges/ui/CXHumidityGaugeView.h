#pragma once
// The relative humidity dial: 0 to 100 in "Percent".

#include "CXRoundGaugeView.h"

class CXHumidityGaugeView : public CXRoundGaugeView {
  Q_OBJECT
 public:
  using CXRoundGaugeView::CXRoundGaugeView;

 protected:
  void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) override;
};
