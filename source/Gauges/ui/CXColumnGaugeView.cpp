#include "CXColumnGaugeView.h"

#include <QLinearGradient>

#include "CXColumnGaugeDrawing.h"
#include "CXProperty.h"

using namespace gauge_drawing;

CXColumnGaugeView::CXColumnGaugeView(Look look, QWidget* parent) : CXGaugeView(parent), look_(std::move(look)) {
  motion_.instantMovement = true;
  firstMove_ = true;
  minorTickInterval_ = 0;
  drawLCD_ = drawHiLoIndicators_ = drawGlassEffect_ = true;
  tickColor_ = majorTickColor_ = column_gauge::kTickColor;
  labelColor_ = column_gauge::kLabelColor;
  nativeSize_ = nativeRect().size();
  lcdRect_ = QRectF(look_.width / 2 - 37, 16, 74, 35);
}

void CXColumnGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) {
  if (!property_) return;
  if (keyPath == u"unit") {
    useUnit(newValue.toString());
    motion_.transitionValue = property_->unitValue();
    setupLayers();
    return;
  }
  if (keyPath != u"value") {
    setupLayers();
    return;
  }
  if (context == kValue) {
    prepareForValue();
    setValue(property_);
  } else if (context == kMinValue && look_.lowMark) {
    placeLowMarkAtTodaysMinimum();
  } else if (context == kMaxValue) {
    placeHighMarkAtTodaysMaximum();
  }
}

void CXColumnGaugeView::setupColumnLayers() {
  hasLayers_ = true;
  startPosition_ = minimumPosition_;
  endPosition_ = maximumPosition_;
  glassLayer_ = CXGaugeLayer{};
  glassLayer_.hidden = !drawGlassEffect_;
  indicatorLayer_ = CXGaugeLayer{};
  std::vector<CXGaugeLayer*> marks{&hiIndicatorLayer_};
  if (look_.lowMark) marks.push_back(&loIndicatorLayer_);
  for (CXGaugeLayer* mark : marks) {
    *mark = CXGaugeLayer{};
    mark->anchored = true;
    mark->anchoredNativeSize = QSizeF(look_.markSize, look_.markSize);
    mark->hidden = !drawHiLoIndicators_;
  }
  lcdTextLayer_.textFrameNative = QRectF(lcdRect_.x(), lcdRect_.y() * 0.7, lcdRect_.width(), lcdRect_.height());
  lcdTextLayer_.textPointSize = look_.lcdPointSize;
  lcdTextLayer_.textScales = look_.lcdTextScales;
  lcdTextLayer_.hidden = !drawLCD_;
  if (property_) lcdTextLayer_.text = property_->unitStringValue();
  sublayers_ = {&indicatorLayer_, &lcdTextLayer_};
  sublayers_.insert(sublayers_.end(), marks.begin(), marks.end());
  sublayers_.push_back(&glassLayer_);
}

void CXColumnGaugeView::drawScale(QPainter& painter, const NativeFrame& frame, QPainterPath& ticks,
                                  const std::vector<CXColumnMark>& marks, double edge, int side,
                                  const QFont& font) const {
  for (const CXColumnMark& mark : marks) {
    ticks.moveTo(edge, mark.height);
    ticks.lineTo(edge + side * (mark.major ? 8 : 5), mark.height);
    if (mark.label.isEmpty()) continue;
    const QSizeF box = textSize(mark.label, font, painter.device());
    const double x = side > 0 ? edge + 11 : edge - 11 - box.width();
    drawTextAt(painter, frame, mark.label, font, labelColor_, QPointF(x, mark.height - box.height() / 3));
  }
}

void CXColumnGaugeView::drawPictures() {
  const NativeFrame frame = nativeFrame();
  bodyRect_ = nativeRect();
  bodyCenterRect_ = bodyRect_.adjusted(4, 4, -4, -4);
  {
    bodyLayer_.picture = newPicture();
    QPainter painter(&bodyLayer_.picture);
    beginNative(painter, frame);
    column_gauge::drawCase(painter, frame, bodyCenterRect_);
    column_gauge::drawTube(painter, frame, tubePath(), look_.tubeGlass);
    QPainterPath ticks;
    drawScales(painter, frame, ticks);
    QPen tickPen(tickColor_);
    tickPen.setWidthF(1);
    painter.setPen(tickPen);
    painter.drawPath(ticks);
    if (drawLCD_) column_gauge::drawLCDArea(painter, frame, lcdRect_);
  }
  glassLayer_.picture = column_gauge::drawGlass(frame, devicePixelRatioF(), bodyCenterRect_);
  const QSizeF markSize(look_.markSize, look_.markSize);
  hiIndicatorLayer_.picture = column_gauge::drawMark(markSize, frame.scale, devicePixelRatioF(),
                                                     QColor::fromRgbF(1, 0, 0), QColor::fromRgbF(1, 0.5, 0));
  if (look_.lowMark)
    loIndicatorLayer_.picture = column_gauge::drawMark(markSize, frame.scale, devicePixelRatioF(),
                                                       QColor::fromRgbF(1, 0.5, 0), QColor::fromRgbF(1, 1, 0));
}

void CXColumnGaugeView::drawIndicatorPicture() {
  // The whole column, to the top of the tube; the layer's cut shows it up to the value shown.
  const NativeFrame frame = nativeFrame();
  indicatorLayer_.picture = newPicture();
  QPainter painter(&indicatorLayer_.picture);
  beginNative(painter, frame);
  const QPainterPath tube = tubePath();
  QLinearGradient column = column_gauge::leftToRight(tube.boundingRect());
  column.setColorAt(0, look_.columnLeft);
  column.setColorAt(1, look_.columnRight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(column);
  painter.drawPath(tube);
}
