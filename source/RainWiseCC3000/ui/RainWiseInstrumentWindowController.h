#pragma once
// The instrument window of a RainWise site: the instrument panel (RainWiseInstrumentViewController)
// centred on the instrument background (CXImageView), which is the window's content and whose
// context menu switches the picture. Titled "Instruments - <site name>".
//
// Archive: the base's keys, then "backgroundView" and "viewController". A window decoded without
// a panel gets a panel without an agent; one without a background gets the default picture.
//
// Each logger has its own window class (and panel class) by name; they behave alike.

#include <QPointer>
#include <memory>

#include "CXImageView.h"
#include "CXWindowController.h"
#include "RainWiseInstrumentViewController.h"

class RainWiseInstrumentWindowController : public CXWindowController {
  Q_OBJECT

 public:
  RainWiseInstrumentWindowController();
  ~RainWiseInstrumentWindowController() override;

  // A panel bound to `agent` on the default background.
  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  RainWiseInstrumentViewController* viewController() const { return viewController_.get(); }
  void setViewController(std::unique_ptr<RainWiseInstrumentViewController> controller);
  CXImageView* backgroundView() const { return backgroundView_; }

  // "Instruments - %@" with the site's name.
  static QString windowTitleForDocumentDisplayName(const QString& displayName);
  QString windowTitle() const override;
  void showWindow(QObject* sender = nullptr) override;

 protected:
  // A new, empty panel of the logger's own class.
  virtual std::unique_ptr<RainWiseInstrumentViewController> makeViewController() const = 0;
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setBackgroundView(CXImageView* background);
  void centrePanel();
  void refreshTitle();

  std::unique_ptr<RainWiseInstrumentViewController> viewController_;
  // Owned here until the window takes it as its content.
  QPointer<CXImageView> backgroundView_;
};
