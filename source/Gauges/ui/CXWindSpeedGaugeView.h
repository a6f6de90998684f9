#pragma once
// The wind speed dial: a round dial whose range follows the display unit, with a second marker
// that shows the gust speed of a second property.

#include <QPointer>

#include "CXRoundGaugeView.h"

class CXWindSpeedGaugeView : public CXRoundGaugeView {
  Q_OBJECT
 public:
  static inline const QString kWindGustValue = QStringLiteral("kWindGustValue");

  explicit CXWindSpeedGaugeView(QWidget* parent = nullptr);
  ~CXWindSpeedGaugeView() override;

  CXProperty* windGustProperty() const { return windGustProperty_; }
  void setWindGustProperty(CXProperty* property);
  // Turns the gust marker to `value` (dial unit), held inside the range; it jumps.
  void setWindGustIndicatorTo(double value);
  const CXGaugeLayer& windGustIndicatorLayer() const { return windGustIndicatorLayer_; }

  void setupLayers() override;

 protected:
  void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) override;
  void drawPictures() override;

 private:
  QPointer<CXProperty> windGustProperty_;
  QMetaObject::Connection gustObservation_;
  CXGaugeLayer windGustIndicatorLayer_;
};
