#include "CXBarometerGaugeView.h"

#include "CXProperty.h"

namespace {
struct Scale {
  const char* unit;
  double minimum;
  double maximum;
  double majorTickInterval;
  double minorTickInterval;
};
constexpr Scale kScales[] = {
    {"Inches Of Mercury", 25, 33, 1, 0.25},
    {"Centibars", 85, 110, 5, 0},
    {"Millibars", 850, 1100, 50, 5},
};
}  // namespace

void CXBarometerGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) {
  if (keyPath == u"unit") {
    const QString unit = newValue.toString();
    for (const Scale& scale : kScales)
      if (unit == QLatin1String(scale.unit)) {
        motion_.minimum = scale.minimum;
        motion_.maximum = scale.maximum;
        majorTickInterval_ = scale.majorTickInterval;
        minorTickInterval_ = scale.minorTickInterval;
      }
    if (property_) motion_.transitionValue = property_->isValid() ? property_->unitValue() : motion_.minimum;
    setupLayers();
    return;
  }
  CXRoundGaugeView::observeValueForKeyPath(keyPath, context, newValue);
}
