#pragma once
// The data custodian's window: "Custodian - <site>", holding the custodian's view. Archived with
// the site ("viewController"); closing the window cancels a running fetch.

#include <memory>

#include "CXWindowController.h"
#include "DataCustodianViewController.h"

class DataCustodianWindowController : public CXWindowController {
  Q_OBJECT
 public:
  DataCustodianWindowController();
  ~DataCustodianWindowController() override;

  QString archiveClassName() const override { return QStringLiteral("DataCustodianWindowController"); }
  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  DataCustodianViewController* viewController() const { return viewController_.get(); }
  static QString windowTitleForDocumentDisplayName(const QString& displayName);

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void updateTitle();
  void windowWillClose();

  std::unique_ptr<DataCustodianViewController> viewController_;
};
