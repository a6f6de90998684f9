#include "CXRainGaugeView.h"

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

CXRainGaugeView::CXRainGaugeView(QWidget* parent)
    : CXColumnGaugeView({.width = 98,
                         .markSize = 20,
                         .lowMark = false,
                         .lcdPointSize = 18,
                         .lcdTextScales = false,
                         .tubeGlass = {{0, grey(0.85)}, {0.85, grey(0.5)}, {1, grey(0.5)}},
                         .columnLeft = QColor::fromRgbF(0, 0, 0.6, 0.2),
                         .columnRight = QColor::fromRgbF(0, 0.3, 1, 0.2)},
                        parent) {
  motion_.minimum = 0;
  motion_.maximum = 5;
  motion_.increment = 0.1;
  majorTickInterval_ = 1;
  minimumPosition_ = 68;
  maximumPosition_ = 414;
  majorLabelSize_ = 16;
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

void CXRainGaugeView::useUnit(const QString& unit) {
  for (const Range& range : kRanges)
    if (unit == QLatin1String(range.unit)) {
      motion_.minimum = 0;
      motion_.maximum = range.maximum;
      majorTickInterval_ = range.majorTickInterval;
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
  computeStep();
  setupColumnLayers();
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

QPainterPath CXRainGaugeView::tubePath() const {
  QPainterPath path;
  path.moveTo(94, minimumPosition_);
  path.lineTo(94, maximumPosition_);
  arcNative(path, QPointF(49, maximumPosition_), 45, 0, 180);
  path.lineTo(4, minimumPosition_);
  path.closeSubpath();
  return path;
}

void CXRainGaugeView::drawScales(QPainter& painter, const NativeFrame& frame, QPainterPath& ticks) {
  // The same scale on both sides of a free strip in the middle, the property's name and unit
  // above the tube.
  const QFont labelFont = nativeFont(QStringLiteral("Arial"), majorLabelSize_, false, painter.device());
  const std::vector<CXColumnMark> marks = tickMarks();
  drawScale(painter, frame, ticks, marks, 54, 1, labelFont);
  drawScale(painter, frame, ticks, marks, 44, -1, labelFont);
  const QFont captionFont = nativeFont(QStringLiteral("Arial"), 14, false, painter.device());
  const QString name = property_ ? property_->name() : QString();
  const QString unit = property_ ? property_->unitShort() : QString();
  drawTextAt(painter, frame, name, captionFont, labelColor_,
             QPointF(49 - textSize(name, captionFont, painter.device()).width() / 2, 484));
  drawTextAt(painter, frame, unit, captionFont, labelColor_,
             QPointF(49 - textSize(unit, captionFont, painter.device()).width() / 2, 468));
}
