#include "QVMessageViewController.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

QVMessageView::QVMessageView(QWidget* parent) : QWidget(parent) {}

void QVMessageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 6.0, 6.0);
  painter.fillPath(path, Qt::black);
}

QVMessageViewController::QVMessageViewController(QObject* parent) : QObject(parent) {}

QVMessageViewController::~QVMessageViewController() { delete view_.data(); }

QVMessageView* QVMessageViewController::view() {
  if (!view_) {
    auto* overlay = new QVMessageView;
    overlay->resize(360, 44);
    auto* label = new QLabel(overlay);
    label->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(16);
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    auto* layout = new QVBoxLayout(overlay);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(label);
    overlay->setText(label);
    overlay->hide();
    view_ = overlay;
    messageField_ = label;
  }
  return view_;
}

QLabel* QVMessageViewController::messageField() {
  view();
  return messageField_;
}

void QVMessageViewController::centerOnView(QWidget& target, const QString& message) {
  QVMessageView* overlay = view();
  if (messageField_) messageField_->setText(message);
  const QRect o(QPoint(0, 0), overlay->size());
  const QRect t = target.rect();
  // Centred, so the same place whichever way y grows.
  overlay->setParent(&target);
  overlay->setGeometry(o.x() + (t.width() - o.width()) / 2, o.y() + (t.height() - o.height()) / 2, o.width(),
                       o.height());
  overlay->show();
  overlay->raise();
}
