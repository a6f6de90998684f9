#include "WeatherPropertiesWindowController.h"

#include <QMainWindow>

#include "CXDocument.h"

namespace {
const ArchivableRegistration<WeatherPropertiesWindowController> kRegistration(
    QStringLiteral("WeatherPropertiesWindowController"));
}

WeatherPropertiesWindowController::WeatherPropertiesWindowController()
    : viewController_(std::make_unique<WeatherPropertiesViewController>()) {}

WeatherPropertiesWindowController::~WeatherPropertiesWindowController() = default;

void WeatherPropertiesWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = std::make_unique<WeatherPropertiesViewController>();
  viewController_->initWithAgent(agent);
}

void WeatherPropertiesWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void WeatherPropertiesWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  if (auto decoded = coder.decodeOwnedObject<WeatherPropertiesViewController>(QStringLiteral("viewController")))
    viewController_ = std::move(decoded);
  else
    viewController_ = std::make_unique<WeatherPropertiesViewController>();
  setAgent(viewController_->agent());
}

QString WeatherPropertiesWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
  return QStringLiteral("Properties - %1").arg(displayName);
}

QWidget* WeatherPropertiesWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->resize(860, 520);
  return window;
}

void WeatherPropertiesWindowController::windowDidLoad() {
  auto* window = static_cast<QMainWindow*>(this->window());
  viewController_->setDocument(document());
  window->setCentralWidget(viewController_->view());
  updateTitle();
  if (CXDocument* site = document())
    connect(site, &CXDocument::fileNameChanged, this, &WeatherPropertiesWindowController::updateTitle,
            Qt::UniqueConnection);
}

void WeatherPropertiesWindowController::updateTitle() {
  const CXDocument* site = document();
  setWindowTitleText(windowTitleForDocumentDisplayName(site ? site->displayName() : CXDocument::tr("Untitled")));
}
