/*
 * Builds and titles a window that holds one panel controller, which comes either from makePanel()
 * for a new window or from decodePanel() for an archived one. The panel has to be set before the
 * window is made, because makeWindow() takes its size from the panel and windowDidLoad() moves the
 * panel onto the background. From then on the title follows the document's name.
 */
#include "RainWiseInstrumentWindowController.h"

#include <QMainWindow>

#include "Widgets/ui/CXNamedDocument.h"

namespace {

// Room around the panel in a new window, in points.
constexpr int kMargin = 20;

}  // namespace

RainWiseInstrumentWindowController::RainWiseInstrumentWindowController() = default;

// Takes the panel out of its parent first, so that the controller deletes it and not the
// background. Its events also stop coming here before the base class is torn down.
RainWiseInstrumentWindowController::~RainWiseInstrumentWindowController() {
  if (viewController_) {
    if (QWidget* panel = viewController_->view()) {
      panel->removeEventFilter(this);
      panel->setParent(nullptr);
    }
    viewController_.reset();
  }
}

void RainWiseInstrumentWindowController::makePanel(WeatherAgent* agent) {
  std::unique_ptr<RainWiseInstrumentViewController> panel = makeViewController();
  panel->initWithAgent(agent);
  setViewController(std::move(panel));
}

void RainWiseInstrumentWindowController::decodePanel(KeyedUnarchiver& coder, const QString& key) {
  std::unique_ptr<RainWiseInstrumentViewController> panel = coder.decodeOwnedObject<RainWiseInstrumentViewController>(key);
  if (!panel) {
    panel = makeViewController();
    panel->initWithAgent(nullptr);
  }
  // The agent has to be read before the move below empties `panel`. An agent the window already
  // has takes precedence over the panel's.
  if (!agent()) setAgent(panel->agent());
  setViewController(std::move(panel));
}

void RainWiseInstrumentWindowController::setViewController(std::unique_ptr<RainWiseInstrumentViewController> controller) {
  viewController_ = std::move(controller);
}

QWidget* RainWiseInstrumentWindowController::panelView() const { return viewController_ ? viewController_->view() : nullptr; }

QString RainWiseInstrumentWindowController::windowTitle() const {
  if (namedDocument()) return windowTitleForDocumentDisplayName(namedDocument()->displayName());
  return CXWindowController::windowTitle();
}

void RainWiseInstrumentWindowController::refreshTitle() {
  if (namedDocument()) setWindowTitleText(windowTitleForDocumentDisplayName(namedDocument()->displayName()));
}

void RainWiseInstrumentWindowController::showWindow(QObject* sender) {
  // The site may have been saved under a new name since the window was made.
  refreshTitle();
  CXWindowController::showWindow(sender);
}

QWidget* RainWiseInstrumentWindowController::makeWindow() {
  auto* window = new QMainWindow;
  QSize size(480, 320);
  // A 600 by 400 panel gives a 640 by 440 window; 480 by 320 serves when there is no panel.
  if (viewController_) size = viewController_->view()->size() + QSize(2 * kMargin, 2 * kMargin);
  window->resize(size);
  return window;
}

void RainWiseInstrumentWindowController::windowDidLoad() {
  CXWindowController::windowDidLoad();
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window) return;
  CXImageView* background = installBackground(*window);
  QWidget* panel = viewController_ ? viewController_->view() : nullptr;
  // Changing a widget's parent hides it, hence the show() after centring.
  if (panel) panel->setParent(background);
  keepPanelCentred();
  if (panel) panel->show();
  fitResizableWindow(*window, panel);
  refreshTitle();
  // The unique connection keeps a repeated load from refreshing the title twice per rename.
  if (namedDocument())
    connect(namedDocument(), &CXNamedDocument::fileNameChanged, this, &RainWiseInstrumentWindowController::refreshTitle,
            Qt::UniqueConnection);
}
