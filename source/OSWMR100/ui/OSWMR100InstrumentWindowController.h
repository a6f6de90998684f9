#pragma once
// The WMR100 instrument window of a site ("OSWMR100InstrumentWindow"). It opens with the
// extra-sensor panel as the site left it: shown for a new window, folded when the site folded it
// or was saved before the panel's state was kept.

#include "OSWMR100InstrumentViewController.h"
#include "USB/ui/USBInstrumentWindowController.h"

class OSWMR100InstrumentWindowController : public USBInstrumentWindowController {
  Q_OBJECT

 public:
  OSWMR100InstrumentWindowController();
  ~OSWMR100InstrumentWindowController() override;
  CX_ARCHIVED_AS("OSWMR100InstrumentWindowController")

  OSWMR100InstrumentViewController* viewController() const;

 protected:
  std::unique_ptr<USBInstrumentViewController> newViewController() const override;
  std::unique_ptr<USBInstrumentViewController> decodeViewController(KeyedUnarchiver& coder) const override;
  QString windowName() const override { return QStringLiteral("OSWMR100InstrumentWindow"); }
  void windowDidLoad() override;
};
