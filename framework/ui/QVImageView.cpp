#include "QVImageView.h"

#include <QPainter>
#include <algorithm>

#include "QuorvaneViewAdditions.h"

namespace {
ArchivableRegistration<QVImageView> registration(QStringLiteral("QVImageView"));
// The desktop's light grey.
const QColor kLightGray = QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}  // namespace

QVImageView::QVImageView(QWidget* parent) : QWidget(parent), bgColor_(kLightGray) {}

QVImageView::~QVImageView() = default;

void QVImageView::setImage(const QImage& image) {
  image_ = image;
  update();
}

void QVImageView::setImageScaling(quint64 scaling) {
  scaling_ = scaling;
  update();
}

void QVImageView::setBackgroundColor(const QColor& color) {
  bgColor_ = color;
  update();
}

QRectF QVImageView::imageRectFor(const QSizeF& bounds, const QSizeF& imageSize, quint64 scaling) {
  if (imageSize.isEmpty()) return {};
  QSizeF size = imageSize;
  if (scaling == kScaleToCover) {
    const float r = std::max(static_cast<float>(bounds.width()) / static_cast<float>(imageSize.width()),
                             static_cast<float>(bounds.height()) / static_cast<float>(imageSize.height()));
    size = QSizeF(imageSize.width() * r, imageSize.height() * r);
  } else if (scaling == kScaleToFill) {
    size = bounds;
  }
  // Centred either way, so the upward and downward y axes give the same rectangle.
  return QRectF(QPointF((bounds.width() - size.width()) / 2.0, (bounds.height() - size.height()) / 2.0), size);
}

QRectF QVImageView::imageRect() const {
  if (image_.isNull()) return {};
  return imageRectFor(QSizeF(size()), image_.deviceIndependentSize(), scaling_);
}

void QVImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (bgColor_.isValid()) painter.fillRect(rect(), bgColor_);
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(imageRect(), image_);
}

void QVImageView::encodeWithCoder(KeyedArchiver& coder) const {
  qvEncodeColor(coder, QStringLiteral("bgColor"), bgColor_);
  coder.encodeInt(QStringLiteral("scaling"), static_cast<qint64>(scaling_ & 0xffffffffu));
}

void QVImageView::initWithCoder(KeyedUnarchiver& coder) {
  bgColor_ = qvDecodeColor(coder, QStringLiteral("bgColor"));
  scaling_ = static_cast<quint64>(static_cast<quint32>(coder.decodeInt(QStringLiteral("scaling"))));
  update();
}
