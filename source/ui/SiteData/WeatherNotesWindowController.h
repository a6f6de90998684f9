#pragma once
// The notes window of a site, titled "Notes - <site>". Archive after the base's keys:
// "viewController" (the notes view; a fresh one when the archive has none).

#include <memory>

#include "CXSiteWindowController.h"
#include "WeatherNotesViewController.h"

class WeatherNotesWindowController : public CXSiteWindowController {
  Q_OBJECT
 public:
  WeatherNotesWindowController();
  ~WeatherNotesWindowController() override;

  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;

  WeatherNotesViewController* viewController() const { return viewController_.get(); }
  void printDocument();

  QString archiveClassName() const override { return QStringLiteral("WeatherNotesWindowController"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<WeatherNotesViewController> viewController_;
};
