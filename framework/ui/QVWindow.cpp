#include "QVWindow.h"

#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTimer>

QVWindow::QVWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::Window) {}

QVWindow::~QVWindow() = default;

void QVWindow::animateOpacityTo(double opacity) {
  if (fade_) fade_->stop();
  auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
  animation->setDuration(fadeDurationMs_);
  animation->setStartValue(windowOpacity());
  animation->setEndValue(opacity);
  fade_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QVWindow::fadeInAndMakeKeyAndOrderFront(bool makeKeyAndOrderFront) {
  setWindowOpacity(0.0);
  if (makeKeyAndOrderFront) {
    show();
    raise();
    activateWindow();
  }
  animateOpacityTo(1.0);
}

void QVWindow::fadeOutAndOrderOut(bool orderOut) {
  if (orderOut) {
    QPointer<QVWindow> self(this);
    QTimer::singleShot(fadeDurationMs_ + 100, this, [self] {
      if (self) self->hide();
    });
  }
  animateOpacityTo(0.0);
}

QVBorderlessWindow::QVBorderlessWindow(QWidget* parent)
    : QVWindow(parent, Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  // Clear and not opaque: what the window's views leave unpainted shows the desktop.
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlag(Qt::NoDropShadowWindowHint, false);
}

void QVBorderlessWindow::mousePressEvent(QMouseEvent* event) {
  initialLocation_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  event->accept();
}

void QVBorderlessWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QVWindow::mouseMoveEvent(event);
  move(event->globalPosition().toPoint() - initialLocation_);
  event->accept();
}
