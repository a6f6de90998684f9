#include "RainWiseInstrumentWindowController.h"

#include <QEvent>
#include <QMainWindow>

#include "CXDocument.h"
#include "CXImageView.h"

namespace {

// Room around the panel in a new window, in points.
constexpr int kMargin = 20;

}  // namespace

RainWiseInstrumentWindowController::RainWiseInstrumentWindowController() = default;

RainWiseInstrumentWindowController::~RainWiseInstrumentWindowController() {
  if (viewController_) {
    if (QWidget* panel = viewController_->view()) {
      panel->removeEventFilter(this);
      panel->setParent(nullptr);
    }
    viewController_.reset();
  }
  if (backgroundView_) {
    backgroundView_->removeEventFilter(this);
    // The window deletes its content; a background it never took goes here.
    if (!backgroundView_->parent()) delete backgroundView_.data();
  }
}

void RainWiseInstrumentWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  std::unique_ptr<RainWiseInstrumentViewController> panel = makeViewController();
  panel->initWithAgent(agent);
  setViewController(std::move(panel));
  setBackgroundView(new CXImageView);
}

void RainWiseInstrumentWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("backgroundView"), backgroundView_.data());
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void RainWiseInstrumentWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  std::unique_ptr<RainWiseInstrumentViewController> panel =
      coder.decodeOwnedObject<RainWiseInstrumentViewController>(QStringLiteral("viewController"));
  if (!panel) {
    panel = makeViewController();
    panel->initWithAgent(nullptr);
  }
  if (!agent()) setAgent(panel->agent());
  setViewController(std::move(panel));
  std::unique_ptr<CXImageView> background = coder.decodeOwnedObject<CXImageView>(QStringLiteral("backgroundView"));
  setBackgroundView(background ? background.release() : new CXImageView);
}

void RainWiseInstrumentWindowController::setViewController(std::unique_ptr<RainWiseInstrumentViewController> controller) {
  viewController_ = std::move(controller);
}

void RainWiseInstrumentWindowController::setBackgroundView(CXImageView* background) {
  if (backgroundView_ && !backgroundView_->parent()) delete backgroundView_.data();
  backgroundView_ = background;
}

QString RainWiseInstrumentWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
  return QStringLiteral("Instruments - %1").arg(displayName);
}

QString RainWiseInstrumentWindowController::windowTitle() const {
  if (document()) return windowTitleForDocumentDisplayName(document()->displayName());
  return CXWindowController::windowTitle();
}

void RainWiseInstrumentWindowController::refreshTitle() {
  if (document()) setWindowTitleText(windowTitleForDocumentDisplayName(document()->displayName()));
}

void RainWiseInstrumentWindowController::showWindow(QObject* sender) {
  // The site may have been saved under a new name since the window was made.
  refreshTitle();
  CXWindowController::showWindow(sender);
}

QWidget* RainWiseInstrumentWindowController::makeWindow() {
  auto* window = new QMainWindow;
  QSize size(480, 320);
  if (viewController_) size = viewController_->view()->size() + QSize(2 * kMargin, 2 * kMargin);
  window->resize(size);
  return window;
}

void RainWiseInstrumentWindowController::windowDidLoad() {
  CXWindowController::windowDidLoad();
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window) return;
  if (!backgroundView_) backgroundView_ = new CXImageView;
  window->setCentralWidget(backgroundView_);
  backgroundView_->installEventFilter(this);
  if (viewController_) {
    QWidget* panel = viewController_->view();
    panel->setParent(backgroundView_);
    centrePanel();
    panel->show();
  }
  refreshTitle();
  if (document())
    connect(document(), &CXDocument::fileNameChanged, this, &RainWiseInstrumentWindowController::refreshTitle,
            Qt::UniqueConnection);
}

void RainWiseInstrumentWindowController::centrePanel() {
  if (!viewController_ || !backgroundView_) return;
  QWidget* panel = viewController_->view();
  // The panel keeps its own size; it moves by half the difference of the two sizes.
  const QSize room = backgroundView_->size();
  panel->move((room.width() - panel->width()) / 2, (room.height() - panel->height()) / 2);
}

bool RainWiseInstrumentWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == backgroundView_.data() && event->type() == QEvent::Resize) centrePanel();
  return CXWindowController::eventFilter(watched, event);
}
