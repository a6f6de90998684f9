#include "WeatherNotesWindowController.h"

WeatherNotesWindowController::WeatherNotesWindowController() : CXSiteViewWindowController(tr("Notes"), QSize(640, 420)) {}
