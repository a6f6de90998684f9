#include "CXInstrumentWindowController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QBoxLayout>

#include "CXNamedDocument.h"
#include "QVView.h"

namespace {
// Room around the panel in a new window, so the picture shows as a frame.
constexpr int kWindowMargin = 24;
// No window is made smaller than this on a tiny screen.
constexpr int kSmallestWindowSide = 160;

// A window whose panel grows with it shows the panel as its content while the window is at least
// the panel's size; made smaller (by the user, or fitted into a smaller screen), it puts the
// panel in a scroll area, and takes it out again once the window is large enough.
class ScrollWhenSmaller : public QObject {
 public:
  ScrollWhenSmaller(QMainWindow& window, QWidget& content) : QObject(&window), content_(&content) {
    setObjectName(QStringLiteral("scrollWhenSmaller"));
    window.installEventFilter(this);
  }
  void setNatural(const QSize& natural) { natural_ = natural; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Asked of the parent each time: while the window is being destroyed it is no main window.
    if (watched == parent() && event->type() == QEvent::Resize && content_)
      if (auto* window = qobject_cast<QMainWindow*>(parent())) follow(*window, static_cast<QResizeEvent*>(event)->size());
    return QObject::eventFilter(watched, event);
  }

 private:
  void follow(QMainWindow& window, const QSize& size) {
    auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
    const bool smaller = size.width() < natural_.width() || size.height() < natural_.height();
    if (smaller && !scroll && window.centralWidget() == content_) {
      scroll = new QScrollArea;
      scroll->setObjectName(QStringLiteral("instrumentScrollArea"));
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setAlignment(Qt::AlignCenter);
      scroll->setWidgetResizable(true);
      window.takeCentralWidget();
      content_->setMinimumSize(natural_);
      scroll->setWidget(content_);
      window.setCentralWidget(scroll);
    } else if (!smaller && scroll && scroll->widget() == content_) {
      scroll->takeWidget();
      content_->setMinimumSize(0, 0);
      window.setCentralWidget(content_);
    }
  }

  QPointer<QWidget> content_;
  QSize natural_;
};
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
  fitWindowToContent(window, background, contentSize, true);
  restoreSavedSize(window);
}

void CXInstrumentWindowBase::restoreSavedSize(QMainWindow& window) {
  // A window saved at a size of the user's comes back at it where it can be resized (a window
  // that scrolls on this screen), within its bounds; the screen it opens on may still shrink it
  // (showWindow).
  if (const std::optional<QSize> saved = restoredSize(); saved && isResizable())
    window.resize(saved->expandedTo(window.minimumSize()).boundedTo(window.maximumSize()));
}

