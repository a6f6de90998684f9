#include "CXRoundGaugeView.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "CXProperty.h"

using namespace gauge_drawing;

namespace {
// A scale longer than this is a range no station gives; the walk stops rather than hang.
constexpr int kMaximumTicks = 10000;
const QColor kTickColor = QColor::fromRgbF(117 / 255.0, 77 / 255.0, 37 / 255.0, 1.0);
const QColor kLabelColor = QColor::fromRgbF(96 / 255.0, 56 / 255.0, 17 / 255.0, 1.0);
const QColor kOrange = QColor::fromRgbF(1.0, 0.5, 0.0);
const QColor kRed = QColor::fromRgbF(1.0, 0.0, 0.0);
const QColor kYellow = QColor::fromRgbF(1.0, 1.0, 0.0);

QColor white(double level, double alpha = 1.0) { return QColor::fromRgbF(level, level, level, alpha); }

bool isMultiple(double value, double interval) { return interval != 0.0 && std::fmod(value, interval) == 0.0; }
}  // namespace

CXRoundGaugeView::CXRoundGaugeView(QWidget* parent) : CXGaugeView(parent) {
  firstMove_ = true;
  motion_.minimum = 0;
  motion_.maximum = 80;
  motion_.transitionValue = hi_ = lo_ = 0;
  motion_.increment = 1;
  majorTickInterval_ = 10;
  minorTickInterval_ = 0;
  minimumPosition_ = -50;
  maximumPosition_ = 230;
  inset_ = f32(0.85f);
  drawBody_ = drawLCD_ = drawHiLoIndicators_ = drawGlassEffect_ = true;
  motion_.instantMovement = false;
  tickColor_ = majorTickColor_ = minorTickColor_ = kTickColor;
  majorLabelSize_ = 40;
  minorLabelSize_ = 30;
  labelColor_ = kLabelColor;
  nativeSize_ = nativeRect().size();
  lcdRect_ = QRectF(nativeSize_.width() / 2 - 75, 54, 150, 60);
}

QString CXRoundGaugeView::labelAtMajorTickLocation(double value) const { return QString::asprintf("%.0f", value); }

QString CXRoundGaugeView::labelAtMinorTickLocation(double) const { return QString(); }

double CXRoundGaugeView::clampToRange(double value) const {
  if (!(value >= motion_.minimum)) return motion_.minimum;
  return std::min(value, motion_.maximum);
}

// ---------------------------------------------------------------------------------------------
// Scale

std::vector<CXDialMark> CXRoundGaugeView::scaleMarks() const {
  std::vector<CXDialMark> marks;
  const double t = minorTickInterval_ != 0.0 ? minorTickInterval_ : 1.0;
  if (!(motion_.maximum > motion_.minimum) || !(t > 0)) return marks;
  double a = radians(minimumPosition_);
  for (double v = motion_.maximum; v >= motion_.minimum && marks.size() < kMaximumTicks; v -= t, a += step_ * t) {
    CXDialMark mark{v, a, isMultiple(v, majorTickInterval_), QString()};
    if (mark.major)
      mark.label = labelAtMajorTickLocation(v);
    else if (isMultiple(v, minorTickInterval_))
      mark.label = labelAtMinorTickLocation(v);
    marks.push_back(mark);
  }
  return marks;
}

void CXRoundGaugeView::computeGaugeMarkPositions() {
  if (!(motion_.maximum > motion_.minimum)) return;
  step_ = (radians(maximumPosition_) - radians(minimumPosition_)) / (motion_.maximum - motion_.minimum);
  for (const CXDialMark& mark : scaleMarks()) {
    if (mark.value == motion_.maximum) endPosition_ = mark.angle + kHalfPi;
    if (mark.value == motion_.minimum) startPosition_ = mark.angle + kHalfPi;
  }
}

double CXRoundGaugeView::rotationForValue(double value) const {
  return startPosition_ - step_ * (value - motion_.minimum);
}

// ---------------------------------------------------------------------------------------------
// Layers

double CXRoundGaugeView::targetFor(const CXProperty& property) const {
  return property.isValid() ? clampToRange(property.unitValue()) : motion_.minimum;
}

