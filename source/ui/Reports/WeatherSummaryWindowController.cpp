#include "WeatherSummaryWindowController.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ReportPrintPanel.h"

WeatherSummaryWindowController::WeatherSummaryWindowController()
    : CXSiteWindowController(tr("Summary")), viewController_(std::make_unique<WeatherSummaryViewController>()) {}

WeatherSummaryWindowController::~WeatherSummaryWindowController() = default;

void WeatherSummaryWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = std::make_unique<WeatherSummaryViewController>();
  viewController_->initWithAgent(agent);
}

void WeatherSummaryWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void WeatherSummaryWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  if (auto decoded = coder.decodeOwnedObject<WeatherSummaryViewController>(QStringLiteral("viewController")))
    viewController_ = std::move(decoded);
  else
    viewController_ = std::make_unique<WeatherSummaryViewController>();
  setAgent(viewController_->agent());
}

QWidget* WeatherSummaryWindowController::makeWindow() {
  auto* window = new QMainWindow;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(viewController_->view(), 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* print = new QPushButton(tr("Print..."));
  connect(print, &QPushButton::clicked, this, &WeatherSummaryWindowController::printButtonAction);
  row->addWidget(print);
  layout->addLayout(row);
  window->setCentralWidget(content);
  window->resize(560, 480);
  return window;
}

void WeatherSummaryWindowController::windowDidLoad() { followSiteName(); }

bool WeatherSummaryWindowController::printButtonAction() {
  QPrinter printer(QPrinter::HighResolution);
  if (!ReportPrintPanel::run(printer, window())) return false;
  ReportPrintPanel::print(printer, [this](QPrinter& p) { printDocument(p); });
  return true;
}

void WeatherSummaryWindowController::printDocument(QPrinter& printer) const { viewController_->printDocument(printer); }

bool WeatherSummaryWindowController::printToPdf(const QString& path) const {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  return ReportPrintPanel::print(printer, [this](QPrinter& p) { printDocument(p); });
}
