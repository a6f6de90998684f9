/*
 * Gives the rules window its title word and its size.
 */
#include "CXRulesWindowController.h"

CXRulesWindowController::CXRulesWindowController() : CXSiteViewWindowController(tr("Rules"), QSize(520, 360)) {}