void CXRoundGaugeView::setupRoundLayers() {
  hasLayers_ = true;
  computeGaugeMarkPositions();
  glassLayer_ = CXGaugeLayer{};
  glassLayer_.hidden = !drawGlassEffect_;
  indicatorLayer_ = CXGaugeLayer{};
  indicatorLayer_.hullNative = needleHull();
  hiIndicatorLayer_ = CXGaugeLayer{};
  hiIndicatorLayer_.hidden = !drawHiLoIndicators_;
  hiIndicatorLayer_.hullNative = markHull(60);
  loIndicatorLayer_ = CXGaugeLayer{};
  loIndicatorLayer_.hidden = !drawHiLoIndicators_;
  loIndicatorLayer_.hullNative = markHull(60);
  if (property_) {
    if (CXProperty* maximum = property_->maxValueToday()) setHiIndicatorTo(maximum->unitValue());
    if (CXProperty* minimum = property_->minValueToday()) setLoIndicatorTo(minimum->unitValue());
  }
  lcdTextLayer_.textFrameNative = QRectF(lcdRect_.x(), lcdRect_.y() - 4, lcdRect_.width(), lcdRect_.height());
  lcdTextLayer_.textPointSize = nativeSize_.height() * f32(0.03585f);
  lcdTextLayer_.hidden = !drawLCD_;
  if (property_) lcdTextLayer_.text = property_->unitStringValue();
  sublayers_ = {&lcdTextLayer_, &indicatorLayer_, &hiIndicatorLayer_, &loIndicatorLayer_, &glassLayer_};
  resetIndicators();
  invalidatePictures();
}

void CXRoundGaugeView::setupLayers() { setupRoundLayers(); }

void CXRoundGaugeView::resetIndicators() {
  motion_.transitionValue = clampToRange(motion_.transitionValue);
  setLayerRotation(indicatorLayer_, rotationForValue(motion_.transitionValue));
}

void CXRoundGaugeView::moveIndicatorSpecific() {
  motion_.transitionValue = clampToRange(motion_.transitionValue);
  setLayerRotation(indicatorLayer_, rotationForValue(motion_.transitionValue));
  if (motion_.transitionValue == motion_.targetValue) firstMove_ = false;
}

void CXRoundGaugeView::setHiIndicatorTo(double value) {
  setLayerRotation(hiIndicatorLayer_, rotationForValue(clampToRange(value)));
}

void CXRoundGaugeView::setLoIndicatorTo(double value) {
  setLayerRotation(loIndicatorLayer_, rotationForValue(clampToRange(value)));
}

QPolygonF CXRoundGaugeView::needleHull() const {
  const double cx = nativeSize_.width() / 2;
  const double cy = nativeSize_.height() / 2;
  return QPolygonF({QPointF(cx, 60), QPointF(cx - 15, cy + 90), QPointF(cx + 15, cy + 90), QPointF(cx - 15, cy - 15),
                    QPointF(cx + 15, cy - 15)});
}

QPolygonF CXRoundGaugeView::markHull(double tipHeight) const {
  const double cx = nativeSize_.width() / 2;
  return QPolygonF({QPointF(cx, tipHeight), QPointF(cx - 15, 30), QPointF(cx + 15, 30)});
}

void CXRoundGaugeView::resetHiIndicator() {
  hi_ = clampToRange(motion_.transitionValue);
  setHiIndicatorTo(hi_);
}

void CXRoundGaugeView::resetLoIndicator() {
  lo_ = clampToRange(motion_.transitionValue);
  setLoIndicatorTo(lo_);
}

void CXRoundGaugeView::resetHiLoIndicators() {
  resetLoIndicator();
  resetHiIndicator();
}

void CXRoundGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant&) {
  if (!property_) return;
  if (keyPath == u"value") {
    if (context == kValue) {
      // Compared with the target the reading gives, so that a reading turning invalid still
      // sends the needle to the minimum.
      if (motion_.targetValue != targetFor(*property_)) setValue(property_);
      setLcdText(property_->unitStringValue());
    } else if (context == kMinValue) {
      placeLowMarkAtTodaysMinimum();
    } else if (context == kMaxValue) {
      placeHighMarkAtTodaysMaximum();
    }
    return;
  }
  setupLayers();
}

// ---------------------------------------------------------------------------------------------
// Pictures

