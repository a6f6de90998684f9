#pragma once
// Drives the site panel from inside its own modal loop, as a user at the panel does.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "ui/CXSitePanel.h"

namespace shell_test {

// Calls `drive` with the first site panel on the screen, from inside the panel's own loop. A
// panel still up when `drive` is done is cancelled, so that no test hangs on it.
inline void drivePanel(std::function<void(CXSitePanel&)> drive) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, drive] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* panel = qobject_cast<CXSitePanel*>(widget);
      if (!panel || !panel->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      QPointer<CXSitePanel> guarded(panel);
      drive(*panel);
      if (guarded && guarded->isVisible()) guarded->reject();
      return;
    }
  });
  timer->start();
}

}  // namespace shell_test
