#pragma once
// The ULTIMETER's instrument window: its panel (PeetBrosInstrumentViewController) centred on the
// background picture.

#include "Widgets/ui/CXInstrumentWindowController.h"

class PeetBrosInstrumentViewController;

class PeetBrosInstrumentWindowController : public CXInstrumentWindowController {
  Q_OBJECT
 public:
  CX_ARCHIVED_AS("PeetBrosInstrumentWindowController")
  PeetBrosInstrumentViewController* instrumentViewController() const;

 protected:
  std::unique_ptr<CXInstrumentViewController> makeViewController() const override;
  QString viewControllerClassName() const override { return QStringLiteral("PeetBrosInstrumentViewController"); }
};