QPixmap CXRoundGaugeView::drawLayerPicture(const std::function<void(QPainter&)>& draw, bool withShadow) const {
  QPixmap picture = newPicture();
  QPainter painter(&picture);
  const NativeFrame frame = nativeFrame();
  beginNative(painter, frame);
  if (withShadow) {
    // The layer's shadow is given in view points; the drawing is in native units.
    const double s = frame.scale > 0 ? frame.scale : 1.0;
    drawWithShadow(painter, frame, QPointF(0, -2.0 / s), 2.0 / s, QColor::fromRgbF(0, 0, 0, f32(0.85f)), draw);
  } else {
    draw(painter);
  }
  return picture;
}

void CXRoundGaugeView::drawPictures() {
  bodyLayer_.picture = drawGauge();
  glassLayer_.picture = drawGlass();
  hiIndicatorLayer_.picture = drawHiLoIndicator(kRed, kOrange);
  loIndicatorLayer_.picture = drawHiLoIndicator(kOrange, kYellow);
}

void CXRoundGaugeView::drawIndicatorPicture() {
  indicatorLayer_.picture = drawLayerPicture([this](QPainter& painter) { drawIndicator(painter); }, true);
}

QPixmap CXRoundGaugeView::drawGauge() const {
  QPixmap picture = newPicture();
  if (!drawBody_) return picture;
  QPainter painter(&picture);
  const NativeFrame frame = nativeFrame();
  beginNative(painter, frame);
  drawGaugeBody(painter, frame);
  drawGaugeMarks(painter, frame);
  if (drawLCD_) drawLCDArea(painter, frame);
  return picture;
}

void CXRoundGaugeView::drawGaugeBody(QPainter& painter, const NativeFrame& frame) const {
  const QRectF body(12, 12, nativeSize_.width() - 24, nativeSize_.height() - 24);
  painter.setPen(Qt::NoPen);
  drawWithShadow(painter, frame, QPointF(0, -f32(5.33333349f)), 8, QColor::fromRgbF(0, 0, 0, 0.75),
                 [&](QPainter& p) {
                   p.setPen(Qt::NoPen);
                   p.setBrush(white(0.9));
                   p.drawEllipse(body);
                 });
  QLinearGradient rim(QPointF(0, topOf(body)), QPointF(0, body.y()));
  rim.setColorAt(0, white(1.0));
  rim.setColorAt(1, white(0.82));
  painter.setBrush(rim);
  painter.drawEllipse(body);

  const QRectF face = body.adjusted(16, 16, -16, -16);
  painter.setBrush(Qt::black);
  painter.drawEllipse(face);
  QPainterPath clip;
  clip.addEllipse(face);
  painter.setClipPath(clip);
  QRadialGradient glow(face.center(), face.width() / 2);
  glow.setColorAt(0, QColor::fromRgbF(255 / 255.0, 248 / 255.0, 236 / 255.0));
  glow.setColorAt(f32(0.95f), QColor::fromRgbF(190 / 255.0, 160 / 255.0, 130 / 255.0));
  painter.setBrush(glow);
  painter.drawRect(face);
}

