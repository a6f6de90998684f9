#pragma once
// The instrument windows of all station families share CXInstrumentWindowBase: the background
// picture (a CXImageView) as the window's content view with the family's instrument panel centred
// on it, the window titled "Instruments - <site name>".
//
// Archive, after the base's keys: "backgroundView" (the picture's view), "viewController" (the
// panel's controller with its agent). A window decoded without them gets a fresh background and a
// fresh panel without an agent.
//
// Each family keeps its own panel class; the base reaches it through the hooks below.
// CXInstrumentWindowController is the base for the families whose panels are
// CXInstrumentViewControllers.

#include <QPointer>
#include <QRect>
#include <QSize>
#include <memory>

#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CXInstrumentViewController.h"
#include "Widgets/ui/CXWindowController.h"

class QBoxLayout;
class QMainWindow;
class QToolButton;

class CXInstrumentWindowBase : public CXWindowController {
  Q_OBJECT
 public:
  CXInstrumentWindowBase();
  ~CXInstrumentWindowBase() override;

  // Makes the family's panel for the agent and a fresh background.
  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  CXImageView* backgroundView() const { return backgroundView_; }

  static QString windowTitleForDocumentDisplayName(const QString& displayName);

  // Sizes `window` to show `content` (the background the panel sits on) whole: at `natural`
  // size when that fits the available area, else, with the content scrolling, as large as the area
  // allows. A fixed window can then be enlarged up to its natural size; the others grow freely
  // and keep the panel centred. The top-left corner stays where it is unless the window would
  // leave the area.
  static void fitWindowToContent(QMainWindow& window, QWidget& content, const QSize& natural, bool fixed);
  // The panel of a fixed window grew or shrank by `delta` pixels at its bottom (a fold): the
  // content follows and the window is fitted again, its top edge in place.
  static void panelHeightChanged(QWidget& panel, int delta);
  // A panel's fold of its extra part: the button (checkable, checked while the part shows, `text`
  // beside a downward arrow) added to `layout` at the left; its click folds the part.
  static QToolButton* addDisclosureButton(QWidget& panel, QBoxLayout& layout, const QString& text);
  // The button's click: `part` shows while the button is checked, and the window of `panel` grows
  // or shrinks by `height` at its bottom.
  static void foldPart(QToolButton& button, QWidget& part, QWidget* panel, int height);
  // A panel is built with its part showing; one that opens folded clicks its button, folding the
  // window with it.
  static void openFolded(QToolButton& button, bool unfolded);
  // The panel's frame in a content view: its own bounds shifted by half the difference of the two
  // sizes, so it sits in the middle (and overhangs equally on both sides of a smaller one).
  static QRect centredFrame(const QSize& contentSize, const QSize& viewSize);

 protected:
  // The family's panel: made and bound to `agent`.
  virtual void makePanel(WeatherAgent* agent) = 0;
  // The family's panel read from `key`, or a fresh one without an agent when the archive holds
  // none of the family's; the window takes the panel's agent.
  virtual void decodePanel(KeyedUnarchiver& coder, const QString& key) = 0;
  // What the archive holds under "viewController".
  virtual const Archivable* archivedPanel() const = 0;
  // The panel's view once it is loaded, else none.
  virtual QWidget* panelView() const = 0;

  // Makes the background the window's content view (a fresh one when there is none) and returns it.
  CXImageView* installBackground(QMainWindow& window);
  // For windows of a fixed size: the background as large as `panelSize` plus `margin` on each
  // side, the panel (resized to `panelSize` beforehand by the caller) centred and shown on it, and
  // the window as large as its content; only its place is restored from the site.
  void placePanelInFixedWindow(QMainWindow& window, CXImageView& background, QWidget& panel, int margin);
  // The size the window was saved at, given back where the window can be resized now.
  void restoreSavedSize(QMainWindow& window);
  // For resizable windows: the window as large as the panel with its margins, or what the
  // screen allows of that (see fitWindowToContent).
  void fitResizableWindow(QMainWindow& window, QWidget* panel);
  // Centres the panel on the background now and whenever the background is resized.
  void keepPanelCentred();
  void centrePanel();
  // Titles the window after the site and follows the site's renames.
  void followSiteName();

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateTitle();

  // Held here until the window takes it as its content view.
  std::unique_ptr<CXImageView> ownedBackground_;
  QPointer<CXImageView> backgroundView_;
};

class CXInstrumentWindowController : public CXInstrumentWindowBase {
  Q_OBJECT
 public:
  CXInstrumentWindowController();
  ~CXInstrumentWindowController() override;

  CXInstrumentViewController* viewController() const { return viewController_.get(); }

 protected:
  // A new, empty panel controller of the family.
  virtual std::unique_ptr<CXInstrumentViewController> makeViewController() const = 0;
  // The panel controller class the window's archive may hold.
  virtual QString viewControllerClassName() const = 0;

  void makePanel(WeatherAgent* agent) override;
  void decodePanel(KeyedUnarchiver& coder, const QString& key) override;
  const Archivable* archivedPanel() const override { return viewController_.get(); }
  QWidget* panelView() const override;

  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<CXInstrumentViewController> viewController_;
};
