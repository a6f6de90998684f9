#include "CXThermometerGaugeView.h"

#include <QLinearGradient>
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
}  // namespace

CXThermometerGaugeView::CXThermometerGaugeView(QWidget* parent) : CXGaugeView(parent) {
  motion_.instantMovement = true;
  firstMove_ = true;
  motion_.increment = 1;
  majorTickInterval_ = 10;
  minorTickInterval_ = 0;
  minimumPosition_ = 94;
  maximumPosition_ = 474;
  minimumF_ = 0;
  maximumF_ = 95;
  updateDerivedScales();
  drawLCD_ = drawHiLoIndicators_ = drawGlassEffect_ = true;
  tickColor_ = majorTickColor_ = column_gauge::kTickColor;
  majorLabelSize_ = 14;
  labelColor_ = column_gauge::kLabelColor;
  nativeSize_ = nativeRect().size();
  lcdRect_ = QRectF(112 / 2 - 37, 16, 74, 35);
}

double CXThermometerGaugeView::roundDownToNearestTensPlace(double value) {
  // Readings far outside any weather are held where a 32-bit whole number can hold them.
  const double held = std::clamp(value, double(INT_MIN + 20), double(INT_MAX));
  const int i = std::isfinite(held) ? static_cast<int>(held) : 0;
  const int r = i % 10;
  return value >= 0 ? double(i - r) : double(i - 10) - r;
}

void CXThermometerGaugeView::setMinimumF(double v) {
  minimumF_ = v;
  updateDerivedScales();
}

void CXThermometerGaugeView::setMaximumF(double v) {
  maximumF_ = v;
  updateDerivedScales();
}

void CXThermometerGaugeView::updateDerivedScales() {
  minimumC_ = std::round(WeatherConverter::fahrenheitToCelsius(minimumF_));
  maximumC_ = std::round(WeatherConverter::fahrenheitToCelsius(maximumF_));
  const double span = maximumPosition_ - minimumPosition_;
  if (maximumF_ > minimumF_) stepF_ = span / (maximumF_ - minimumF_);
  if (maximumC_ > minimumC_) stepC_ = span / (maximumC_ - minimumC_);
}

void CXThermometerGaugeView::useTripleForUnit(const QString& unit) {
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

void CXThermometerGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context,
                                                    const QVariant& newValue) {
  if (!property_) return;
  if (keyPath == u"unit") {
    useTripleForUnit(newValue.toString());
    motion_.transitionValue = property_->unitValue();
    setupLayers();
    return;
  }
  if (keyPath != u"value") {
    setupLayers();
    return;
  }
  if (context == kValue) {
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
      useTripleForUnit(property_->unit() == QLatin1String("Celsius") ? QStringLiteral("Celsius")
                                                                     : QStringLiteral("Fahrenheit"));
      motion_.transitionValue = property_->unitValue();
      setupLayers();
    }
    setValue(property_);
  } else if (context == kMinValue) {
    CXProperty* minimum = property_->minValueToday();
    if (minimum && minimum->isValid())
      setLoIndicatorTo(minimum->unitValue());
    else
      resetLoIndicator();
  } else if (context == kMaxValue) {
    CXProperty* maximum = property_->maxValueToday();
    if (maximum && maximum->isValid())
      setHiIndicatorTo(maximum->unitValue());
    else
      resetHiIndicator();
  }
}

// ---------------------------------------------------------------------------------------------
// Layers

void CXThermometerGaugeView::setupLayers() {
  hasLayers_ = true;
  startPosition_ = minimumPosition_;
  endPosition_ = maximumPosition_;
  glassLayer_ = CXGaugeLayer{};
  glassLayer_.hidden = !drawGlassEffect_;
  indicatorLayer_ = CXGaugeLayer{};
  for (CXGaugeLayer* mark : {&hiIndicatorLayer_, &loIndicatorLayer_}) {
    *mark = CXGaugeLayer{};
    mark->anchored = true;
    mark->anchoredNativeSize = QSizeF(kMarkSize, kMarkSize);
    mark->hidden = !drawHiLoIndicators_;
  }
  lcdTextLayer_.textFrameNative = QRectF(lcdRect_.x(), lcdRect_.y() * 0.7, lcdRect_.width(), lcdRect_.height());
  lcdTextLayer_.textPointSize = 28;
  lcdTextLayer_.textScales = true;
  lcdTextLayer_.hidden = !drawLCD_;
  if (property_) lcdTextLayer_.text = property_->unitStringValue();
  sublayers_ = {&indicatorLayer_, &lcdTextLayer_, &hiIndicatorLayer_, &loIndicatorLayer_, &glassLayer_};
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
  std::vector<CXColumnMark> marks;
  double y = minimumPosition_;
  for (double v = minimumF_; v <= maximumF_ && marks.size() < kMaximumTicks; v += 1, y += stepF_) {
    const bool major = std::fmod(v, majorTickInterval_) == 0.0;
    marks.push_back({v, y, major, major ? QString::asprintf("%.0f", v) : QString()});
  }
  return marks;
}

