#pragma once
// A window that fades in and out, and a transparent borderless one that the user moves by
// dragging anywhere in it.

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QPropertyAnimation;

class QVWindow : public QWidget {
  Q_OBJECT
 public:
  explicit QVWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
  ~QVWindow() override;

  // Length of a fade (a quarter of a second unless set).
  int fadeDurationMs() const { return fadeDurationMs_; }
  void setFadeDurationMs(int ms) { fadeDurationMs_ = ms; }

  // Starts transparent; with `makeKeyAndOrderFront` the window is shown, raised and activated;
  // then it turns opaque over one fade.
  void fadeInAndMakeKeyAndOrderFront(bool makeKeyAndOrderFront);
  // Turns transparent over one fade; with `orderOut` the window is hidden a tenth of a second
  // after the fade has ended.
  void fadeOutAndOrderOut(bool orderOut);

 private:
  void animateOpacityTo(double opacity);

  int fadeDurationMs_ = 250;
  QPointer<QPropertyAnimation> fade_;
};

class QVBorderlessWindow : public QVWindow {
  Q_OBJECT
 public:
  explicit QVBorderlessWindow(QWidget* parent = nullptr);

  // The mouse's offset from the window's origin when the drag began, in screen coordinates.
  QPoint initialLocation() const { return initialLocation_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPoint initialLocation_;
};
