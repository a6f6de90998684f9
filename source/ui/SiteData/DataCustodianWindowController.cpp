#include "DataCustodianWindowController.h"

#include <QMainWindow>

#include "CXDocument.h"

namespace {
const ArchivableRegistration<DataCustodianWindowController> kRegistration(QStringLiteral("DataCustodianWindowController"));
}

DataCustodianWindowController::DataCustodianWindowController()
    : viewController_(std::make_unique<DataCustodianViewController>()) {
  connect(this, &CXWindowController::windowDidClose, this, &DataCustodianWindowController::windowWillClose);
}

DataCustodianWindowController::~DataCustodianWindowController() {
  if (viewController_) viewController_->cancel();
}

void DataCustodianWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = std::make_unique<DataCustodianViewController>();
  viewController_->initWithAgent(agent);
}

void DataCustodianWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void DataCustodianWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  if (auto decoded = coder.decodeOwnedObject<DataCustodianViewController>(QStringLiteral("viewController")))
    viewController_ = std::move(decoded);
  else
    viewController_ = std::make_unique<DataCustodianViewController>();
  setAgent(viewController_->agent());
}

QString DataCustodianWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
  return QStringLiteral("Custodian - %1").arg(displayName);
}

QWidget* DataCustodianWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->resize(1000, 560);
  return window;
}

void DataCustodianWindowController::windowDidLoad() {
  auto* window = static_cast<QMainWindow*>(this->window());
  // The view takes the whole window; a custodian with chosen properties starts its fetch here.
  QWidget* view = viewController_->view();
  window->setCentralWidget(view);
  updateTitle();
  if (CXDocument* site = document())
    connect(site, &CXDocument::fileNameChanged, this, &DataCustodianWindowController::updateTitle, Qt::UniqueConnection);
}

void DataCustodianWindowController::updateTitle() {
  const CXDocument* site = document();
  setWindowTitleText(windowTitleForDocumentDisplayName(site ? site->displayName() : CXDocument::tr("Untitled")));
}

void DataCustodianWindowController::windowWillClose() {
  if (viewController_ && viewController_->dataClusterViewController())
    viewController_->dataClusterViewController()->cancel();
}
