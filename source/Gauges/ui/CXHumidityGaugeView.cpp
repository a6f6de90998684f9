#include "CXHumidityGaugeView.h"

void CXHumidityGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) {
  if (keyPath == u"unit") {
    if (newValue.toString() == QLatin1String("Percent")) {
      motion_.minimum = 0;
      motion_.maximum = 100;
    }
    setupLayers();
    return;
  }
  CXRoundGaugeView::observeValueForKeyPath(keyPath, context, newValue);
}
