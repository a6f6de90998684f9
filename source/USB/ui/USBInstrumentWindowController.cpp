#include "USBInstrumentWindowController.h"

#include <QMainWindow>

#include "CXDocument.h"
#include "CXImageView.h"
#include "USBInstrumentViewController.h"

USBInstrumentWindowController::USBInstrumentWindowController() = default;

USBInstrumentWindowController::~USBInstrumentWindowController() {
  // The panel belongs to its view controller, not to the background it sits on.
  if (viewController_ && viewController_->view()) viewController_->view()->setParent(nullptr);
  viewController_.reset();
}

void USBInstrumentWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = newViewController();
  viewController_->initWithAgent(agent);
  ownedBackgroundView_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackgroundView_.get();
}

void USBInstrumentWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("backgroundView"), backgroundView_.data());
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void USBInstrumentWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  viewController_ = decodeViewController(coder);
  if (!viewController_) {
    viewController_ = newViewController();
    viewController_->initWithAgent(nullptr);
  }
  CXWindowController::initWithAgent(viewController_->agent());
  ownedBackgroundView_ = coder.decodeOwnedObject<CXImageView>(QStringLiteral("backgroundView"));
  if (!ownedBackgroundView_) ownedBackgroundView_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackgroundView_.get();
}

QString USBInstrumentWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
  return tr("Instruments - %1").arg(displayName);
}

QWidget* USBInstrumentWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->setObjectName(windowName());
  return window;
}

void USBInstrumentWindowController::windowDidLoad() {
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window || !viewController_) return;
  updateTitle();
  if (document()) connect(document(), &CXDocument::fileNameChanged, this, &USBInstrumentWindowController::updateTitle);

  if (!backgroundView_) {
    ownedBackgroundView_ = std::make_unique<CXImageView>();
    backgroundView_ = ownedBackgroundView_.get();
  }
  CXImageView* background = ownedBackgroundView_ ? ownedBackgroundView_.release() : backgroundView_.data();
  window->setCentralWidget(background);

  // The panel keeps its size and sits centred on the background.
  QWidget* panel = viewController_->view();
  if (panel->layout()) panel->layout()->activate();
  const QSize panelSize = panel->sizeHint().expandedTo(panel->minimumSize());
  panel->resize(panelSize);
  const QSize contentSize = panelSize + QSize(2 * kMargin, 2 * kMargin);
  background->setFixedSize(contentSize);
  panel->setParent(background);
  panel->move((contentSize.width() - panelSize.width()) / 2, (contentSize.height() - panelSize.height()) / 2);
  panel->show();

  const QPoint place = window->pos();
  window->adjustSize();
  window->setFixedSize(window->sizeHint());
  window->move(place);
}

void USBInstrumentWindowController::updateTitle() {
  setWindowTitleText(windowTitleForDocumentDisplayName(document() ? document()->displayName() : tr("Untitled")));
}
