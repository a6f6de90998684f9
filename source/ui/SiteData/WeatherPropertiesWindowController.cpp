#include "WeatherPropertiesWindowController.h"

#include "ui/CXDocument.h"

namespace {
const ArchivableRegistration<WeatherPropertiesWindowController> kRegistration(
    QStringLiteral("WeatherPropertiesWindowController"));
}

WeatherPropertiesWindowController::WeatherPropertiesWindowController()
    : CXSiteViewWindowController(tr("Properties"), QSize(860, 520)) {}

void WeatherPropertiesWindowController::viewWillLoad() { viewController()->setDocument(document()); }
