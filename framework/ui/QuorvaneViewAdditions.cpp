#include "QuorvaneViewAdditions.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSplitter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "KeyedArchiver.h"

void qvEncodeColor(KeyedArchiver& coder, const QString& key, const QColor& color) {
  if (color.isValid())
    coder.encodeString(key, color.name(QColor::HexArgb));
  else
    coder.encodeValue(key, QVariant());
}

QColor qvDecodeColor(const KeyedUnarchiver& coder, const QString& key) {
  const QString text = coder.decodeString(key);
  if (text.isEmpty()) return {};
  const QColor color = QColor::fromString(text);
  return color.isValid() ? color : QColor();
}

QString qvStringFromRect(const QRectF& rect) {
  return QStringLiteral("{{%1, %2}, {%3, %4}}")
      .arg(rect.x(), 0, 'g', 17)
      .arg(rect.y(), 0, 'g', 17)
      .arg(rect.width(), 0, 'g', 17)
      .arg(rect.height(), 0, 'g', 17);
}

QRectF qvRectFromString(const QString& text) {
  static const QRegularExpression number(QStringLiteral("[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"));
  double values[4] = {0, 0, 0, 0};
  int count = 0;
  for (auto it = number.globalMatch(text); it.hasNext() && count < 4;) {
    const double v = it.next().captured().toDouble();
    values[count++] = std::isfinite(v) ? v : 0.0;
  }
  return QRectF(values[0], values[1], values[2], values[3]);
}

namespace {

// One pass of a box blur along rows (or columns) of premultiplied pixels, with edges clamped.
void boxBlurPass(const quint32* src, quint32* dst, int length, int count, int lineStride, int pixelStride,
                 int r) {
  const int window = 2 * r + 1;
  for (int line = 0; line < count; ++line) {
    const quint32* in = src + line * lineStride;
    quint32* out = dst + line * lineStride;
    auto at = [&](int i) { return in[std::clamp(i, 0, length - 1) * pixelStride]; };
    quint32 sum[4] = {0, 0, 0, 0};
    for (int i = -r; i <= r; ++i) {
      const quint32 p = at(i);
      for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
    }
    for (int i = 0; i < length; ++i) {
      quint32 v = 0;
      for (int c = 0; c < 4; ++c) v |= ((sum[c] + window / 2) / window) << (8 * c);
      out[i * pixelStride] = v;
      const quint32 add = at(i + r + 1);
      const quint32 sub = at(i - r);
      for (int c = 0; c < 4; ++c) sum[c] += ((add >> (8 * c)) & 0xff) - ((sub >> (8 * c)) & 0xff);
    }
  }
}

}  // namespace

QImage qvBlurred(const QImage& image, double radius) {
  QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (result.isNull() || !(radius > 0.0)) return result;
  // Three box passes approach a Gaussian; a glow of radius r looks like a Gaussian of sigma r/2.
  const double sigma = radius / 2.0;
  const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
  const int w = result.width();
  const int h = result.height();
  std::vector<quint32> a(static_cast<size_t>(w) * h);
  std::vector<quint32> b(a.size());
  for (int y = 0; y < h; ++y)
    std::copy_n(reinterpret_cast<const quint32*>(result.constScanLine(y)), w, a.data() + static_cast<size_t>(y) * w);
  for (int pass = 0; pass < 3; ++pass) {
    boxBlurPass(a.data(), b.data(), w, h, w, 1, r);
    boxBlurPass(b.data(), a.data(), h, w, 1, w, r);
  }
  for (int y = 0; y < h; ++y)
    std::copy_n(a.data() + static_cast<size_t>(y) * w, w, reinterpret_cast<quint32*>(result.scanLine(y)));
  return result;
}

QImage qvWindowImageShot(const QWidget& window) {
  if (!window.isVisible()) return {};
  return const_cast<QWidget&>(window).grab().toImage();
}

QImage qvWindowImage(const QWidget& window) {
  const QImage shot = qvWindowImageShot(window);
  if (shot.isNull()) return {};
  QImage image = shot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QSize frame = window.frameGeometry().size();
  if (frame.isValid() && image.size() != frame * image.devicePixelRatio()) {
    QImage framed(frame * image.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    framed.setDevicePixelRatio(image.devicePixelRatio());
    framed.fill(Qt::transparent);
    QPainter(&framed).drawImage(QPoint(0, 0), image);
    return framed;
  }
  return image;
}

QStringList qvSaveViewRects(const QSplitter& splitter) {
  QStringList rects;
  const QList<int> sizes = splitter.sizes();
  for (int i = 0; i < splitter.count(); ++i) {
    const QWidget* pane = splitter.widget(i);
    const bool collapsed = i < sizes.size() && sizes[i] == 0;
    rects.append(qvStringFromRect(collapsed || !pane ? QRectF() : QRectF(pane->geometry())));
  }
  return rects;
}

void qvRestoreViewRects(QSplitter& splitter, const QStringList& rects) {
  QList<int> sizes = splitter.sizes();
  const bool sideBySide = splitter.orientation() == Qt::Horizontal;
  for (int i = 0; i < sizes.size() && i < rects.size(); ++i) {
    const QRectF rect = qvRectFromString(rects[i]);
    if (rect.width() <= 0.0 || rect.height() <= 0.0)
      sizes[i] = 0;
    else
      sizes[i] = static_cast<int>(std::lround(sideBySide ? rect.width() : rect.height()));
  }
  splitter.setSizes(sizes);
}
