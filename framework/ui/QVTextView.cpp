#include "QVTextView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "QuorvaneViewAdditions.h"

QVTextView::QVTextView(QWidget* parent) : QVView(parent) { setIgnoreRightClick(true); }

void QVTextView::setTextColor(const QColor& color) {
  if (color == textColor_) return;
  textColor_ = color;
  repaint();
}

void QVTextView::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter painter(this);
  drawBackground(painter);
  if (text_.isEmpty() || !textColor_.isValid()) return;

  const double inset = blurRadius_ / 2.0;
  const QRectF t = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  if (t.isEmpty()) return;

  // The label as an outline in the default font, stretched to fill t and slanted by 0.1 of its
  // height, the top leaning right.
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(13);
  QPainterPath path;
  path.addText(QPointF(0, 0), font, text_);
  const QRectF s = path.boundingRect();
  if (s.isEmpty()) return;
  QTransform fit;
  fit.translate(t.left(), t.bottom());
  fit.scale(t.width() / s.width(), t.height() / s.height());
  fit.translate(-s.left(), -s.bottom());
  // x grows by a tenth of the height above the bottom edge.
  const QTransform slant(1, 0, -0.1, 1, 0.1 * t.bottom(), 0);
  fit = fit * slant;
  const QPainterPath label = fit.map(path);

  painter.setRenderHint(QPainter::Antialiasing);
  if (glow_) {
    const qreal dpr = devicePixelRatioF();
    QImage layer((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
      QPainter lp(&layer);
      lp.setRenderHint(QPainter::Antialiasing);
      lp.fillPath(label, textColor_);
    }
    QImage halo = qvBlurred(layer, blurRadius_ * dpr);
    halo.setDevicePixelRatio(dpr);
    painter.drawImage(QPointF(0, 0), halo);
  }
  painter.fillPath(label, textColor_);
}
