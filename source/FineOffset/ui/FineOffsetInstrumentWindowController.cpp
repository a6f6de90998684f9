#include "FineOffsetInstrumentWindowController.h"

FineOffsetInstrumentWindowController::FineOffsetInstrumentWindowController() = default;
FineOffsetInstrumentWindowController::~FineOffsetInstrumentWindowController() = default;

FineOffsetInstrumentViewController* FineOffsetInstrumentWindowController::viewController() const {
  return static_cast<FineOffsetInstrumentViewController*>(baseViewController());
}

std::unique_ptr<USBInstrumentViewController> FineOffsetInstrumentWindowController::newViewController() const {
  return std::make_unique<FineOffsetInstrumentViewController>();
}

std::unique_ptr<USBInstrumentViewController> FineOffsetInstrumentWindowController::decodeViewController(
    KeyedUnarchiver& coder) const {
  return coder.decodeOwnedObject<FineOffsetInstrumentViewController>(QStringLiteral("viewController"));
}
