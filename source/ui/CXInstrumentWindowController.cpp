#include "CXInstrumentWindowController.h"

#include <QEvent>
#include <QMainWindow>

#include "CXDocument.h"
#include "QVView.h"

namespace {
// Room around the panel in a new window, so the picture shows as a frame.
constexpr int kWindowMargin = 24;
}  // namespace

// ---------------------------------------------------------------------------------------------
// The part every family shares

CXInstrumentWindowBase::CXInstrumentWindowBase() = default;

CXInstrumentWindowBase::~CXInstrumentWindowBase() {
  if (backgroundView_) backgroundView_->removeEventFilter(this);
}

void CXInstrumentWindowBase::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  makePanel(agent);
  ownedBackground_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackground_.get();
}

void CXInstrumentWindowBase::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("backgroundView"), backgroundView_.data());
  coder.encodeObject(QStringLiteral("viewController"), archivedPanel());
}

void CXInstrumentWindowBase::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  decodePanel(coder, QStringLiteral("viewController"));
  ownedBackground_ = coder.decodeOwnedObject<CXImageView>(QStringLiteral("backgroundView"));
  if (!ownedBackground_) ownedBackground_ = std::make_unique<CXImageView>();
  backgroundView_ = ownedBackground_.get();
}

QString CXInstrumentWindowBase::windowTitleForDocumentDisplayName(const QString& displayName) {
  return QStringLiteral("Instruments - %1").arg(displayName);
}

QRect CXInstrumentWindowBase::centredFrame(const QSize& contentSize, const QSize& viewSize) {
  // Halves of odd differences round towards the left and top edge, the same on both sides.
  const int dx = (contentSize.width() - viewSize.width()) / 2;
  const int dy = (contentSize.height() - viewSize.height()) / 2;
  return QRect(QPoint(dx, dy), viewSize);
}

CXImageView* CXInstrumentWindowBase::installBackground(QMainWindow& window) {
  if (!backgroundView_) {
    ownedBackground_ = std::make_unique<CXImageView>();
    backgroundView_ = ownedBackground_.get();
  }
  CXImageView* background = ownedBackground_ ? ownedBackground_.release() : backgroundView_.data();
  window.setCentralWidget(background);
  return background;
}

void CXInstrumentWindowBase::placePanelInFixedWindow(QMainWindow& window, CXImageView& background, QWidget& panel,
                                                     int margin) {
  const QSize panelSize = panel.size();
  const QSize contentSize = panelSize + QSize(2 * margin, 2 * margin);
  background.setFixedSize(contentSize);
  panel.setParent(&background);
  panel.move(centredFrame(contentSize, panelSize).topLeft());
  panel.show();

  const QPoint place = window.pos();
  window.adjustSize();
  window.setFixedSize(window.sizeHint());
  window.move(place);
}

void CXInstrumentWindowBase::keepPanelCentred() {
  if (backgroundView_) backgroundView_->installEventFilter(this);
  centrePanel();
}

void CXInstrumentWindowBase::centrePanel() {
  QWidget* panel = panelView();
  if (!backgroundView_ || !panel) return;
  panel->setGeometry(centredFrame(backgroundView_->size(), panel->size()));
}

void CXInstrumentWindowBase::followSiteName() {
  updateTitle();
  if (CXDocument* site = document())
    connect(site, &CXDocument::fileNameChanged, this, &CXInstrumentWindowBase::updateTitle, Qt::UniqueConnection);
}

void CXInstrumentWindowBase::updateTitle() {
  const CXDocument* site = document();
  setWindowTitleText(windowTitleForDocumentDisplayName(site ? site->displayName() : CXDocument::tr("Untitled")));
}

bool CXInstrumentWindowBase::eventFilter(QObject* watched, QEvent* event) {
  // The panel stays in the middle as the window is resized.
  if (watched == backgroundView_.data() && event->type() == QEvent::Resize) centrePanel();
  return CXWindowController::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Families with CXInstrumentViewController panels

CXInstrumentWindowController::CXInstrumentWindowController() = default;

CXInstrumentWindowController::~CXInstrumentWindowController() {
  if (viewController_ && viewController_->isViewLoaded()) viewController_->view()->setParent(nullptr);
  viewController_.reset();
}

void CXInstrumentWindowController::makePanel(WeatherAgent* agent) {
  viewController_ = makeViewController();
  viewController_->initWithAgent(agent);
}

void CXInstrumentWindowController::decodePanel(KeyedUnarchiver& coder, const QString& key) {
  std::unique_ptr<CXInstrumentViewController> decoded = coder.decodeOwnedObject<CXInstrumentViewController>(key);
  // Another family's panel would bind none of this window's gauges.
  if (decoded && decoded->archiveClassName() != viewControllerClassName()) decoded.reset();
  if (!decoded) {
    decoded = makeViewController();
    decoded->initWithAgent(nullptr);
  }
  viewController_ = std::move(decoded);
  setAgent(viewController_->agent());
}

QWidget* CXInstrumentWindowController::panelView() const {
  return viewController_ && viewController_->isViewLoaded() ? viewController_->view() : nullptr;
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
  if (!viewController_) makePanel(agent());
  CXImageView* background = installBackground(*window);
  QVView* panel = viewController_->view();
  panel->setParent(background);
  keepPanelCentred();
  panel->show();
  followSiteName();
}
