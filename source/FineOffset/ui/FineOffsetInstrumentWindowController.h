#pragma once
// The Fine Offset instrument window of a site ("FineOffsetInstrumentWindow"), also the window of
// the five brands sold with the same console.

#include "FineOffsetInstrumentViewController.h"
#include "USB/ui/USBInstrumentWindowController.h"

class FineOffsetInstrumentWindowController : public USBInstrumentWindowController {
  Q_OBJECT

 public:
  FineOffsetInstrumentWindowController();
  ~FineOffsetInstrumentWindowController() override;
  CX_ARCHIVED_AS("FineOffsetInstrumentWindowController")

  FineOffsetInstrumentViewController* viewController() const;

 protected:
  std::unique_ptr<USBInstrumentViewController> newViewController() const override;
  std::unique_ptr<USBInstrumentViewController> decodeViewController(KeyedUnarchiver& coder) const override;
  QString windowName() const override { return QStringLiteral("FineOffsetInstrumentWindow"); }
};
