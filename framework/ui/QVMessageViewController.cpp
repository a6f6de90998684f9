#include "QVMessageViewController.h"

#include <QEvent>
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
    // Over a table's or a list's viewport the label would take the viewport's text role (dark
    // text on the black overlay); it keeps its own.
    label->setForegroundRole(QPalette::WindowText);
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
  if (target_ != &target) {
    if (target_) target_->removeEventFilter(this);
    target_ = &target;
    target.installEventFilter(this);
  }
  overlay->setParent(&target);
  placeOverlay();
  overlay->show();
  overlay->raise();
}

void QVMessageViewController::placeOverlay() {
  if (!view_ || !target_ || view_->parentWidget() != target_) return;
  const QSize o = view_->size();
  const QRect t = target_->rect();
  // Centred, so the same place whichever way y grows.
  view_->move((t.width() - o.width()) / 2, (t.height() - o.height()) / 2);
}

bool QVMessageViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_ && event->type() == QEvent::Resize) placeOverlay();
  return QObject::eventFilter(watched, event);
}
