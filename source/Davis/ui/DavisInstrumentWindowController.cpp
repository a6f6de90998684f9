#include "DavisInstrumentWindowController.h"

#include <QMainWindow>

#include "DavisInstrumentViewController.h"

DavisInstrumentWindowController::DavisInstrumentWindowController() = default;

DavisInstrumentWindowController::~DavisInstrumentWindowController() {
  // The panel's view belongs to the panel, not to the background it sits on.
  if (viewController_ && viewController_->view()) viewController_->view()->setParent(nullptr);
  viewController_.reset();
}

void DavisInstrumentWindowController::makePanel(WeatherAgent* agent) {
  viewController_ = std::make_unique<DavisInstrumentViewController>();
  viewController_->initWithAgent(agent);
}

void DavisInstrumentWindowController::decodePanel(KeyedUnarchiver& coder, const QString& key) {
  viewController_ = coder.decodeOwnedObject<DavisInstrumentViewController>(key);
  if (!viewController_) {
    viewController_ = std::make_unique<DavisInstrumentViewController>();
    viewController_->initWithAgent(nullptr);
  }
  CXWindowController::initWithAgent(viewController_->agent());
}

const Archivable* DavisInstrumentWindowController::archivedPanel() const { return viewController_.get(); }

QWidget* DavisInstrumentWindowController::panelView() const { return viewController_ ? viewController_->view() : nullptr; }

QWidget* DavisInstrumentWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->setObjectName(QStringLiteral("DavisInstrumentWindow"));
  return window;
}

void DavisInstrumentWindowController::windowDidLoad() {
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window || !viewController_) return;
  followSiteName();
  CXImageView* background = installBackground(*window);

  // The panel keeps its size and sits centred on the background.
  placePanelInFixedWindow(*window, *background, *viewController_->view(), kMargin);
  viewController_->setExtraSensorsView();
  // The extra sensors' part has its height now: the saved size goes over what it made.
  restoreSavedSize(*window);
}
