#include "CXThermometerGaugeView.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "CXColumnGaugeDrawing.h"
#include "CXProperty.h"
#include "WeatherConverter.h"

using namespace gauge_drawing;

namespace {
// A window wider than this many degrees is no thermometer; its scale is not drawn tick by tick.
constexpr int kMaximumTicks = 2000;
QColor grey(double level) { return QColor::fromRgbF(level, level, level); }

// A tick for each whole degree from `minimum` to `maximum`, `step` apart, labelled on each
// multiple of `majorInterval`.
std::vector<CXColumnMark> degreeMarks(double minimum, double maximum, double bottom, double step,
                                      double majorInterval) {
  std::vector<CXColumnMark> marks;
  double y = bottom;
  for (double v = minimum; v <= maximum && marks.size() < kMaximumTicks; v += 1, y += step) {
    const bool major = std::fmod(v, majorInterval) == 0.0;
    marks.push_back({v, y, major, major ? QString::asprintf("%.0f", v) : QString()});
  }
  return marks;
}
}  // namespace

CXThermometerGaugeView::CXThermometerGaugeView(QWidget* parent)
    : CXColumnGaugeView({.width = 112,
                         .markSize = 30,
                         .lowMark = true,
                         .lcdPointSize = 28,
                         .lcdTextScales = true,
                         .tubeGlass = {{0, grey(1.0 / 3.0)}, {0.95, grey(0.8)}},
                         .columnLeft = QColor::fromRgbF(1, 0.3, 0.3),
                         .columnRight = QColor::fromRgbF(0.6, 0, 0)},
                        parent) {
  motion_.increment = 1;
  majorTickInterval_ = 10;
  minimumPosition_ = 94;
  maximumPosition_ = 474;
  minimumF_ = 0;
  maximumF_ = 95;
  updateDerivedScales();
  majorLabelSize_ = 14;
}

double CXThermometerGaugeView::roundDownToNearestTensPlace(double value) {
  // Readings far outside any weather are held where a 32-bit whole number can hold them.
  const double held = std::clamp(value, double(INT_MIN + 20), double(INT_MAX));
  const int i = std::isfinite(held) ? static_cast<int>(held) : 0;
  const int r = i % 10;
  return value >= 0 ? double(i - r) : double(i - 10) - r;
}

void CXThermometerGaugeView::updateDerivedScales() {
  minimumC_ = std::round(WeatherConverter::fahrenheitToCelsius(minimumF_));
  maximumC_ = std::round(WeatherConverter::fahrenheitToCelsius(maximumF_));
  const double span = maximumPosition_ - minimumPosition_;
  if (maximumF_ > minimumF_) stepF_ = span / (maximumF_ - minimumF_);
  if (maximumC_ > minimumC_) stepC_ = span / (maximumC_ - minimumC_);
}

void CXThermometerGaugeView::useUnit(const QString& unit) {
  if (unit == QLatin1String("Fahrenheit")) {
    motion_.minimum = minimumF_;
    motion_.maximum = maximumF_;
    step_ = stepF_;
  } else if (unit == QLatin1String("Celsius")) {
    motion_.minimum = minimumC_;
    motion_.maximum = maximumC_;
    step_ = stepC_;
  }
}

void CXThermometerGaugeView::prepareForValue() {
  // The window is tested with the stored value (°F), valid or not.
  const double stored = property_->value();
  const double tens = property_->isValid() ? roundDownToNearestTensPlace(stored) : 10.0;
  const double width = maximumF_ - minimumF_;
  bool moved = false;
  if (stored < minimumF_) {
    minimumF_ = tens - 10;
    maximumF_ = minimumF_ + width;
    moved = true;
  } else if (stored > maximumF_) {
    maximumF_ = tens + 10;
    minimumF_ = maximumF_ - width;
    moved = true;
  }
  if (moved) {
    updateDerivedScales();
    useUnit(property_->unit() == QLatin1String("Celsius") ? QStringLiteral("Celsius") : QStringLiteral("Fahrenheit"));
    motion_.transitionValue = property_->unitValue();
    setupLayers();
  }
}

// ---------------------------------------------------------------------------------------------
// Layers

