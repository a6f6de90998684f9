#include "QVView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "QuorvaneViewAdditions.h"

namespace {
ArchivableRegistration<QVView> registration(QStringLiteral("QVView"));
}

QVView::QVView(QWidget* parent) : QWidget(parent) {}

QVView::~QVView() = default;

QMenu* QVView::menuForEvent(QContextMenuEvent*) { return nullptr; }

void QVView::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeDouble(QStringLiteral("borderWidth"), borderWidth_);
  coder.encodeDouble(QStringLiteral("cornerRadius"), cornerRadius_);
  qvEncodeColor(coder, QStringLiteral("backgroundColor"), backgroundColor_);
  coder.encodeBool(QStringLiteral("ignoreRightClick"), ignoreRightClick_);
}

void QVView::initWithCoder(KeyedUnarchiver& coder) {
  borderWidth_ = static_cast<float>(coder.decodeDouble(QStringLiteral("borderWidth")));
  cornerRadius_ = static_cast<float>(coder.decodeDouble(QStringLiteral("cornerRadius")));
  backgroundColor_ = qvDecodeColor(coder, QStringLiteral("backgroundColor"));
  ignoreRightClick_ = coder.decodeBool(QStringLiteral("ignoreRightClick"));
}

void QVView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawBackground(painter);
}

void QVView::drawBackground(QPainter& painter) const {
  if (!backgroundColor_.isValid()) return;
  // Whole-number corners, so that a radius of 0 is a plain crisp rectangle.
  const int w = width();
  const int h = height();
  double radius = std::trunc(static_cast<double>(cornerRadius_));
  radius = std::clamp(radius, 0.0, std::min(w, h) / 2.0);
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(backgroundColor_);
  if (radius <= 0.0) {
    painter.drawRect(QRect(0, 0, w, h));
  } else {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    painter.drawPath(path);
  }
  painter.restore();
}

void QVView::contextMenuEvent(QContextMenuEvent* event) {
  if (ignoreRightClick_) {
    event->ignore();
    return;
  }
  if (QMenu* menu = menuForEvent(event)) {
    qvPopUpContextMenu(menu, event);
  } else {
    event->ignore();
  }
}

void qvPopUpContextMenu(QMenu* menu, QContextMenuEvent* event) {
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}
