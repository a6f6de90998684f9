/*
 * Gives the property list the window's document, through which its context menu reaches other
 * windows.
 */
#include "WeatherPropertiesWindowController.h"

#include "ui/CXDocument.h"

WeatherPropertiesWindowController::WeatherPropertiesWindowController()
    : CXSiteViewWindowController(tr("Properties"), QSize(860, 520)) {}

void WeatherPropertiesWindowController::viewWillLoad() { viewController()->setDocument(document()); }