std::vector<CXColumnMark> CXThermometerGaugeView::celsiusMarks() const {
  std::vector<CXColumnMark> marks;
  double y = minimumPosition_;
  for (double v = minimumC_; v <= maximumC_ && marks.size() < kMaximumTicks; v += 1, y += stepC_) {
    const bool major = std::fmod(v, 5.0) == 0.0;
    marks.push_back({v, y, major, major ? QString::asprintf("%.0f", v) : QString()});
  }
  return marks;
}

QPainterPath CXThermometerGaugeView::mercuryBodyPath() const {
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

void CXThermometerGaugeView::drawPictures() {
  const NativeFrame frame = nativeFrame();
  bodyRect_ = QRectF(0, 0, 112, 512);
  bodyCenterRect_ = bodyRect_.adjusted(4, 4, -4, -4);
  {
    bodyLayer_.picture = newPicture();
    QPainter painter(&bodyLayer_.picture);
    beginNative(painter, frame);
    column_gauge::drawCase(painter, frame, bodyCenterRect_);

    const QPainterPath tube = mercuryBodyPath();
    column_gauge::drawTube(painter, frame, tube, {{0, grey(1.0 / 3.0)}, {0.95, grey(0.8)}});

    const QFont labelFont = nativeFont(QStringLiteral("Arial"), majorLabelSize_, false, painter.device());
    const QFont unitFont = nativeFont(QStringLiteral("Arial"), 20, false, painter.device());
    QPainterPath ticks;
    for (const CXColumnMark& mark : fahrenheitMarks()) {
      ticks.moveTo(64, mark.height);
      ticks.lineTo(mark.major ? 72 : 69, mark.height);
      if (mark.label.isEmpty()) continue;
      const QSizeF box = textSize(mark.label, labelFont, painter.device());
      drawTextAt(painter, frame, mark.label, labelFont, labelColor_, QPointF(75, mark.height - box.height() / 3));
    }
    drawTextAt(painter, frame, QStringLiteral("°F"), unitFont, labelColor_, QPointF(70, 484));
    for (const CXColumnMark& mark : celsiusMarks()) {
      ticks.moveTo(48, mark.height);
      ticks.lineTo(mark.major ? 40 : 43, mark.height);
      if (mark.label.isEmpty()) continue;
      const QSizeF box = textSize(mark.label, labelFont, painter.device());
      drawTextAt(painter, frame, mark.label, labelFont, labelColor_,
                 QPointF(37 - box.width(), mark.height - box.height() / 3));
    }
    drawTextAt(painter, frame, QStringLiteral("°C"), unitFont, labelColor_, QPointF(20, 484));
    QPen tickPen(tickColor_);
    tickPen.setWidthF(1);
    painter.setPen(tickPen);
    painter.drawPath(ticks);
    if (drawLCD_) column_gauge::drawLCDArea(painter, frame, lcdRect_);
  }
  glassLayer_.picture = column_gauge::drawGlass(frame, devicePixelRatioF(), bodyCenterRect_);
  const QSizeF markSize(kMarkSize, kMarkSize);
  hiIndicatorLayer_.picture = column_gauge::drawMark(markSize, frame.scale, devicePixelRatioF(),
                                                     QColor::fromRgbF(1, 0, 0), QColor::fromRgbF(1, 0.5, 0));
  loIndicatorLayer_.picture = column_gauge::drawMark(markSize, frame.scale, devicePixelRatioF(),
                                                     QColor::fromRgbF(1, 0.5, 0), QColor::fromRgbF(1, 1, 0));
}

void CXThermometerGaugeView::drawIndicatorPicture() {
  // The whole column, to the top of the tube; the layer's cut shows it up to the reading.
  const NativeFrame frame = nativeFrame();
  indicatorLayer_.picture = newPicture();
  QPainter painter(&indicatorLayer_.picture);
  beginNative(painter, frame);
  const QPainterPath tube = mercuryBodyPath();
  QLinearGradient column = column_gauge::leftToRight(tube.boundingRect());
  column.setColorAt(0, QColor::fromRgbF(1, 0.3, 0.3));
  column.setColorAt(1, QColor::fromRgbF(0.6, 0, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(column);
  painter.drawPath(tube);
}
