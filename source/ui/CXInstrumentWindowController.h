#pragma once
// The base of a driver's instrument window: the background picture (a CXImageView) as the
// window's content view with the family's instrument panel centred on it. The window is titled
// "Instruments - <site name>".
//
// Archive, after the base's keys: "backgroundView" (the picture's view), "viewController" (the
// panel's controller with its agent). A window decoded without them gets a fresh background and a
// fresh panel without an agent.

#include <QPointer>
#include <QRect>
#include <QSize>
#include <memory>

#include "CXImageView.h"
#include "CXInstrumentViewController.h"
#include "CXWindowController.h"

class CXInstrumentWindowController : public CXWindowController {
  Q_OBJECT
 public:
  CXInstrumentWindowController();
  ~CXInstrumentWindowController() override;

  // Makes the family's panel for the agent and a fresh background.
  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  CXImageView* backgroundView() const { return backgroundView_; }
  CXInstrumentViewController* viewController() const { return viewController_.get(); }

  static QString windowTitleForDocumentDisplayName(const QString& displayName);
  // The panel's frame in a content view: its own bounds shifted by half the difference of the two
  // sizes, so it sits in the middle (and overhangs equally on both sides of a smaller one).
  static QRect centredFrame(const QSize& contentSize, const QSize& viewSize);

 protected:
  // A new, empty panel controller of the family.
  virtual std::unique_ptr<CXInstrumentViewController> makeViewController() const = 0;
  // The panel controller class the window's archive may hold.
  virtual QString viewControllerClassName() const = 0;

  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void centreInstrumentView();
  void updateTitle();

  std::unique_ptr<CXInstrumentViewController> viewController_;
  // Held here until the window takes it as its content view.
  std::unique_ptr<CXImageView> ownedBackground_;
  QPointer<CXImageView> backgroundView_;
};
