#include "CXRainGaugeView.h"

#include <QLinearGradient>
#include <algorithm>
#include <cmath>

#include "CXColumnGaugeDrawing.h"
#include "CXProperty.h"

using namespace gauge_drawing;

namespace {
constexpr int kMaximumTicks = 4000;
constexpr double kTickSpacing = 0.25;

struct Range {
  const char* unit;
  double maximum;
  double majorTickInterval;
};
constexpr Range kRanges[] = {
    {"Inches", 4, 1},
    {"Centimeters", 10, 1},
    {"Millimeters", 100, 10},
};

QColor grey(double level) { return QColor::fromRgbF(level, level, level); }
}  // namespace

CXRainGaugeView::CXRainGaugeView(QWidget* parent) : CXGaugeView(parent) {
  motion_.instantMovement = true;
  firstMove_ = true;
  motion_.minimum = 0;
  motion_.maximum = 5;
  motion_.increment = 0.1;
  majorTickInterval_ = 1;
  minorTickInterval_ = 0;
  minimumPosition_ = 68;
  maximumPosition_ = 414;
  drawLCD_ = drawHiLoIndicators_ = drawGlassEffect_ = true;
  tickColor_ = majorTickColor_ = column_gauge::kTickColor;
  majorLabelSize_ = 16;
  labelColor_ = column_gauge::kLabelColor;
  nativeSize_ = nativeRect().size();
  lcdRect_ = QRectF(98 / 2 - 37, 16, 74, 35);
  computeStep();
}

double CXRainGaugeView::clampToRange(double value) const {
  if (!(value >= motion_.minimum)) return motion_.minimum;
  return std::min(value, motion_.maximum);
}

void CXRainGaugeView::computeStep() {
  if (motion_.maximum > motion_.minimum)
    step_ = (maximumPosition_ - minimumPosition_) / (motion_.maximum - motion_.minimum);
  startPosition_ = minimumPosition_;
}

void CXRainGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) {
  if (!property_) return;
  if (keyPath == u"unit") {
    const QString unit = newValue.toString();
    for (const Range& range : kRanges)
      if (unit == QLatin1String(range.unit)) {
        motion_.minimum = 0;
        motion_.maximum = range.maximum;
        majorTickInterval_ = range.majorTickInterval;
      }
    motion_.transitionValue = property_->unitValue();
    setupLayers();
    return;
  }
  if (keyPath != u"value") {
    setupLayers();
    return;
  }
  if (context == kValue) {
    setValue(property_);
  } else if (context == kMaxValue) {
    CXProperty* maximum = property_->maxValueToday();
    if (maximum && maximum->isValid())
      setHiIndicatorTo(maximum->unitValue());
    else
      resetHiIndicator();
  }
}

std::vector<CXColumnMark> CXRainGaugeView::tickMarks() const {
  std::vector<CXColumnMark> marks;
  const double maximum = motion_.maximum;
  double y = minimumPosition_;
  for (double v = motion_.minimum; (v < maximum || std::abs(v - maximum) < kTickSpacing) && marks.size() < kMaximumTicks;
       v += kTickSpacing, y += step_ * kTickSpacing) {
    const bool major = majorTickInterval_ > 0 && std::abs(std::fmod(v, majorTickInterval_)) < kTickSpacing;
    marks.push_back({v, y, major, major ? QString::asprintf("%.0f", v) : QString()});
  }
  return marks;
}

void CXRainGaugeView::setupLayers() {
  hasLayers_ = true;
  computeStep();
  endPosition_ = maximumPosition_;
  glassLayer_ = CXGaugeLayer{};
  glassLayer_.hidden = !drawGlassEffect_;
  indicatorLayer_ = CXGaugeLayer{};
  hiIndicatorLayer_ = CXGaugeLayer{};
  hiIndicatorLayer_.anchored = true;
  hiIndicatorLayer_.anchoredNativeSize = QSizeF(kMarkSize, kMarkSize);
  hiIndicatorLayer_.hidden = !drawHiLoIndicators_;
  lcdTextLayer_.textFrameNative = QRectF(lcdRect_.x(), lcdRect_.y() * 0.7, lcdRect_.width(), lcdRect_.height());
  lcdTextLayer_.textPointSize = 18;
  lcdTextLayer_.textScales = false;
  lcdTextLayer_.hidden = !drawLCD_;
  if (property_) lcdTextLayer_.text = property_->unitStringValue();
  sublayers_ = {&indicatorLayer_, &lcdTextLayer_, &hiIndicatorLayer_, &glassLayer_};
  resetIndicators();
  invalidatePictures();
}

void CXRainGaugeView::resetIndicators() {
  resetHiLoIndicators();
  motion_.transitionValue = clampToRange(motion_.transitionValue);
  setLayerClip(indicatorLayer_, waterClip());
  invalidateIndicatorPicture();
}

