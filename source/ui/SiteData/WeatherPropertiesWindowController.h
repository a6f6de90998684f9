#pragma once
// The properties window: "Properties - <site>", holding the site's property list. Archived with
// the site ("viewController").

#include "CXSiteWindowController.h"
#include "WeatherPropertiesViewController.h"

class WeatherPropertiesWindowController : public CXSiteViewWindowController<WeatherPropertiesViewController> {
  Q_OBJECT
 public:
  WeatherPropertiesWindowController();

  CX_ARCHIVED_AS("WeatherPropertiesWindowController")
  void printDocument() { viewController()->printDocument(); }

 protected:
  void viewWillLoad() override;
};