void CXRoundGaugeView::drawGaugeMarks(QPainter& painter, const NativeFrame& frame) const {
  const double R = nativeSize_.width() / 2;
  const QFont majorFont = nativeFont(QStringLiteral("Arial"), majorLabelSize_, false, painter.device());
  const QFont minorFont = nativeFont(QStringLiteral("Arial"), minorLabelSize_, false, painter.device());
  QPainterPath ticks;
  QColor strokeColor = tickColor_;
  for (const CXDialMark& mark : scaleMarks()) {
    const double c = radialTransform(std::cos(mark.angle));
    const double s = radialTransform(std::sin(mark.angle));
    const double outer = R * inset_;
    const QPointF p1(c * outer + R, s * outer + R);
    double inner = f32(0.95f);
    auto drawLabel = [&](const QFont& font) {
      const QSizeF box = textSize(mark.label, font, painter.device());
      const double labelRadius = outer * f32(0.8f);
      drawTextAt(painter, frame, mark.label, font, labelColor_,
                 QPointF(c * labelRadius + R - box.width() / 2, s * labelRadius + R - box.height() / 2));
    };
    if (mark.major) {
      if (!mark.label.isEmpty()) drawLabel(majorFont);
      strokeColor = majorTickColor_;
      inner = f32(0.9f);
    } else if (isMultiple(mark.value, minorTickInterval_)) {
      if (!mark.label.isEmpty()) drawLabel(minorFont);
      strokeColor = majorTickColor_;
    } else {
      strokeColor = tickColor_;
    }
    ticks.moveTo(p1);
    ticks.lineTo(c * outer * inner + R, s * outer * inner + R);
  }

  const double captionSize = nativeSize_.height() * f32(0.0585f);
  const QString name = property_ && !property_->name().isEmpty() ? property_->name() : QStringLiteral("Unknown");
  const QFont nameFont = nativeFont(QStringLiteral("Arial"), captionSize, true, painter.device());
  const QFontMetricsF nameMetrics(nameFont, painter.device());
  const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
  const QSizeF nameBox =
      nameMetrics
          .boundingRect(QRectF(0, 0, f32(0.6f) * nativeSize_.width(), f32(0.2f) * nativeSize_.height()), flags, name)
          .size();
  drawTextInRect(painter, frame, name, nameFont, labelColor_,
                 QRectF(QPointF(R - nameBox.width() / 2, f32(0.58f) * nativeSize_.height()), nameBox), flags);
  const QString unit =
      property_ && !property_->unitShort().isEmpty() ? property_->unitShort() : QStringLiteral("Unknown");
  const QFont unitFont = nativeFont(QStringLiteral("Arial"), captionSize, false, painter.device());
  const QSizeF unitBox = textSize(unit, unitFont, painter.device());
  drawTextAt(painter, frame, unit, unitFont, labelColor_,
             QPointF(R - unitBox.width() / 2, f32(0.38f) * nativeSize_.height()));

  QPen pen(strokeColor);
  pen.setWidthF(1.0);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen);
  painter.drawPath(ticks);
}

void CXRoundGaugeView::drawLCDArea(QPainter& painter, const NativeFrame& frame) const {
  drawWithShadow(painter, frame, QPointF(0, f32(5.33333349f)), 8, QColor::fromRgbF(0, 0, 0, 0.75),
                 [&](QPainter& p) {
                   p.setPen(Qt::NoPen);
                   p.setBrush(white(0.9));
                   p.drawRoundedRect(lcdRect_, 10, 10);
                 });
}

QPixmap CXRoundGaugeView::drawGlass() const {
  return drawLayerPicture(
      [this](QPainter& painter) {
        const QRectF body(12, 12, nativeSize_.width() - 24, nativeSize_.height() - 24);
        const double r = (body.width() - 32) / 2 - 8;
        const QPointF centre = body.center();
        const double a = radians(3.6);
        const QPointF left(centre.x() - r * std::cos(a), centre.y() + r * std::sin(a));
        const QPointF right(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(left);
        path.lineTo(right);
        arcNative(path, centre, r, 3.6, 176.4 - 3.6);
        path.moveTo(right);
        arcTangent(path, QPointF(centre.x(), centre.y() - 70), left, f32(2.6f) * r);
        path.lineTo(left);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glassSheen(path.boundingRect()));
        painter.drawPath(path);
      },
      false);
}

void CXRoundGaugeView::drawIndicator(QPainter& painter) {
  const double cx = nativeSize_.width() / 2;
  const double cy = nativeSize_.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(kOrange);
  painter.drawPolygon(QPolygonF({QPointF(cx, cy), QPointF(cx, 60), QPointF(cx - 15, cy + 90), QPointF(cx, cy + 70)}));
  painter.setBrush(kRed);
  painter.drawPolygon(QPolygonF({QPointF(cx, cy), QPointF(cx, 60), QPointF(cx + 15, cy + 90), QPointF(cx, cy + 70)}));
  painter.drawEllipse(QRectF(cx - 15, cy - 15, 30, 30));
  painter.setBrush(kOrange);
  painter.drawEllipse(QRectF(cx - 7.5, cy - 7.5, 15, 15));
}

QPixmap CXRoundGaugeView::drawHiLoIndicator(const QColor& color1, const QColor& color2) const {
  return drawLayerPicture(
      [&](QPainter& painter) {
        const double cx = nativeSize_.width() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(color1);
        painter.drawPolygon(QPolygonF({QPointF(cx, 60), QPointF(cx - 15, 30), QPointF(cx, 35)}));
        painter.setBrush(color2);
        painter.drawPolygon(QPolygonF({QPointF(cx, 60), QPointF(cx + 15, 30), QPointF(cx, 35)}));
      },
      false);
}
