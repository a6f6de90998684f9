#include "ImageHelpers.h"

#include <QPainter>
#include <cmath>

namespace {
QSize pointSize(const QSizeF& size) {
  return QSize(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
}

template <typename Source>
QImage copyInto(const Source& source, const QSizeF& deviceIndependentSize) {
  const QSize size = pointSize(deviceIndependentSize);
  if (size.isEmpty()) return QImage();
  QImage copy(size, QImage::Format_ARGB32_Premultiplied);
  if (copy.isNull()) return copy;
  copy.fill(Qt::transparent);
  QPainter painter(&copy);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(1.0);
  painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), QImage(source));
  return copy;
}
}  // namespace

QImage copyCGImage(const QImage& image) { return copyInto(image, image.deviceIndependentSize()); }

QImage copyCGImage(const QPixmap& pixmap) { return copyInto(pixmap.toImage(), pixmap.deviceIndependentSize()); }
