#pragma once
// The data custodian's window: "Custodian - <site>", holding the custodian's view. Archived with
// the site ("viewController"); closing the window cancels a running fetch.

#include "CXSiteWindowController.h"
#include "DataCustodianViewController.h"

class DataCustodianWindowController : public CXSiteViewWindowController<DataCustodianViewController> {
  Q_OBJECT
 public:
  DataCustodianWindowController();
  ~DataCustodianWindowController() override;

  CX_ARCHIVED_AS("DataCustodianWindowController")

 protected:
  void viewWillLoad() override;

 private:
  void windowWillClose();
};
