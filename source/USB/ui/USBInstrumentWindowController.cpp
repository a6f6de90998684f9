#include "USBInstrumentWindowController.h"

#include <QLayout>
#include <QMainWindow>

#include "USBInstrumentViewController.h"

USBInstrumentWindowController::USBInstrumentWindowController() = default;

USBInstrumentWindowController::~USBInstrumentWindowController() {
  // The panel belongs to its view controller, not to the background it sits on.
  if (viewController_ && viewController_->view()) viewController_->view()->setParent(nullptr);
  viewController_.reset();
}

void USBInstrumentWindowController::makePanel(WeatherAgent* agent) {
  viewController_ = newViewController();
  viewController_->initWithAgent(agent);
}

void USBInstrumentWindowController::decodePanel(KeyedUnarchiver& coder, const QString&) {
  viewController_ = decodeViewController(coder);
  if (!viewController_) {
    viewController_ = newViewController();
    viewController_->initWithAgent(nullptr);
  }
  CXWindowController::initWithAgent(viewController_->agent());
}

const Archivable* USBInstrumentWindowController::archivedPanel() const { return viewController_.get(); }

QWidget* USBInstrumentWindowController::panelView() const { return viewController_ ? viewController_->view() : nullptr; }

QWidget* USBInstrumentWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->setObjectName(windowName());
  return window;
}

void USBInstrumentWindowController::windowDidLoad() {
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window || !viewController_) return;
  followSiteName();
  CXImageView* background = installBackground(*window);

  // The panel keeps its size and sits centred on the background.
  QWidget* panel = viewController_->view();
  if (panel->layout()) panel->layout()->activate();
  panel->resize(panel->sizeHint().expandedTo(panel->minimumSize()));
  placePanelInFixedWindow(*window, *background, *panel, kMargin);
}