void CXInstrumentWindowBase::fitWindowToContent(QMainWindow& window, QWidget& content, const QSize& natural,
                                                bool fixed) {
  // What the window manager adds around the window, and at least a title bar's height: before
  // the window is first shown no frame is known.
  const QSize frame = (window.isVisible() ? window.frameGeometry().size() - window.geometry().size() : QSize())
                          .expandedTo(QSize(0, kTitleBarAllowance));
  const QRect area = availableArea(window);
  const QSize room = (area.size() - frame).expandedTo(QSize(kSmallestWindowSide, kSmallestWindowSide));
  auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());

  if (natural.width() <= room.width() && natural.height() <= room.height()) {
    if (scroll) {
      // The content fits again: it becomes the window's content view once more.
      scroll->takeWidget();
      window.setCentralWidget(&content);
    }
    if (fixed) {
      content.setFixedSize(natural);
    } else {
      content.setMinimumSize(0, 0);
    }
    // The window's own area stays where it is: moving it by its frame's corner would shift a
    // window without a frame yet by the frame's width at every opening.
    const QPoint place = window.geometry().topLeft();
    window.setMinimumSize(0, 0);
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (fixed) {
      window.adjustSize();
      window.setFixedSize(window.sizeHint());
      window.setGeometry(QRect(place, window.size()));
    } else {
      auto* follower = window.findChild<ScrollWhenSmaller*>(QStringLiteral("scrollWhenSmaller"), Qt::FindDirectChildrenOnly);
      if (!follower) follower = new ScrollWhenSmaller(window, content);
      follower->setNatural(natural);
      window.setMinimumSize(kSmallestWindowSide, kSmallestWindowSide);
      window.resize(natural);
    }
    return;
  }

  if (!scroll) {
    scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("instrumentScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignCenter);
    window.takeCentralWidget();
    scroll->setWidget(&content);
    window.setCentralWidget(scroll);
  }
  // A resizable panel grows with the window once the window is larger than it.
  scroll->setWidgetResizable(!fixed);
  if (fixed)
    content.setFixedSize(natural);
  else
    content.setMinimumSize(natural);
  const int bar = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const QSize whole = natural + QSize(bar, bar);
  const QSize size = whole.boundedTo(room);
  window.setMinimumSize(kSmallestWindowSide, kSmallestWindowSide);
  window.setMaximumSize(fixed ? whole : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  QRect place(window.pos(), size);
  // Kept inside the area, so that no edge of the window is out of reach.
  if (place.right() > area.right()) place.moveRight(area.right());
  if (place.bottom() + frame.height() > area.bottom()) place.moveBottom(area.bottom() - frame.height());
  if (place.left() < area.left()) place.moveLeft(area.left());
  if (place.top() < area.top() + frame.height()) place.moveTop(area.top() + frame.height());
  window.resize(size);
  if (window.isVisible()) window.move(place.topLeft());
}

void CXInstrumentWindowBase::panelHeightChanged(QWidget& panel, int delta) {
  QWidget* window = panel.window();
  auto* main = qobject_cast<QMainWindow*>(window);
  QWidget* content = panel.parentWidget();
  if (!main || !content || content == window) return;
  const QSize natural(content->width(), content->height() + delta);
  if (!qobject_cast<QScrollArea*>(main->centralWidget())) {
    // The top edge stays; the window grows or shrinks at its bottom.
    QRect frame = window->geometry();
    frame.setHeight(frame.height() + delta);
    const QSize room = availableArea(*window).size() - QSize(0, kTitleBarAllowance);
    if (frame.height() <= room.height()) {
      content->setFixedSize(natural);
      window->setFixedSize(frame.size());
      window->setGeometry(frame);
      window->update();
      return;
    }
  }
  fitWindowToContent(*main, *content, natural, true);
  window->update();
}

QToolButton* CXInstrumentWindowBase::addDisclosureButton(QWidget& panel, QBoxLayout& layout, const QString& text) {
  auto* button = new QToolButton(&panel);
  button->setObjectName(QStringLiteral("disclosureButton"));
  button->setCheckable(true);
  button->setChecked(true);
  button->setText(text);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setArrowType(Qt::DownArrow);
  layout.addWidget(button, 0, Qt::AlignLeft);
  return button;
}

void CXInstrumentWindowBase::foldPart(QToolButton& button, QWidget& part, QWidget* panel, int height) {
  const bool show = button.isChecked();
  button.setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
  if (show == part.isVisibleTo(panel)) return;
  part.setVisible(show);
  if (panel && panel->layout()) panel->layout()->activate();
  // The top edge stays; the window grows or shrinks at its bottom, as far as the screen allows.
  if (panel) panelHeightChanged(*panel, show ? height : -height);
}

void CXInstrumentWindowBase::openFolded(QToolButton& button, bool unfolded) {
  button.setChecked(unfolded);
  if (!unfolded) {
    button.setChecked(true);
    button.click();
  }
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
  if (CXNamedDocument* site = namedDocument())
    connect(site, &CXNamedDocument::fileNameChanged, this, &CXInstrumentWindowBase::updateTitle, Qt::UniqueConnection);
}

void CXInstrumentWindowBase::updateTitle() {
  const CXNamedDocument* site = namedDocument();
  setWindowTitleText(windowTitleForDocumentDisplayName(site ? site->displayName() : CXNamedDocument::tr("Untitled")));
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

void CXInstrumentWindowBase::fitResizableWindow(QMainWindow& window, QWidget* panel) {
  // The window was made as large as the panel with the family's margins.
  if (!panel || !backgroundView_) return;
  fitWindowToContent(window, *backgroundView_, window.size().expandedTo(panel->size()), false);
  // A window saved at another size than its panel's comes back as it was saved, scrolling where
  // it is smaller.
  restoreSavedSize(window);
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
  fitResizableWindow(*window, panel);
  followSiteName();
}
