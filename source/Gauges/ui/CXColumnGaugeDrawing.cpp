#include "CXColumnGaugeDrawing.h"

#include <QLinearGradient>

using namespace gauge_drawing;

namespace column_gauge {

const QColor kTickColor = QColor::fromRgbF(117 / 255.0, 77 / 255.0, 37 / 255.0, 1.0);
const QColor kLabelColor = QColor::fromRgbF(96 / 255.0, 56 / 255.0, 17 / 255.0, 1.0);

namespace {
QColor grey(double level, double alpha = 1.0) { return QColor::fromRgbF(level, level, level, alpha); }
}  // namespace

QLinearGradient leftToRight(const QRectF& box) {
  return QLinearGradient(QPointF(box.left(), 0), QPointF(box.right(), 0));
}

void drawCase(QPainter& painter, const NativeFrame& frame, const QRectF& bodyCenterRect) {
  drawWithShadow(painter, frame, QPointF(0, -8.0 / 3.0), 4, QColor::fromRgbF(0, 0, 0, 0.75), [&](QPainter& p) {
    QPen outline(grey(0.5));
    outline.setWidthF(1);
    p.setPen(outline);
    p.setBrush(grey(0.5));
    p.drawRoundedRect(bodyCenterRect, 10, 10);
  });
  QLinearGradient face = leftToRight(bodyCenterRect);
  face.setColorAt(0, grey(1.0 / 3.0));
  face.setColorAt(0.05, grey(1.0));
  face.setColorAt(0.95, grey(0.8));
  face.setColorAt(0.98, grey(1.0 / 3.0));
  face.setColorAt(1, grey(1.0 / 3.0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(face);
  painter.drawRect(bodyCenterRect);
}

void drawTube(QPainter& painter, const NativeFrame& frame, const QPainterPath& tube, const QGradientStops& glass) {
  drawWithShadow(painter, frame, QPointF(0, 8.0 / 3.0), 8.0 / 3.0, QColor::fromRgbF(0, 0, 0, 0.75), [&](QPainter& p) {
    QLinearGradient fill = leftToRight(tube.boundingRect());
    fill.setStops(glass);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(tube);
  });
  QPen outline(grey(0.5));
  outline.setWidthF(1);
  painter.setPen(outline);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tube);
}

QPixmap drawGlass(const NativeFrame& frame, qreal devicePixelRatio, const QRectF& bodyCenterRect) {
  QPixmap picture = newPicture(frame.viewSize, devicePixelRatio);
  QPainter painter(&picture);
  beginNative(painter, frame);
  QPainterPath clip;
  clip.addRoundedRect(bodyCenterRect, 10, 10);
  painter.setClipPath(clip);
  const QRectF ellipse(0, -400, 2048, 2048);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glassSheen(ellipse));
  painter.drawEllipse(ellipse);
  return picture;
}

void drawLCDArea(QPainter& painter, const NativeFrame& frame, const QRectF& lcdRect) {
  drawWithShadow(painter, frame, QPointF(0, 8.0 / 3.0), 8, QColor::fromRgbF(0, 0, 0, 0.75), [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(grey(0.9));
    p.drawRoundedRect(lcdRect, 10, 10);
  });
}

QPixmap drawMark(const QSizeF& nativeSize, double scale, qreal devicePixelRatio, const QColor& color1,
                 const QColor& color2) {
  const QSizeF viewSize = nativeSize * scale;
  QPixmap picture = newPicture(viewSize, devicePixelRatio);
  QPainter painter(&picture);
  beginNative(painter, NativeFrame{viewSize, nativeSize, scale});
  const double w = nativeSize.width();
  const double h = nativeSize.height();
  painter.setPen(Qt::NoPen);
  painter.setBrush(color1);
  painter.drawPolygon(QPolygonF({QPointF(0, h / 2), QPointF(0.66 * w, h / 2), QPointF(w, h)}));
  painter.setBrush(color2);
  painter.drawPolygon(QPolygonF({QPointF(0, h / 2), QPointF(0.66 * w, h / 2), QPointF(w, 0)}));
  return picture;
}

}  // namespace column_gauge
