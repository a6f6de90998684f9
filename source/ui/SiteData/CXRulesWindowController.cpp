#include "CXRulesWindowController.h"

#include <QMainWindow>

namespace {
const ArchivableRegistration<CXRulesWindowController> kRegistration(QStringLiteral("CXRulesWindowController"));
}  // namespace

CXRulesWindowController::CXRulesWindowController() : CXSiteWindowController(tr("Rules")) {}
CXRulesWindowController::~CXRulesWindowController() = default;

void CXRulesWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = std::make_unique<CXRulesViewController>();
  viewController_->initWithAgent(agent);
}

void CXRulesWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void CXRulesWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  viewController_ = coder.decodeOwnedObject<CXRulesViewController>(QStringLiteral("viewController"));
  if (!viewController_) {
    viewController_ = std::make_unique<CXRulesViewController>();
    viewController_->initWithAgent(nullptr);
  }
  setAgent(viewController_->agent());
}

QWidget* CXRulesWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->setCentralWidget(viewController_->view());
  window->resize(520, 360);
  return window;
}

void CXRulesWindowController::windowDidLoad() { followSiteName(); }

