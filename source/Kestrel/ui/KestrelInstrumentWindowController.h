#pragma once
// The Kestrel 4000's instrument window: its panel (KestrelInstrumentViewController) centred on
// the background picture.

#include "Widgets/ui/CXInstrumentWindowController.h"

class KestrelInstrumentViewController;

class KestrelInstrumentWindowController : public CXInstrumentWindowController {
  Q_OBJECT
 public:
  CX_ARCHIVED_AS("KestrelInstrumentWindowController")
  KestrelInstrumentViewController* instrumentViewController() const;

 protected:
  std::unique_ptr<CXInstrumentViewController> makeViewController() const override;
  QString viewControllerClassName() const override { return QStringLiteral("KestrelInstrumentViewController"); }
};
