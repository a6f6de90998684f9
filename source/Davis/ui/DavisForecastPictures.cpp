#include "DavisForecastPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

// Drawn on a 100 x 100 canvas.
void drawSun(QPainter& p, QPointF centre, double radius) {
  p.setPen(QPen(QColor(255, 196, 0), radius * 0.18, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4;
    p.drawLine(centre + QPointF(std::cos(a), std::sin(a)) * radius * 1.25,
               centre + QPointF(std::cos(a), std::sin(a)) * radius * 1.7);
  }
  p.setPen(Qt::NoPen);
  QRadialGradient glow(centre, radius);
  glow.setColorAt(0, QColor(255, 236, 120));
  glow.setColorAt(1, QColor(255, 190, 0));
  p.setBrush(glow);
  p.drawEllipse(centre, radius, radius);
}

void drawCloud(QPainter& p, QRectF box, QColor colour) {
  QPainterPath cloud;
  const double w = box.width();
  const double h = box.height();
  cloud.addRoundedRect(QRectF(box.left(), box.top() + h * 0.45, w, h * 0.55), h * 0.27, h * 0.27);
  cloud.addEllipse(QRectF(box.left() + w * 0.12, box.top() + h * 0.2, w * 0.42, h * 0.6));
  cloud.addEllipse(QRectF(box.left() + w * 0.38, box.top(), w * 0.5, h * 0.75));
  // The three parts overlap: their union, not the even-odd holes.
  cloud.setFillRule(Qt::WindingFill);
  p.setPen(QPen(colour.darker(130), 1.5));
  p.setBrush(colour);
  p.drawPath(cloud.simplified());
}

void drawDrops(QPainter& p, double top, int count) {
  p.setPen(QPen(QColor(40, 120, 230), 4, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < count; ++i) {
    const double x = 30 + i * (40.0 / std::max(1, count - 1));
    p.drawLine(QPointF(x, top), QPointF(x - 5, top + 14));
  }
}

void drawFlakes(QPainter& p, double top, int count, double firstX = 30, double step = 20) {
  p.setPen(QPen(QColor(235, 245, 255), 2.5, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < count; ++i) {
    const QPointF c(firstX + i * step, top + 8 + (i % 2) * 6);
    for (int k = 0; k < 3; ++k) {
      const double a = k * M_PI / 3;
      const QPointF d(std::cos(a) * 6, std::sin(a) * 6);
      p.drawLine(c - d, c + d);
    }
  }
}

void drawBolt(QPainter& p) {
  QPolygonF bolt;
  bolt << QPointF(52, 62) << QPointF(40, 82) << QPointF(50, 82) << QPointF(44, 98) << QPointF(64, 74)
       << QPointF(54, 74) << QPointF(60, 62);
  p.setPen(QPen(QColor(200, 140, 0), 1.5));
  p.setBrush(QColor(255, 214, 0));
  p.drawPolygon(bolt);
}

}  // namespace

namespace DavisForecastPictures {

QPixmap pictureNamed(const QString& name, int side) {
  if (name.isEmpty() || side <= 0) return {};
  QPixmap built;
  if (built.load(QStringLiteral(":/Forecast/%1.png").arg(name)))
    return built.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);

  static const QStringList known{QStringLiteral("Sunny"),       QStringLiteral("PartlyCloudy"),
                                 QStringLiteral("MostlyCloudy"), QStringLiteral("Cloudy"),
                                 QStringLiteral("Rain"),        QStringLiteral("Snow"),
                                 QStringLiteral("RainAndSnow"), QStringLiteral("Thunderstorm"),
                                 QStringLiteral("Fog")};
  if (!known.contains(name)) return {};

  QPixmap picture(side, side);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 100.0, side / 100.0);
  const QColor white(245, 247, 250);
  const QColor grey(170, 176, 186);
  const QColor dark(110, 116, 128);
  if (name == QLatin1String("Sunny")) {
    drawSun(p, QPointF(50, 50), 22);
  } else if (name == QLatin1String("PartlyCloudy")) {
    drawSun(p, QPointF(38, 36), 18);
    drawCloud(p, QRectF(34, 44, 58, 36), white);
  } else if (name == QLatin1String("MostlyCloudy")) {
    drawSun(p, QPointF(30, 30), 14);
    drawCloud(p, QRectF(16, 34, 74, 46), grey);
  } else if (name == QLatin1String("Cloudy")) {
    drawCloud(p, QRectF(30, 18, 60, 38), grey);
    drawCloud(p, QRectF(10, 34, 74, 46), white);
  } else if (name == QLatin1String("Rain")) {
    drawCloud(p, QRectF(14, 14, 72, 46), grey);
    drawDrops(p, 66, 4);
  } else if (name == QLatin1String("Snow")) {
    drawCloud(p, QRectF(14, 14, 72, 46), grey);
    drawFlakes(p, 64, 3);
  } else if (name == QLatin1String("RainAndSnow")) {
    drawCloud(p, QRectF(14, 14, 72, 46), grey);
    drawDrops(p, 66, 2);
    drawFlakes(p, 64, 2, 42, 26);
  } else if (name == QLatin1String("Thunderstorm")) {
    drawCloud(p, QRectF(14, 10, 72, 46), dark);
    drawBolt(p);
  } else if (name == QLatin1String("Fog")) {
    drawCloud(p, QRectF(18, 12, 64, 40), grey);
    p.setPen(QPen(QColor(200, 204, 210), 5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(16 + i * 4, 62 + i * 11), QPointF(84 - i * 4, 62 + i * 11));
  }
  return picture;
}

}  // namespace DavisForecastPictures
