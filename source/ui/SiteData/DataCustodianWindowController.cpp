#include "DataCustodianWindowController.h"

#include <QPointer>

#include "ui/CXDocument.h"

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

void DataCustodianWindowController::viewWillLoad() {
  // The site's package as it is named when the export panel opens (a save may have moved it).
  viewController()->setSiteFile([self = QPointer(this)] {
    return self && self->document() ? self->document()->fileName() : QString();
  });
}
