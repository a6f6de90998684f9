#pragma once
// What the instrument windows of the USB stations share: the driver's instrument panel centred on
// the instrument background, titled "Instruments - <site>". The background is as large as the
// panel plus a margin on each side, and the window as large as its background; only the window's
// place is restored from the site.
//
// Archive (inside the site's "Windows"): the base's keys, then "backgroundView" and
// "viewController"; a missing one decodes as a new one.

#include <memory>

#include "Widgets/ui/CXInstrumentWindowController.h"

class USBInstrumentViewController;

class USBInstrumentWindowController : public CXInstrumentWindowBase {
  Q_OBJECT

 public:
  // Background around the panel, on each side.
  static constexpr int kMargin = 16;

  USBInstrumentWindowController();
  ~USBInstrumentWindowController() override;

  USBInstrumentViewController* baseViewController() const { return viewController_.get(); }

 protected:
  // A new panel of the driver's class, not yet given its agent.
  virtual std::unique_ptr<USBInstrumentViewController> newViewController() const = 0;
  // The panel archived under "viewController", when it is of the driver's class.
  virtual std::unique_ptr<USBInstrumentViewController> decodeViewController(KeyedUnarchiver& coder) const = 0;
  // The window's object name (the window interface file's name).
  virtual QString windowName() const = 0;
  void makePanel(WeatherAgent* agent) override;
  void decodePanel(KeyedUnarchiver& coder, const QString& key) override;
  const Archivable* archivedPanel() const override;
  QWidget* panelView() const override;
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<USBInstrumentViewController> viewController_;
};
