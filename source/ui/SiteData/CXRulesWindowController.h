#pragma once
// The rules window of a site, titled "Rules - <site>". Archive after the base's keys:
// "viewController" (the rules view; a fresh one when the archive has none).

#include <memory>

#include "CXRulesViewController.h"
#include "CXSiteWindowController.h"

class CXRulesWindowController : public CXSiteWindowController {
  Q_OBJECT
 public:
  CXRulesWindowController();
  ~CXRulesWindowController() override;

  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;

  CXRulesViewController* viewController() const { return viewController_.get(); }

  QString archiveClassName() const override { return QStringLiteral("CXRulesWindowController"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<CXRulesViewController> viewController_;
};
