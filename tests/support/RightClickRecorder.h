#pragma once
// A parent view that records the right clicks that reach it.

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QWidget>

class RightClickRecorder : public QWidget {
 public:
  int clicks = 0;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    ++clicks;
    event->accept();
  }
};

// Sends a right click (as the platform's context-menu request) to `target`; answers whether
// `recorder` received it.
inline bool rightClickReachesParent(QWidget& target, RightClickRecorder& recorder) {
  const int before = recorder.clicks;
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), target.mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(&target, &event);
  return recorder.clicks > before;
}