void CXRainGaugeView::moveIndicatorSpecific() {
  if (motion_.transitionValue == motion_.targetValue) firstMove_ = false;
  motion_.transitionValue = clampToRange(motion_.transitionValue);
  setLayerClip(indicatorLayer_, waterClip());
}

QRectF CXRainGaugeView::waterClip() const {
  // From the tube's bottom up to the water's surface; none while the tube is empty.
  const double top = waterLevel();
  if (!(top > minimumPosition_)) return QRectF();
  return QRectF(4, minimumPosition_, 98 - 4, top - minimumPosition_);
}

void CXRainGaugeView::setHiIndicatorTo(double value) {
  // Over the free strip in the middle of the scale, a little above the level.
  hiIndicatorLayer_.anchorNative = QPointF(48, level(clampToRange(value)) + 4);
  update();
}

void CXRainGaugeView::resetHiIndicator() {
  hi_ = clampToRange(motion_.transitionValue);
  setHiIndicatorTo(hi_);
}

QPainterPath CXRainGaugeView::rainBodyPath() const {
  QPainterPath path;
  path.moveTo(94, minimumPosition_);
  path.lineTo(94, maximumPosition_);
  arcNative(path, QPointF(49, maximumPosition_), 45, 0, 180);
  path.lineTo(4, minimumPosition_);
  path.closeSubpath();
  return path;
}

void CXRainGaugeView::drawPictures() {
  const NativeFrame frame = nativeFrame();
  bodyRect_ = QRectF(0, 0, 98, 512);
  bodyCenterRect_ = bodyRect_.adjusted(4, 4, -4, -4);
  {
    bodyLayer_.picture = newPicture();
    QPainter painter(&bodyLayer_.picture);
    beginNative(painter, frame);
    column_gauge::drawCase(painter, frame, bodyCenterRect_);
    const QPainterPath tube = rainBodyPath();
    column_gauge::drawTube(painter, frame, tube, {{0, grey(0.85)}, {0.85, grey(0.5)}, {1, grey(0.5)}});

    const QFont labelFont = nativeFont(QStringLiteral("Arial"), majorLabelSize_, false, painter.device());
    QPainterPath ticks;
    for (const CXColumnMark& mark : tickMarks()) {
      ticks.moveTo(54, mark.height);
      ticks.lineTo(mark.major ? 62 : 59, mark.height);
      ticks.moveTo(44, mark.height);
      ticks.lineTo(mark.major ? 36 : 39, mark.height);
      if (mark.label.isEmpty()) continue;
      const QSizeF box = textSize(mark.label, labelFont, painter.device());
      drawTextAt(painter, frame, mark.label, labelFont, labelColor_, QPointF(65, mark.height - box.height() / 3));
      drawTextAt(painter, frame, mark.label, labelFont, labelColor_,
                 QPointF(33 - box.width(), mark.height - box.height() / 3));
    }
    const QFont captionFont = nativeFont(QStringLiteral("Arial"), 14, false, painter.device());
    const QString name = property_ ? property_->name() : QString();
    const QString unit = property_ ? property_->unitShort() : QString();
    drawTextAt(painter, frame, name, captionFont, labelColor_,
               QPointF(49 - textSize(name, captionFont, painter.device()).width() / 2, 484));
    drawTextAt(painter, frame, unit, captionFont, labelColor_,
               QPointF(49 - textSize(unit, captionFont, painter.device()).width() / 2, 468));
    QPen tickPen(tickColor_);
    tickPen.setWidthF(1);
    painter.setPen(tickPen);
    painter.drawPath(ticks);
    if (drawLCD_) column_gauge::drawLCDArea(painter, frame, lcdRect_);
  }
  glassLayer_.picture = column_gauge::drawGlass(frame, devicePixelRatioF(), bodyCenterRect_);
  hiIndicatorLayer_.picture = column_gauge::drawMark(QSizeF(kMarkSize, kMarkSize), frame.scale, devicePixelRatioF(),
                                                     QColor::fromRgbF(1, 0, 0), QColor::fromRgbF(1, 0.5, 0));
}

void CXRainGaugeView::drawIndicatorPicture() {
  // The tube full of water; the layer's cut shows it up to the water's surface.
  const NativeFrame frame = nativeFrame();
  indicatorLayer_.picture = newPicture();
  QPainter painter(&indicatorLayer_.picture);
  beginNative(painter, frame);
  const QPainterPath tube = rainBodyPath();
  QLinearGradient water = column_gauge::leftToRight(tube.boundingRect());
  water.setColorAt(0, QColor::fromRgbF(0, 0, 0.6, 0.2));
  water.setColorAt(1, QColor::fromRgbF(0, 0.3, 1, 0.2));
  painter.setPen(Qt::NoPen);
  painter.setBrush(water);
  painter.drawPath(tube);
}
