#include "QVGreenBarTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>

QVGreenBarTextView::QVGreenBarTextView(QWidget* parent)
    : QTextEdit(parent),
      lineColor_(QColor::fromRgbF(152.0f / 255.0f, 251.0f / 255.0f, 152.0f / 255.0f, 0.4f)),
      alternateLineColor_(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 1.0f)) {
  // Courier at 14 points; Liberation Mono has its metrics.
  QFont font(QStringLiteral("Liberation Mono"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSizeF(14.0);
  setFont(font);
  document()->setDefaultFont(font);
  document()->setDocumentMargin(0);
  // The bands are the paper; the viewport's own fill would hide them.
  viewport()->setAutoFillBackground(false);
  setFrameShape(QFrame::NoFrame);
}

void QVGreenBarTextView::setLineColor(const QColor& color) {
  lineColor_ = color;
  viewport()->update();
}

void QVGreenBarTextView::setAlternateLineColor(const QColor& color) {
  alternateLineColor_ = color;
  viewport()->update();
}

void QVGreenBarTextView::setImage(const QImage& image) {
  image_ = image;
  viewport()->update();
}

void QVGreenBarTextView::setDrawsLinesAndImage(bool draws) {
  drawsLinesAndImage_ = draws;
  viewport()->update();
}

double QVGreenBarTextView::bandHeight() const {
  const double h = static_cast<float>(QFontMetricsF(document()->defaultFont()).lineSpacing());
  return h > 0.0 ? h : 14.0;
}

void QVGreenBarTextView::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(viewport());
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    painter.translate(-scroll);
    // The bands' colours depend on their places on the page, so the whole visible part is
    // always redrawn, in page coordinates.
    drawViewBackground(painter, QRectF(scroll, QSizeF(viewport()->size())));
  }
  QTextEdit::paintEvent(event);
}

void QVGreenBarTextView::drawViewBackground(QPainter& painter, const QRectF& r) {
  if (!image_.isNull()) {
    const double iw = image_.width();
    const double ih = image_.height();
    QRectF target;
    if ((iw / ih) * r.height() > r.width()) {
      const double height = r.width() * ih / iw;
      target = QRectF(r.x(), r.y() + (r.height() - height) / 2.0, r.width(), height);
    } else {
      const double width = r.height() * iw / ih;
      target = QRectF(r.x() + (r.width() - width) / 2.0, r.y(), width, r.height());
    }
    painter.save();
    painter.setOpacity(0.25);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
    painter.restore();
    if (!drawsLinesAndImage_) return;
  }

  const double h = bandHeight();
  auto colorFor = [&](const QRectF& band) {
    const long long index = static_cast<long long>(std::floor(band.y() / band.height()));
    return (index % 2 != 0) ? lineColor_ : alternateLineColor_;
  };
  constexpr double kEndlessWidth = 4294967295.0;
  QRectF band(0.0, r.y() - h, kEndlessWidth, h);

  // The line fragments of the text that lies in the visible rectangle.
  QTextDocument* doc = document();
  const bool empty = doc->isEmpty();
  for (QTextBlock block = doc->begin(); !empty && block.isValid(); block = block.next()) {
    const QRectF blockRect = doc->documentLayout()->blockBoundingRect(block);
    if (blockRect.bottom() < r.top()) continue;
    if (blockRect.top() > r.bottom()) break;
    const QTextLayout* layout = block.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      QRectF lineRect = line.rect().translated(blockRect.topLeft());
      if (lineRect.bottom() < r.top() || lineRect.top() > r.bottom()) continue;
      if (!(lineRect.height() > 0.0)) continue;
      lineRect.setX(0.0);
      lineRect.setWidth(std::max(lineRect.width(), r.right()));
      band = lineRect;
      painter.fillRect(band.intersected(r), colorFor(band));
    }
  }
  // Below the text the stripes run on at the same pitch.
  while (band.y() + band.height() < r.y() + r.height()) {
    band.moveTop(band.y() + band.height());
    painter.fillRect(band.intersected(r), colorFor(band));
  }
}
