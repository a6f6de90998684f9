#include "CXRulesWindowController.h"

namespace {
const ArchivableRegistration<CXRulesWindowController> kRegistration(QStringLiteral("CXRulesWindowController"));
}  // namespace

CXRulesWindowController::CXRulesWindowController() : CXSiteViewWindowController(tr("Rules"), QSize(520, 360)) {}
