#pragma once
// The Davis instrument window of a site: the instrument panel centred on the instrument
// background, titled "Instruments - <site>". The window has the panel's size (plus a margin);
// folding the extra sensors shortens it and keeps its top edge.
//
// Archive (inside the site's "Windows"): the base's keys, then "backgroundView" and
// "viewController". A missing one decodes as a new one.

#include <QPointer>
#include <memory>

#include "CXWindowController.h"

class CXImageView;
class DavisInstrumentViewController;

class DavisInstrumentWindowController : public CXWindowController {
  Q_OBJECT

 public:
  // Background around the panel, on each side.
  static constexpr int kMargin = 16;

  DavisInstrumentWindowController();
  ~DavisInstrumentWindowController() override;

  QString archiveClassName() const override { return QStringLiteral("DavisInstrumentWindowController"); }
  // The site document makes the window with its agent.
  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // "Instruments - %@" of the document's display name.
  static QString windowTitleForDocumentDisplayName(const QString& displayName);

  CXImageView* backgroundView() const;
  DavisInstrumentViewController* viewController() const { return viewController_.get(); }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void updateTitle();

  // Owned here until the window takes it as its content.
  std::unique_ptr<CXImageView> ownedBackgroundView_;
  QPointer<CXImageView> backgroundView_;
  std::unique_ptr<DavisInstrumentViewController> viewController_;
};
