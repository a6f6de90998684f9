#pragma once
// The Davis instrument window of a site: the instrument panel centred on the instrument
// background, titled "Instruments - <site>". The window has the panel's size (plus a margin);
// folding the extra sensors shortens it and keeps its top edge.
//
// Archive (inside the site's "Windows"): the base's keys, then "backgroundView" and
// "viewController". A missing one decodes as a new one.

#include <memory>

#include "Widgets/ui/CXInstrumentWindowController.h"

class DavisInstrumentViewController;

class DavisInstrumentWindowController : public CXInstrumentWindowBase {
  Q_OBJECT

 public:
  // Background around the panel, on each side.
  static constexpr int kMargin = 16;

  DavisInstrumentWindowController();
  ~DavisInstrumentWindowController() override;

  CX_ARCHIVED_AS("DavisInstrumentWindowController")
  DavisInstrumentViewController* viewController() const { return viewController_.get(); }

 protected:
  void makePanel(WeatherAgent* agent) override;
  void decodePanel(KeyedUnarchiver& coder, const QString& key) override;
  const Archivable* archivedPanel() const override;
  QWidget* panelView() const override;
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<DavisInstrumentViewController> viewController_;
};
