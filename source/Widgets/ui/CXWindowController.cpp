#include "CXWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QScreen>

#include "Agents/WeatherAgent.h"

namespace {
CXWindowController::WindowDecorator& windowDecorator() {
  static CXWindowController::WindowDecorator decorator;
  return decorator;
}
}  // namespace

void CXWindowController::setWindowDecorator(WindowDecorator decorator) { windowDecorator() = std::move(decorator); }

CXWindowController::CXWindowController() = default;

CXWindowController::~CXWindowController() {
  if (window_) window_->removeEventFilter(this);
}

void CXWindowController::initWithAgent(WeatherAgent* agent) { agent_ = agent; }

void CXWindowController::initWithAgent(WeatherAgent* agent, const QString& title) {
  initWithAgent(agent);
  setWindowTitleText(title);
}

void CXWindowController::initWithAgent(WeatherAgent* agent, const QString& title, const QStringList&,
                                       const std::optional<QDateTime>&, const std::optional<QDateTime>&) {
  initWithAgent(agent, title);
}

QWidget* CXWindowController::window() {
  if (!window_) {
    window_.reset(makeWindow());
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->installEventFilter(this);
    if (!title_.isEmpty()) window_->setWindowTitle(title_);
    if (pendingFrame_) {
      const QRect frame = *pendingFrame_;
      pendingFrame_.reset();
      setFrame(frame, pendingMoveOnly_, pendingSizeOnly_);
      if (!pendingMoveOnly_ && frame.width() > 0 && frame.height() > 0) restoredSize_ = frame.size();
    }
    if (windowDecorator()) windowDecorator()(*this, *window_);
    windowDidLoad();
  }
  return window_.get();
}

bool CXWindowController::isWindowVisible() const { return window_ && window_->isVisible(); }

QString CXWindowController::windowTitle() const { return window_ ? window_->windowTitle() : title_; }

void CXWindowController::setWindowTitleText(const QString& title) {
  title_ = title;
  if (window_) window_->setWindowTitle(title);
}

bool CXWindowController::isKindOfClass(const QString& className) const {
  if (archiveClassName() == className) return true;
  return inherits(className.toLatin1().constData());
}

QRect CXWindowController::availableArea(const QWidget& window) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    const QVariant area = app->property("cxInstrumentWindowArea");
    if (area.canConvert<QRect>() && area.toRect().isValid()) return area.toRect();
  }
  // The screen the window's middle lies on (a frame saved on another screen layout may lie on
  // none: then the window's own screen).
  const QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
  if (!screen) screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QMargins CXWindowController::frameMarginsOf(const QWidget& window) {
  const QRect inside = window.geometry();
  const QRect outside = window.frameGeometry();
  const QMargins known(inside.left() - outside.left(), inside.top() - outside.top(), outside.right() - inside.right(),
                       outside.bottom() - inside.bottom());
  if (window.isVisible() && !known.isNull()) return known;
  return QMargins(kBorderAllowance, kTitleBarAllowance, kBorderAllowance, kBorderAllowance);
}

QRect CXWindowController::frameWithin(const QRect& frame, const QRect& area, const QSize& minimum,
                                      const QMargins& margins) {
  const QRect room = area.marginsRemoved(margins);
  QRect fitted(frame.topLeft(), frame.size().boundedTo(room.size()).expandedTo(minimum));
  if (fitted.right() > room.right()) fitted.moveRight(room.right());
  if (fitted.bottom() > room.bottom()) fitted.moveBottom(room.bottom());
  if (fitted.left() < room.left()) fitted.moveLeft(room.left());
  if (fitted.top() < room.top()) fitted.moveTop(room.top());
  return fitted;
}

void CXWindowController::showWindow(QObject*) {
  QWidget* w = window();
  // A window opens within reach, whatever frame it was given or saved with (a site saved on a
  // larger screen, a default frame past a small screen's edge): moved in, shrunk where it can be.
  // A window the window system places itself is only shrunk.
  const QRect fitted =
      frameWithin(w->geometry(), availableArea(*w), isResizable() ? w->minimumSize() : w->size(), frameMarginsOf(*w));
  if (!w->testAttribute(Qt::WA_Moved)) {
    if (fitted.size() != w->size()) w->resize(fitted.size());
  } else if (fitted != w->geometry()) {
    if (placedFrame_ && w->geometry() == *placedFrame_) fittedFrame_ = fitted;
    w->setGeometry(fitted);
  }
  w->show();
  w->raise();
  w->activateWindow();
  showing_ = true;
}

void CXWindowController::closeWindow() {
  if (!window_) return;
  closingByDocument_ = true;
  window_->close();
  closingByDocument_ = false;
}

QRect CXWindowController::keptFrame() const {
  if (window_ && placedFrame_ && fittedFrame_ && window_->geometry() == *fittedFrame_) return *placedFrame_;
  return frame();
}

int CXWindowController::primaryScreenHeight() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

QRect CXWindowController::frame() const {
  if (window_) return window_->geometry();
  return pendingFrame_.value_or(QRect());
}

bool CXWindowController::isResizable() const {
  if (!window_) return true;
  return window_->minimumSize() != window_->maximumSize();
}

void CXWindowController::setFrame(const QRect& frame, bool moveOnly, bool sizeOnly) {
  if (!window_) {
    pendingFrame_ = frame;
    pendingMoveOnly_ = moveOnly;
    pendingSizeOnly_ = sizeOnly;
    return;
  }
  const bool resize = !moveOnly && isResizable() && frame.width() > 0 && frame.height() > 0;
  placedFrame_.reset();
  fittedFrame_.reset();
  if (resize && !sizeOnly) placedFrame_ = frame;
  if (sizeOnly) {
    if (resize) window_->resize(frame.size());
  } else if (resize) {
    window_->setGeometry(frame);
  } else {
    window_->move(frame.topLeft());
  }
}

void CXWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeBool(QStringLiteral("showing"), isWindowLoaded() ? isWindowVisible() : showing_);
  // The site's frames are measured against this height (see CXDocument's frames).
  if (const int height = primaryScreenHeight(); height > 0) coder.encodeInt(QStringLiteral("frameScreenHeight"), height);
}

void CXWindowController::initWithCoder(KeyedUnarchiver& coder) {
  showing_ = coder.decodeBool(QStringLiteral("showing"), true);
  frameScreenHeight_.reset();
  // A height no screen has is a damaged archive: the frame is then read as older sites' are.
  if (const qint64 height = coder.decodeInt(QStringLiteral("frameScreenHeight"), 0); height > 0 && height <= kMostScreenHeight)
    frameScreenHeight_ = int(height);
}

QWidget* CXWindowController::makeWindow() {
  auto* w = new QMainWindow;
  w->resize(480, 320);
  return w;
}

bool CXWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close && !closingByDocument_) {
    if (!windowShouldClose()) {
      event->ignore();
      return true;
    }
    // Told after the window is off the screen, so that whoever listens (the document) sees the
    // window closed and may even delete this controller.
    QMetaObject::invokeMethod(
        this, [this] { emit windowDidClose(this); }, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}
