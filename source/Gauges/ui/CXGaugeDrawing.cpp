#include "CXGaugeDrawing.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <algorithm>
#include <cmath>
#include <vector>

namespace gauge_drawing {

QPointF NativeFrame::origin() const {
  return QPointF((viewSize.width() - nativeSize.width() * scale) / 2.0,
                 (viewSize.height() - nativeSize.height() * scale) / 2.0);
}

QPointF NativeFrame::toView(const QPointF& native) const {
  const QPointF o = origin();
  return QPointF(o.x() + native.x() * scale, viewSize.height() - o.y() - native.y() * scale);
}

QTransform NativeFrame::transform() const {
  const QPointF o = origin();
  QTransform t;
  t.translate(o.x(), viewSize.height() - o.y());
  t.scale(scale, -scale);
  return t;
}

QPixmap newPicture(const QSizeF& viewSize, qreal devicePixelRatio) {
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(viewSize.width() * devicePixelRatio))),
                     std::max(1, static_cast<int>(std::ceil(viewSize.height() * devicePixelRatio))));
  QPixmap picture(pixels);
  picture.setDevicePixelRatio(devicePixelRatio);
  picture.fill(Qt::transparent);
  return picture;
}

void beginNative(QPainter& painter, const NativeFrame& frame) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(frame.transform());
}

QFont nativeFont(const QString& family, double size, bool bold, const QPaintDevice* device) {
  QString face = family;
  if (face == QLatin1String("Arial") || face == QLatin1String("Helvetica")) face = QStringLiteral("Liberation Sans");
  QFont font(face);
  font.setStyleHint(QFont::SansSerif);
  font.setBold(bold);
  // Native units are points of the drawing; Qt's point sizes follow the device's resolution.
  const double dpi = device ? device->logicalDpiY() : 72.0;
  font.setPointSizeF(std::max(0.1, size * 72.0 / (dpi > 0 ? dpi : 72.0)));
  return font;
}

QSizeF textSize(const QString& text, const QFont& font, const QPaintDevice* device) {
  const QFontMetricsF metrics = device ? QFontMetricsF(font, device) : QFontMetricsF(font);
  return QSizeF(metrics.horizontalAdvance(text), metrics.height() + metrics.leading());
}

void drawTextAt(QPainter& painter, const NativeFrame& frame, const QString& text, const QFont& font,
                const QColor& color, const QPointF& native) {
  const QFontMetricsF metrics(font, painter.device());
  painter.save();
  // Text stands upright: draw it unflipped at the mapped point, scaled like the drawing.
  const QPointF lowerLeft = frame.toView(native);
  painter.resetTransform();
  painter.translate(lowerLeft);
  painter.scale(frame.scale, frame.scale);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QPointF(0, -metrics.descent() - metrics.leading()), text);
  painter.restore();
}

void arcNative(QPainterPath& path, const QPointF& centre, double radius, double startDegrees, double sweepDegrees) {
  // Qt's arcs run counter-clockwise on a y-down screen; in the y-up native space the same
  // turn is the mirrored angle.
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  path.arcTo(box, -startDegrees, -sweepDegrees);
}

void arcTangent(QPainterPath& path, const QPointF& corner, const QPointF& towards, double radius) {
  const QPointF p0 = path.currentPosition();
  auto unit = [](QPointF v) {
    const double length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF();
  };
  const QPointF v1 = unit(p0 - corner);
  const QPointF v2 = unit(towards - corner);
  const double cosTheta = std::clamp(v1.x() * v2.x() + v1.y() * v2.y(), -1.0, 1.0);
  const double theta = std::acos(cosTheta);
  if (theta < 1e-9 || std::abs(theta - M_PI) < 1e-9 || radius <= 0) {
    path.lineTo(corner);
    return;
  }
  const double half = theta / 2.0;
  const double distance = radius / std::tan(half);
  const QPointF t1 = corner + v1 * distance;
  const QPointF t2 = corner + v2 * distance;
  const QPointF bisector = unit(v1 + v2);
  const QPointF centre = corner + bisector * (radius / std::sin(half));
  const double a1 = std::atan2(t1.y() - centre.y(), t1.x() - centre.x()) * 180.0 / M_PI;
  const double a2 = std::atan2(t2.y() - centre.y(), t2.x() - centre.x()) * 180.0 / M_PI;
  double sweep = a2 - a1;
  while (sweep > 180.0) sweep -= 360.0;
  while (sweep < -180.0) sweep += 360.0;
  path.lineTo(t1);
  arcNative(path, centre, radius, a1, sweep);
}

