#include "PlotWindowController.h"

#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include "ui/CXDocument.h"

namespace {
// A resize counts as ended when no further resize came for this long.
constexpr int kLiveResizeSettleMilliseconds = 250;
}  // namespace

PlotWindowController::PlotWindowController() : viewController_(std::make_unique<PlotViewController>()) {
  connect(this, &CXWindowController::windowDidClose, this, &PlotWindowController::windowWillClose);
}

PlotWindowController::~PlotWindowController() {
  if (viewController_ && viewController_->dataClusterViewController()) viewController_->dataClusterViewController()->cancel();
}

void PlotWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = std::make_unique<PlotViewController>();
  viewController_->initWithAgent(agent);
}

void PlotWindowController::initWithAgent(WeatherAgent* agent, const QString& title) {
  initWithAgent(agent, title, {}, std::nullopt, std::nullopt);
}

void PlotWindowController::initWithAgent(WeatherAgent* agent, const QString& title, const QStringList& tables,
                                         const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) {
  CXWindowController::initWithAgent(agent, title);
  windowTitle_ = title;
  viewController_ = std::make_unique<PlotViewController>();
  viewController_->initWithAgent(agent, tables, from, to);
}

void PlotWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
  coder.encodeString(QStringLiteral("windowTitle"), windowTitle_);
}

void PlotWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  if (auto decoded = coder.decodeOwnedObject<PlotViewController>(QStringLiteral("viewController")))
    viewController_ = std::move(decoded);
  else
    viewController_ = std::make_unique<PlotViewController>();
  windowTitle_ = coder.decodeString(QStringLiteral("windowTitle"));
  setAgent(viewController_->agent());
}

QString PlotWindowController::windowTitleForDocumentDisplayName(const QString& displayName) const {
  return QStringLiteral("%1 - %2").arg(windowTitle_, displayName);
}

QWidget* PlotWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->resize(900, 620);
  return window;
}

void PlotWindowController::windowDidLoad() {
  auto* window = static_cast<QMainWindow*>(this->window());
  // Making the view starts the graph's first read.
  window->setCentralWidget(viewController_->view());
  updateTitle();
  resizeSettle_ = new QTimer(this);
  resizeSettle_->setSingleShot(true);
  resizeSettle_->setInterval(kLiveResizeSettleMilliseconds);
  connect(resizeSettle_, &QTimer::timeout, this, &PlotWindowController::windowDidEndLiveResize);
  if (CXDocument* site = document())
    connect(site, &CXDocument::fileNameChanged, this, &PlotWindowController::updateTitle, Qt::UniqueConnection);
}

bool PlotWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && resizeSettle_ && watched == window()) resizeSettle_->start();
  return CXWindowController::eventFilter(watched, event);
}

void PlotWindowController::updateTitle() {
  const CXDocument* site = document();
  setWindowTitleText(windowTitleForDocumentDisplayName(site ? site->displayName() : CXDocument::tr("Untitled")));
}

void PlotWindowController::windowWillClose() {
  if (viewController_ && viewController_->dataClusterViewController()) viewController_->dataClusterViewController()->cancel();
}
