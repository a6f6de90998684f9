#pragma once
// The radar window of a site, titled "Radar - <site>"; archived with its view ("viewController").
// It downloads when it is shown, and once a resize (or a zoom) has settled.

#include "CXSiteWindowController.h"
#include "RadarViewController.h"

class RadarWindowController : public CXSiteViewWindowController<RadarViewController> {
  Q_OBJECT
 public:
  RadarWindowController();
  ~RadarWindowController() override;

  void showWindow(QObject* sender = nullptr) override;
  CX_ARCHIVED_AS("RadarWindowController")

 protected:
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};
