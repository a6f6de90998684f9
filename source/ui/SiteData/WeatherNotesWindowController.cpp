#include "WeatherNotesWindowController.h"

#include <QMainWindow>

namespace {
const ArchivableRegistration<WeatherNotesWindowController> kRegistration(QStringLiteral("WeatherNotesWindowController"));
}  // namespace

WeatherNotesWindowController::WeatherNotesWindowController() : CXSiteWindowController(tr("Notes")) {}
WeatherNotesWindowController::~WeatherNotesWindowController() = default;

void WeatherNotesWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = std::make_unique<WeatherNotesViewController>();
  viewController_->initWithAgent(agent);
}

void WeatherNotesWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void WeatherNotesWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  viewController_ = coder.decodeOwnedObject<WeatherNotesViewController>(QStringLiteral("viewController"));
  if (!viewController_) {
    viewController_ = std::make_unique<WeatherNotesViewController>();
    viewController_->initWithAgent(nullptr);
  }
  setAgent(viewController_->agent());
}

QWidget* WeatherNotesWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->setCentralWidget(viewController_->view());
  window->resize(640, 420);
  return window;
}

void WeatherNotesWindowController::windowDidLoad() { followSiteName(); }

void WeatherNotesWindowController::printDocument() { viewController_->printDocument(); }
