#include "WeatherNotesWindowController.h"

namespace {
const ArchivableRegistration<WeatherNotesWindowController> kRegistration(QStringLiteral("WeatherNotesWindowController"));
}  // namespace

WeatherNotesWindowController::WeatherNotesWindowController() : CXSiteViewWindowController(tr("Notes"), QSize(640, 420)) {}
