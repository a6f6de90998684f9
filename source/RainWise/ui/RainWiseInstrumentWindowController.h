#pragma once
// The instrument window of a RainWise site: the instrument panel (RainWiseInstrumentViewController)
// centred on the instrument background (CXImageView), which is the window's content and whose
// context menu switches the picture. Titled "Instruments - <site name>".
//
// Archive: the base's keys, then "backgroundView" and "viewController". A window decoded without
// a panel gets a panel without an agent; one without a background gets the default picture.
//
// Each logger has its own window class (and panel class) by name; they behave alike.

#include <memory>

#include "RainWiseInstrumentViewController.h"
#include "Widgets/ui/CXInstrumentWindowController.h"

class RainWiseInstrumentWindowController : public CXInstrumentWindowBase {
  Q_OBJECT

 public:
  RainWiseInstrumentWindowController();
  ~RainWiseInstrumentWindowController() override;

  RainWiseInstrumentViewController* viewController() const { return viewController_.get(); }
  void setViewController(std::unique_ptr<RainWiseInstrumentViewController> controller);
  QString windowTitle() const override;
  void showWindow(QObject* sender = nullptr) override;

 protected:
  // A new, empty panel of the logger's own class.
  virtual std::unique_ptr<RainWiseInstrumentViewController> makeViewController() const = 0;
  void makePanel(WeatherAgent* agent) override;
  void decodePanel(KeyedUnarchiver& coder, const QString& key) override;
  const Archivable* archivedPanel() const override { return viewController_.get(); }
  QWidget* panelView() const override;
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void refreshTitle();

  std::unique_ptr<RainWiseInstrumentViewController> viewController_;
};
