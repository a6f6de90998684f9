#include "CXWindDirectionGaugeView.h"

#include <algorithm>
#include <cmath>

#include "CXProperty.h"

CXWindDirectionGaugeView::CXWindDirectionGaugeView(QWidget* parent) : CXRoundGaugeView(parent) {
  drawBody_ = true;
  drawLCD_ = true;
  drawHiLoIndicators_ = false;
  lcdRect_ = QRectF(nativeSize_.width() / 2 - 65, 118, 130, 60);
  for (CXGaugeLayer& marker : directionHistory_) marker.hidden = true;
}

QString CXWindDirectionGaugeView::labelAtMajorTickLocation(double value) const {
  switch (static_cast<long long>(value)) {
    case 0: return QStringLiteral("N");
    case 90: return QStringLiteral("E");
    case 180: return QStringLiteral("S");
    case 270: return QStringLiteral("W");
    default: return QString();
  }
}

QString CXWindDirectionGaugeView::labelAtMinorTickLocation(double value) const {
  switch (static_cast<long long>(value)) {
    case 45: return QStringLiteral("NE");
    case 135: return QStringLiteral("SE");
    case 225: return QStringLiteral("SW");
    case 315: return QStringLiteral("NW");
    default: return QString();
  }
}

void CXWindDirectionGaugeView::observeValueForKeyPath(QStringView keyPath, QStringView context,
                                                      const QVariant& newValue) {
  if (keyPath == u"unit") {
    if (newValue.toString() == QLatin1String("Degrees")) {
      motion_.minimum = 0;
      motion_.maximum = 360;
      minimumPosition_ = -270;
      maximumPosition_ = 90;
      majorTickInterval_ = 90;
      minorTickInterval_ = 15;
    }
    setupLayers();
    return;
  }
  CXRoundGaugeView::observeValueForKeyPath(keyPath, context, newValue);
}

void CXWindDirectionGaugeView::setupLayers() {
  setupRoundLayers();
  // A new stack starts a new history; the marker that followed the needle is gone with the old.
  for (CXGaugeLayer& marker : directionHistory_) {
    marker = CXGaugeLayer{};
    marker.hidden = true;
    marker.hullNative = markHull(60);
    sublayers_.push_back(&marker);
  }
  // The needle sweeps across the readout's panel once a turn; the panel and its text lie above
  // the needle and the markers, so that the direction stays readable at every angle.
  readoutPanelLayer_ = CXGaugeLayer{};
  readoutPanelLayer_.hidden = !drawLCD_;
  std::erase(sublayers_, &lcdTextLayer_);
  const auto glass = std::find(sublayers_.begin(), sublayers_.end(), &glassLayer_);
  sublayers_.insert(sublayers_.insert(glass, &readoutPanelLayer_) + 1, &lcdTextLayer_);
  currentDirectionIndicator_ = -1;
}

void CXWindDirectionGaugeView::setValue(CXProperty* property) {
  // The next marker is taken before the needle moves, so that a needle placed at once (instant
  // movement) carries the new marker and leaves the previous one on the previous direction.
  if (property && property->isValid()) {
    const qint64 i = nextHistoryIndicator_++;
    currentDirectionIndicator_ = static_cast<int>(i % kHistoryLength);
    CXGaugeLayer& marker = directionHistory_[currentDirectionIndicator_];
    marker.hidden = false;
    marker.rotation = indicatorLayer_.rotation;
    if (const std::optional<QRectF> bounds = layerBounds(marker)) repaintAtNextFrame(bounds->toAlignedRect());
  }
  CXRoundGaugeView::setValue(property);
}

void CXWindDirectionGaugeView::moveIndicatorSpecific() {
  motion_.transitionValue = clampToRange(motion_.transitionValue);
  const double angle = rotationForValue(motion_.transitionValue);
  setLayerRotation(indicatorLayer_, angle);
  if (currentDirectionIndicator_ >= 0) setLayerRotation(directionHistory_[currentDirectionIndicator_], angle);
  if (motion_.transitionValue == motion_.targetValue) firstMove_ = false;
  if (property_) setLcdText(property_->unitStringValue());
}

QPolygonF CXWindDirectionGaugeView::needleHull() const {
  const double cx = nativeSize_.width() / 2;
  const double cy = nativeSize_.height() / 2;
  return QPolygonF({QPointF(cx, cy + 15), QPointF(cx - 25, 30), QPointF(cx + 25, 30), QPointF(cx - 15, cy - 15),
                    QPointF(cx + 15, cy - 15)});
}

void CXWindDirectionGaugeView::drawIndicator(QPainter& painter) {
  const double cx = nativeSize_.width() / 2;
  const double cy = nativeSize_.height() / 2;
  const QColor orange = QColor::fromRgbF(1, 0.5, 0);
  const QColor red = QColor::fromRgbF(1, 0, 0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(orange);
  painter.drawPolygon(QPolygonF({QPointF(cx, cy), QPointF(cx, 40), QPointF(cx - 25, 30)}));
  painter.setBrush(red);
  painter.drawPolygon(QPolygonF({QPointF(cx, cy), QPointF(cx, 40), QPointF(cx + 25, 30)}));
  painter.drawEllipse(QRectF(cx - 15, cy - 15, 30, 30));
  painter.setBrush(orange);
  painter.drawEllipse(QRectF(cx - 7.5, cy - 7.5, 15, 15));
}

void CXWindDirectionGaugeView::drawPictures() {
  CXRoundGaugeView::drawPictures();
  const QPixmap marker = drawLayerPicture(
      [this](QPainter& painter) {
        const double cx = nativeSize_.width() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 0, 0));
        painter.drawPolygon(QPolygonF({QPointF(cx, 60), QPointF(cx - 15, 30), QPointF(cx, 35)}));
        painter.setBrush(QColor::fromRgbF(1, 1, 0));
        painter.drawPolygon(QPolygonF({QPointF(cx, 60), QPointF(cx + 15, 30), QPointF(cx, 35)}));
      },
      false);
  for (CXGaugeLayer& layer : directionHistory_) layer.picture = marker;
  readoutPanelLayer_.picture =
      drawLayerPicture([this](QPainter& painter) { drawLCDArea(painter, nativeFrame()); }, false);
}
