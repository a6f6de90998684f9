#include "FirstWindowPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Watches every event of the application until a window widget gets its first paint event, then
// hands the action to the main loop: it runs once that paint is on the screen.
class FirstWindowPaintWatcher : public QObject {
 public:
  FirstWindowPaintWatcher(QObject* context, std::function<void()> action)
      : context_(context), action_(std::move(action)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
      QCoreApplication::instance()->removeEventFilter(this);
      QTimer::singleShot(0, this, [this] {
        if (context_) action_();
        delete this;
      });
    }
    return false;
  }

 private:
  QPointer<QObject> context_;
  std::function<void()> action_;
};

}  // namespace

void runAfterFirstWindowPaint(QObject* context, std::function<void()> action) {
  auto* watcher = new FirstWindowPaintWatcher(context, std::move(action));
  QObject::connect(context, &QObject::destroyed, watcher, [watcher] {
    QCoreApplication::instance()->removeEventFilter(watcher);
    watcher->deleteLater();
  });
  QCoreApplication::instance()->installEventFilter(watcher);
}
