#pragma once
// The rules window of a site, titled "Rules - <site>"; archived with its view ("viewController").

#include "CXRulesViewController.h"
#include "CXSiteWindowController.h"

class CXRulesWindowController : public CXSiteViewWindowController<CXRulesViewController> {
  Q_OBJECT
 public:
  CXRulesWindowController();

  CX_ARCHIVED_AS("CXRulesWindowController")
};
