#include "CXInstrumentWindowController.h"

#include <QEvent>
#include <QMainWindow>

#include "CXDocument.h"
#include "QVView.h"

namespace {
// Room around the panel in a new window, so the picture shows as a frame.
constexpr int kWindowMargin = 24;
}  // namespace

CXInstrumentWindowController::CXInstrumentWindowController() = default;

CXInstrumentWindowController::~CXInstrumentWindowController() {
  if (backgroundView_) backgroundView_->removeEventFilter(this);
  if (viewController_ && viewController_->isViewLoaded()) viewController_->view()->setParent(nullptr);
  viewController_.reset();
}

void CXInstrumentWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  viewController_ = makeViewController();
  viewController_->initWithAgent(agent);
  ownedBackground_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackground_.get();
}

void CXInstrumentWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("backgroundView"), backgroundView_.data());
  coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
}

void CXInstrumentWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  std::unique_ptr<CXInstrumentViewController> decoded =
      coder.decodeOwnedObject<CXInstrumentViewController>(QStringLiteral("viewController"));
  // Another family's panel would bind none of this window's gauges.
  if (decoded && decoded->archiveClassName() != viewControllerClassName()) decoded.reset();
  if (!decoded) {
    decoded = makeViewController();
    decoded->initWithAgent(nullptr);
  }
  viewController_ = std::move(decoded);
  setAgent(viewController_->agent());

  ownedBackground_ = coder.decodeOwnedObject<CXImageView>(QStringLiteral("backgroundView"));
  if (!ownedBackground_) ownedBackground_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackground_.get();
}

QString CXInstrumentWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
  return QStringLiteral("Instruments - %1").arg(displayName);
}

QRect CXInstrumentWindowController::centredFrame(const QSize& contentSize, const QSize& viewSize) {
  // Halves of odd differences round towards the left and top edge, the same on both sides.
  const int dx = (contentSize.width() - viewSize.width()) / 2;
  const int dy = (contentSize.height() - viewSize.height()) / 2;
  return QRect(QPoint(dx, dy), viewSize);
}

QWidget* CXInstrumentWindowController::makeWindow() {
  auto* window = static_cast<QMainWindow*>(CXWindowController::makeWindow());
  if (viewController_) {
    const QSize panel = viewController_->view()->size();
    window->resize(panel.width() + 2 * kWindowMargin, panel.height() + 2 * kWindowMargin);
  }
  return window;
}

void CXInstrumentWindowController::windowDidLoad() {
  CXWindowController::windowDidLoad();
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window) return;
  if (!viewController_) {
    viewController_ = makeViewController();
    viewController_->initWithAgent(agent());
  }
  if (!backgroundView_) {
    ownedBackground_ = std::make_unique<CXImageView>();
    backgroundView_ = ownedBackground_.get();
  }
  window->setCentralWidget(ownedBackground_.release());
  backgroundView_->installEventFilter(this);
  QVView* panel = viewController_->view();
  panel->setParent(backgroundView_);
  centreInstrumentView();
  panel->show();
  updateTitle();
  if (CXDocument* site = document())
    connect(site, &CXDocument::fileNameChanged, this, &CXInstrumentWindowController::updateTitle, Qt::UniqueConnection);
}

void CXInstrumentWindowController::centreInstrumentView() {
  if (!backgroundView_ || !viewController_ || !viewController_->isViewLoaded()) return;
  QVView* panel = viewController_->view();
  panel->setGeometry(centredFrame(backgroundView_->size(), panel->size()));
}

void CXInstrumentWindowController::updateTitle() {
  const CXDocument* site = document();
  setWindowTitleText(windowTitleForDocumentDisplayName(site ? site->displayName() : CXDocument::tr("Untitled")));
}

bool CXInstrumentWindowController::eventFilter(QObject* watched, QEvent* event) {
  // The panel stays in the middle as the window is resized.
  if (watched == backgroundView_.data() && event->type() == QEvent::Resize) centreInstrumentView();
  return CXWindowController::eventFilter(watched, event);
}
