#include "RadarWindowController.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>

RadarWindowController::RadarWindowController() : CXSiteViewWindowController(tr("Radar"), QSize(420, 360)) {}

RadarWindowController::~RadarWindowController() {
  if (viewController() && viewController()->radarView()) viewController()->radarView()->removeEventFilter(this);
}

void RadarWindowController::windowDidLoad() {
  CXSiteViewWindowController::windowDidLoad();
  viewController()->setShowingTest([this] { return isWindowVisible(); });
  viewController()->radarView()->installEventFilter(this);
  QTimer::singleShot(0, viewController(), &RadarViewController::doRadar);
}

void RadarWindowController::showWindow(QObject* sender) {
  CXWindowController::showWindow(sender);
  viewController()->doRadar();
}

bool RadarWindowController::eventFilter(QObject* watched, QEvent* event) {
  // Resizes (and zooming) come in a stream while the user drags; one download once they settle.
  if (viewController() && watched == viewController()->radarView() && event->type() == QEvent::Resize &&
      isWindowVisible())
    viewController()->viewDidResize();
  return CXWindowController::eventFilter(watched, event);
}
