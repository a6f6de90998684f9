#include "CXLedImage.h"

#include <QPainter>
#include <QRadialGradient>

QColor CXLedImage::colorForName(const QString& imageName) {
  if (imageName == QLatin1String("LED-Green")) return QColor(40, 190, 60);
  if (imageName == QLatin1String("LED-Orange")) return QColor(245, 150, 20);
  if (imageName == QLatin1String("LED-Red")) return QColor(215, 40, 40);
  return QColor(150, 150, 150);
}

QPixmap CXLedImage::pixmap(const QString& imageName, int size) {
  QPixmap image(size, size);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = colorForName(imageName);
  const QRectF bounds(1, 1, size - 2, size - 2);
  painter.setPen(QPen(colour.darker(160), 1));
  painter.setBrush(colour);
  painter.drawEllipse(bounds);
  // A small highlight in the upper left, clear of the centre the eye (and a test) looks at.
  QRadialGradient shine(bounds.left() + size * 0.3, bounds.top() + size * 0.3, size * 0.18);
  shine.setColorAt(0, QColor(255, 255, 255, 170));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(shine);
  painter.drawEllipse(bounds);
  return image;
}
