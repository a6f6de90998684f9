#pragma once
// The notes window of a site, titled "Notes - <site>"; archived with its view ("viewController").

#include "CXSiteWindowController.h"
#include "WeatherNotesViewController.h"

class WeatherNotesWindowController : public CXSiteViewWindowController<WeatherNotesViewController> {
  Q_OBJECT
 public:
  WeatherNotesWindowController();

  void printDocument() { viewController()->printDocument(); }
  CX_ARCHIVED_AS("WeatherNotesWindowController")
};
