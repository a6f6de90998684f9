#include "RadarWindowController.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

namespace {
const ArchivableRegistration<RadarWindowController> kRegistration(QStringLiteral("RadarWindowController"));
}  // namespace

RadarWindowController::RadarWindowController() : CXSiteWindowController(tr("Radar")) {}

RadarWindowController::~RadarWindowController() {
  if (viewController_ && viewController_->radarView()) viewController_->radarView()->removeEventFilter(this);
}

void RadarWindowController::makeViewController(WeatherAgent* agent) {
  viewController_ = std::make_unique<RadarViewController>();
  viewController_->initWithAgent(agent);
}

void RadarWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  makeViewController(agent);
}

void RadarWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void RadarWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  viewController_ = coder.decodeOwnedObject<RadarViewController>(QStringLiteral("viewController"));
  if (!viewController_) makeViewController(nullptr);
  setAgent(viewController_->agent());
}

QWidget* RadarWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->setCentralWidget(viewController_->view());
  window->resize(420, 360);
  return window;
}

void RadarWindowController::windowDidLoad() {
  followSiteName();
  viewController_->setShowingTest([this] { return isWindowVisible(); });
  viewController_->radarView()->installEventFilter(this);
  QTimer::singleShot(0, viewController_.get(), &RadarViewController::doRadar);
}

void RadarWindowController::showWindow(QObject* sender) {
  CXWindowController::showWindow(sender);
  viewController_->doRadar();
}

bool RadarWindowController::eventFilter(QObject* watched, QEvent* event) {
  // Resizes (and zooming) come in a stream while the user drags; one download once they settle.
  if (viewController_ && watched == viewController_->radarView() && event->type() == QEvent::Resize &&
      isWindowVisible())
    viewController_->viewDidResize();
  return CXWindowController::eventFilter(watched, event);
}