void blurAlphaAndTint(QImage& image, double radiusPixels, const QColor& color) {
  const int w = image.width();
  const int h = image.height();
  if (w == 0 || h == 0) return;
  std::vector<float> alpha(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = qAlpha(line[x]) / 255.0f;
  }
  // Three box passes of this width give a Gaussian of sigma ≈ radius / 2, the usual reading of
  // a shadow's blur radius.
  const double sigma = radiusPixels / 2.0;
  const int box = std::max(0, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0))) / 2);
  std::vector<float> scratch(std::max(w, h));
  auto pass = [&](bool horizontal) {
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> float& {
        return horizontal ? alpha[static_cast<size_t>(l) * w + i] : alpha[static_cast<size_t>(i) * w + l];
      };
      float sum = 0;
      const float norm = 1.0f / (2 * box + 1);
      for (int i = -box; i <= box; ++i) sum += (i >= 0 && i < length) ? at(i) : 0.0f;
      for (int i = 0; i < length; ++i) {
        scratch[i] = sum * norm;
        const int add = i + box + 1;
        const int drop = i - box;
        if (add < length) sum += at(add);
        if (drop >= 0) sum -= at(drop);
      }
      for (int i = 0; i < length; ++i) at(i) = scratch[i];
    }
  };
  if (box > 0)
    for (int i = 0; i < 3; ++i) {
      pass(true);
      pass(false);
    }
  const float ca = static_cast<float>(color.alphaF());
  const float cr = static_cast<float>(color.redF());
  const float cg = static_cast<float>(color.greenF());
  const float cb = static_cast<float>(color.blueF());
  for (int y = 0; y < h; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float a = std::clamp(alpha[static_cast<size_t>(y) * w + x] * ca, 0.0f, 1.0f);
      line[x] = qRgba(static_cast<int>(cr * a * 255 + 0.5f), static_cast<int>(cg * a * 255 + 0.5f),
                      static_cast<int>(cb * a * 255 + 0.5f), static_cast<int>(a * 255 + 0.5f));
    }
  }
}

void drawWithShadow(QPainter& painter, const NativeFrame& frame, const QPointF& offset, double blurRadius,
                    const QColor& color, const std::function<void(QPainter&)>& draw) {
  const qreal dpr = painter.device()->devicePixelRatioF();
  QImage shape(QSize(static_cast<int>(std::ceil(frame.viewSize.width() * dpr)),
                     static_cast<int>(std::ceil(frame.viewSize.height() * dpr))),
               QImage::Format_ARGB32_Premultiplied);
  if (shape.isNull()) {
    draw(painter);
    return;
  }
  shape.setDevicePixelRatio(dpr);
  shape.fill(Qt::transparent);
  {
    QPainter shapePainter(&shape);
    shapePainter.setRenderHints(painter.renderHints());
    shapePainter.setTransform(painter.transform());
    draw(shapePainter);
  }
  blurAlphaAndTint(shape, blurRadius * frame.scale * dpr, color);
  painter.save();
  // The painter's clip (kept in device space) applies to the shadow as to the shape.
  painter.resetTransform();
  // Offsets are native units with y up; on the screen that is y down.
  painter.drawImage(QPointF(offset.x() * frame.scale, -offset.y() * frame.scale), shape);
  painter.restore();
  draw(painter);
}

}  // namespace gauge_drawing

namespace gauge_drawing {
void drawTextInRect(QPainter& painter, const NativeFrame& frame, const QString& text, const QFont& font,
                    const QColor& color, const QRectF& nativeBox, int flags) {
  painter.save();
  const QPointF topLeft = frame.toView(nativeBox.x(), nativeBox.y() + nativeBox.height());
  painter.resetTransform();
  painter.translate(topLeft);
  painter.scale(frame.scale, frame.scale);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QRectF(QPointF(0, 0), nativeBox.size()), flags, text);
  painter.restore();
}
}  // namespace gauge_drawing

namespace gauge_drawing {

QLinearGradient glassSheen(const QRectF& bounds) {
  QLinearGradient sheen(QPointF(0, topOf(bounds)), QPointF(0, bounds.y()));
  sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.05));
  sheen.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.2));
  sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0.35));
  return sheen;
}

}  // namespace gauge_drawing
