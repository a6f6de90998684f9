#include "DataCustodianWindowController.h"

DataCustodianWindowController::DataCustodianWindowController()
    : CXSiteViewWindowController(tr("Custodian"), QSize(1000, 560)) {
  connect(this, &CXWindowController::windowDidClose, this, &DataCustodianWindowController::windowWillClose);
}

DataCustodianWindowController::~DataCustodianWindowController() {
  if (viewController()) viewController()->cancel();
}

void DataCustodianWindowController::windowWillClose() {
  if (viewController() && viewController()->dataClusterViewController())
    viewController()->dataClusterViewController()->cancel();
}
