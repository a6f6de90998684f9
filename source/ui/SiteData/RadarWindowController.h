#pragma once
// The radar window of a site, titled "Radar - <site>". Archive after the base's keys:
// "viewController" (the radar view; a fresh one when the archive has none).

#include <memory>

#include "CXSiteWindowController.h"
#include "RadarViewController.h"

class RadarWindowController : public CXSiteWindowController {
  Q_OBJECT
 public:
  RadarWindowController();
  ~RadarWindowController() override;

  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;

  RadarViewController* viewController() const { return viewController_.get(); }
  void showWindow(QObject* sender = nullptr) override;

  QString archiveClassName() const override { return QStringLiteral("RadarWindowController"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeViewController(WeatherAgent* agent);

  std::unique_ptr<RadarViewController> viewController_;
};
