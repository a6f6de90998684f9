#include "CXWindSpeedGaugeView.h"

#include "CXProperty.h"

namespace {
struct Range {
  const char* unit;
  double minimum;
  double maximum;
};
constexpr Range kRanges[] = {
    {"Miles Per Hour", 0, 80},
    {"Kilometers Per Hour", 0, 120},
    {"Meters Per Second", 0, 40},
    {"Knots", 0, 70},
};
}  // namespace

CXWindSpeedGaugeView::CXWindSpeedGaugeView(QWidget* parent) : CXRoundGaugeView(parent) {
  windGustIndicatorLayer_.hidden = true;
}

CXWindSpeedGaugeView::~CXWindSpeedGaugeView() { disconnect(gustObservation_); }

void CXWindSpeedGaugeView::setWindGustProperty(CXProperty* property) {
  if (property == windGustProperty_) return;
  disconnect(gustObservation_);
  windGustProperty_ = property;
  if (!property) {
    windGustIndicatorLayer_.hidden = true;
    update();
    return;
  }
  gustObservation_ = connect(property, &CXProperty::valueChanged, this, [this](double value) {
    observeValueForKeyPath(u"value", kWindGustValue, value);
  });
  observeValueForKeyPath(u"value", kWindGustValue, property->value());
  if (hasLayers()) setupLayers();
}

void CXWindSpeedGaugeView::setWindGustIndicatorTo(double value) {
  setLayerRotation(windGustIndicatorLayer_, rotationForValue(clampToRange(value)));
}

void CXWindSpeedGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) {
  if (context == kWindGustValue) {
    if (windGustProperty_ && windGustProperty_->isValid()) setWindGustIndicatorTo(windGustProperty_->unitValue());
    return;
  }
  if (keyPath == u"unit") {
    const QString unit = newValue.toString();
    for (const Range& range : kRanges)
      if (unit == QLatin1String(range.unit)) {
        motion_.minimum = range.minimum;
        motion_.maximum = range.maximum;
      }
    if (windGustProperty_) windGustProperty_->setUnit(unit);
    if (property_) motion_.transitionValue = property_->isValid() ? property_->unitValue() : motion_.minimum;
    setupLayers();
    return;
  }
  CXRoundGaugeView::observeValueForKeyPath(keyPath, context, newValue);
}

void CXWindSpeedGaugeView::setupLayers() {
  setupRoundLayers();
  windGustIndicatorLayer_ = CXGaugeLayer{};
  windGustIndicatorLayer_.hullNative = markHull(120);
  if (windGustProperty_) setWindGustIndicatorTo(windGustProperty_->unitValue());
  windGustIndicatorLayer_.hidden = !windGustProperty_;
  // Above the LCD line, under the needle and the marks.
  auto needle = std::find(sublayers_.begin(), sublayers_.end(), &indicatorLayer_);
  sublayers_.insert(needle, &windGustIndicatorLayer_);
}

void CXWindSpeedGaugeView::drawPictures() {
  CXRoundGaugeView::drawPictures();
  windGustIndicatorLayer_.picture = drawLayerPicture(
      [this](QPainter& painter) {
        const double cx = nativeSize_.width() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 0, 0));
        painter.drawPolygon(QPolygonF({QPointF(cx, 120), QPointF(cx - 15, 30), QPointF(cx, 35)}));
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygonF({QPointF(cx, 120), QPointF(cx + 15, 30), QPointF(cx, 35)}));
      },
      true);
}