void CXThermometerGaugeView::setupLayers() {
  setupColumnLayers();
  if (property_) {
    if (CXProperty* minimum = property_->minValueToday()) setLoIndicatorTo(minimum->unitValue());
    if (CXProperty* maximum = property_->maxValueToday()) setHiIndicatorTo(maximum->unitValue());
  }
  resetIndicator();
  invalidatePictures();
}

void CXThermometerGaugeView::moveIndicatorSpecific() {
  if (motion_.transitionValue == motion_.targetValue) firstMove_ = false;
  setLayerClip(indicatorLayer_, columnClip());
}

void CXThermometerGaugeView::resetIndicator() {
  motion_.transitionValue = std::clamp(motion_.transitionValue, motion_.minimum, std::max(motion_.minimum, motion_.maximum));
  setLayerClip(indicatorLayer_, columnClip());
  invalidateIndicatorPicture();
}

QRectF CXThermometerGaugeView::columnClip() const {
  // From below the bulb up to the level of the value shown; none when the level is lower.
  const double bottom = minimumPosition_ - 30;
  const double top = level(motion_.transitionValue);
  if (!(top > bottom)) return QRectF();
  return QRectF(41, bottom, 102 - 41, top - bottom);
}

void CXThermometerGaugeView::setHiIndicatorTo(double value) {
  if (value > motion_.maximum) {
    hiIndicatorLayer_.hidden = true;
  } else {
    hiIndicatorLayer_.hidden = !drawHiLoIndicators_;
    hiIndicatorLayer_.anchorNative = QPointF(68, level(value));
  }
  update();
}

void CXThermometerGaugeView::setLoIndicatorTo(double value) {
  if (value < motion_.minimum) {
    loIndicatorLayer_.hidden = true;
  } else {
    loIndicatorLayer_.hidden = !drawHiLoIndicators_;
    loIndicatorLayer_.anchorNative = QPointF(68, level(value));
  }
  update();
}

void CXThermometerGaugeView::resetHiIndicator() {
  hi_ = std::min(motion_.transitionValue, motion_.maximum);
  setHiIndicatorTo(hi_);
}

void CXThermometerGaugeView::resetLoIndicator() {
  lo_ = std::max(motion_.transitionValue, motion_.minimum);
  setLoIndicatorTo(lo_);
}

void CXThermometerGaugeView::resetHiLoIndicators() {
  resetLoIndicator();
  resetHiIndicator();
}

// ---------------------------------------------------------------------------------------------
// Scales

std::vector<CXColumnMark> CXThermometerGaugeView::fahrenheitMarks() const {
  return degreeMarks(minimumF_, maximumF_, minimumPosition_, stepF_, majorTickInterval_);
}

std::vector<CXColumnMark> CXThermometerGaugeView::celsiusMarks() const {
  return degreeMarks(minimumC_, maximumC_, minimumPosition_, stepC_, 5.0);
}

QPainterPath CXThermometerGaugeView::tubePath() const {
  QPainterPath path;
  path.moveTo(61, minimumPosition_ - 10);
  path.lineTo(61, maximumPosition_);
  arcNative(path, QPointF(58, maximumPosition_), 5, 0, 180);
  path.lineTo(55, minimumPosition_ - 10);
  arcNative(path, QPointF(58, minimumPosition_ - 20), 10, 120, 300);
  path.closeSubpath();
  return path;
}

// ---------------------------------------------------------------------------------------------
// Pictures

void CXThermometerGaugeView::drawScales(QPainter& painter, const NativeFrame& frame, QPainterPath& ticks) {
  // Fahrenheit right of the tube, Celsius left of it, each with its unit under the bulb.
  const QFont labelFont = nativeFont(QStringLiteral("Arial"), majorLabelSize_, false, painter.device());
  const QFont unitFont = nativeFont(QStringLiteral("Arial"), 20, false, painter.device());
  drawScale(painter, frame, ticks, fahrenheitMarks(), 64, 1, labelFont);
  drawTextAt(painter, frame, QStringLiteral("°F"), unitFont, labelColor_, QPointF(70, 484));
  drawScale(painter, frame, ticks, celsiusMarks(), 48, -1, labelFont);
  drawTextAt(painter, frame, QStringLiteral("°C"), unitFont, labelColor_, QPointF(20, 484));
}
