#include "DavisInstrumentWindowController.h"

#include <QMainWindow>

#include "CXDocument.h"
#include "CXImageView.h"
#include "DavisInstrumentViewController.h"

namespace {
const ArchivableRegistration<DavisInstrumentWindowController> kRegistration(
    QStringLiteral("DavisInstrumentWindowController"));
}

DavisInstrumentWindowController::DavisInstrumentWindowController() = default;

DavisInstrumentWindowController::~DavisInstrumentWindowController() {
  // The panel's view belongs to the panel, not to the background it sits on.
  if (viewController_ && viewController_->view()) viewController_->view()->setParent(nullptr);
  viewController_.reset();
}

void DavisInstrumentWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = std::make_unique<DavisInstrumentViewController>();
  viewController_->initWithAgent(agent);
  ownedBackgroundView_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackgroundView_.get();
}

void DavisInstrumentWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("backgroundView"), backgroundView_.data());
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void DavisInstrumentWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  viewController_ = coder.decodeOwnedObject<DavisInstrumentViewController>(QStringLiteral("viewController"));
  if (!viewController_) {
    viewController_ = std::make_unique<DavisInstrumentViewController>();
    viewController_->initWithAgent(nullptr);
  }
  CXWindowController::initWithAgent(viewController_->agent());
  ownedBackgroundView_ = coder.decodeOwnedObject<CXImageView>(QStringLiteral("backgroundView"));
  if (!ownedBackgroundView_) ownedBackgroundView_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackgroundView_.get();
}

QString DavisInstrumentWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
  return tr("Instruments - %1").arg(displayName);
}

CXImageView* DavisInstrumentWindowController::backgroundView() const { return backgroundView_; }

QWidget* DavisInstrumentWindowController::makeWindow() {
  auto* window = new QMainWindow;
  window->setObjectName(QStringLiteral("DavisInstrumentWindow"));
  return window;
}

void DavisInstrumentWindowController::windowDidLoad() {
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window || !viewController_) return;
  updateTitle();
  if (document()) connect(document(), &CXDocument::fileNameChanged, this, &DavisInstrumentWindowController::updateTitle);

  if (!backgroundView_) {
    ownedBackgroundView_ = std::make_unique<CXImageView>();
    backgroundView_ = ownedBackgroundView_.get();
  }
  CXImageView* background = ownedBackgroundView_ ? ownedBackgroundView_.release() : backgroundView_.data();
  window->setCentralWidget(background);

  // The panel keeps its size and sits centred on the background.
  QWidget* panel = viewController_->view();
  const QSize panelSize = panel->size();
  const QSize contentSize = panelSize + QSize(2 * kMargin, 2 * kMargin);
  background->setFixedSize(contentSize);
  panel->setParent(background);
  const QSize room = contentSize - panelSize;
  panel->move(room.width() / 2, room.height() / 2);
  panel->show();

  // The window is as large as its content; only its place is restored from the site.
  const QPoint place = window->pos();
  window->adjustSize();
  window->setFixedSize(window->sizeHint());
  window->move(place);
  viewController_->setExtraSensorsView();
}

void DavisInstrumentWindowController::updateTitle() {
  setWindowTitleText(windowTitleForDocumentDisplayName(document() ? document()->displayName() : tr("Untitled")));
}
