#include "OSWMR100InstrumentWindowController.h"

#include <QMainWindow>

OSWMR100InstrumentWindowController::OSWMR100InstrumentWindowController() = default;
OSWMR100InstrumentWindowController::~OSWMR100InstrumentWindowController() = default;

OSWMR100InstrumentViewController* OSWMR100InstrumentWindowController::viewController() const {
  return static_cast<OSWMR100InstrumentViewController*>(baseViewController());
}

std::unique_ptr<USBInstrumentViewController> OSWMR100InstrumentWindowController::newViewController() const {
  return std::make_unique<OSWMR100InstrumentViewController>();
}

std::unique_ptr<USBInstrumentViewController> OSWMR100InstrumentWindowController::decodeViewController(
    KeyedUnarchiver& coder) const {
  return coder.decodeOwnedObject<OSWMR100InstrumentViewController>(QStringLiteral("viewController"));
}

void OSWMR100InstrumentWindowController::windowDidLoad() {
  USBInstrumentWindowController::windowDidLoad();
  if (viewController()) viewController()->setExtraSensorsView();
  // The extra sensors' part has its height now: the saved size goes over what it made.
  if (auto* main = qobject_cast<QMainWindow*>(window())) restoreSavedSize(*main);
}
