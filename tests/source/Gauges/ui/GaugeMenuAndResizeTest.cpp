// The gauge's context menu and its way to the document's windows, right clicks on transparent
// corners, and the aspect-keeping resize with the superview.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>

#include "CXProperty.h"
#include "GaugeTestSupport.h"
#include "Gauges/ui/CXRoundGaugeView.h"
#include "Widgets/ui/CXDocumentWindows.h"

namespace {

// Stands in for a graph or custodian window and records what the registry passes on: the keys
// added and, for graph windows, how often one was shown.
struct FakeWindow {
  explicit FakeWindow(QString t) : title(std::move(t)) {}
  QString title;
  QStringList added;
  int shown = 0;
};

// Constructing one makes it the current registry and destroying it leaves none, so a test holds
// one at a time and the next starts clean. It keeps bare pointers to its graph windows and does
// not own them.
struct FakeRegistry : CXDocumentWindows {
  FakeRegistry() { CXDocumentWindows::setCurrent(this); }
  ~FakeRegistry() override { CXDocumentWindows::setCurrent(nullptr); }
  QStringList graphWindowTitles() const override {
    QStringList titles;
    for (const FakeWindow* window : graphs) titles << window->title;
    return titles;
  }
  void showGraphWindow(const QString& title, const QList<CXProperty*>& properties, const std::optional<QDateTime>& from,
                       const std::optional<QDateTime>& to) override {
    // The expectations below run inside the call, so each graph request from a gauge is checked
    // for an empty title and no time range.
    graphRequests << properties;
    EXPECT_TRUE(title.isEmpty());
    EXPECT_FALSE(from || to);
  }
  void addPropertiesToGraphWindow(int index, const QStringList& keys) override {
    // The index counts all graph windows, untitled ones included, in the order of
    // graphWindowTitles().
    graphs.at(index)->added << keys;
    ++graphs.at(index)->shown;
  }
  void showDataCustodianWindow(QObject*) override {
    ++custodianShown;
    // With createsCustodian off, the pointer keeps its earlier value, so a test that wants no
    // custodian has to clear it as well.
    if (createsCustodian) custodian = &custodianWindow;
  }
  void addPropertiesToDataCustodian(const QStringList& keys) override {
    // Keys that arrive while there is no custodian are dropped, so the window has to be shown
    // before they are added.
    if (custodian) custodian->added << keys;
  }
  QList<FakeWindow*> graphs;
  QList<QList<CXProperty*>> graphRequests;
  int custodianShown = 0;
  bool createsCustodian = true;
  FakeWindow custodianWindow{QStringLiteral("Custodian")};
  FakeWindow* custodian = nullptr;
};

QStringList texts(const QMenu& menu) {
  QStringList result;
  for (const QAction* action : menu.actions()) result << action->text();
  return result;
}

// The property is declared before the gauge, so it exists when the gauge is bound to it and
// outlives it.
struct BoundDial {
  BoundDial() : speed(CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind"))) {
    gauge.resize(256, 256);
    gauge.setInstantMovement(true);
    gauge.setProperty(speed.get());
  }
  std::unique_ptr<CXProperty> speed;
  CXRoundGaugeView gauge;
};

TEST(GaugeMenu, WithoutGraphWindowsOffersCustodianAndGraph) {
  BoundDial dial;
  // No registry is current yet, and the menu still has to offer both entries. The returned menu
  // lives until the end of this statement, long enough for its texts to be copied.
  EXPECT_EQ(texts(*dial.gauge.menuForEvent()), QStringList({"Add To Custodian", "Show Graph"}));
  FakeRegistry registry;
  registry.graphs = {};
  const std::unique_ptr<QMenu> menu = dial.gauge.menuForEvent();
  EXPECT_EQ(menu->title(), QStringLiteral("Contextual Menu"));
  EXPECT_EQ(texts(*menu), QStringList({"Add To Custodian", "Show Graph"}));
}

TEST(GaugeMenu, GraphSubmenuListsTitledWindowsInReverseOrderAndAddsToTheChosenOne) {
  BoundDial dial;
  FakeRegistry registry;
  // The untitled window sits between the others, so a position in the submenu and an index in the
  // registry do not agree.
  FakeWindow a(QStringLiteral("A")), untitled{QString()}, b(QStringLiteral("B"));
  registry.graphs = {&a, &untitled, &b};
  const std::unique_ptr<QMenu> menu = dial.gauge.menuForEvent();
  ASSERT_EQ(texts(*menu), QStringList({"Add To Custodian", "Show Graph", "Add To Graph"}));
  QMenu* submenu = menu->actions().at(2)->menu();
  ASSERT_NE(submenu, nullptr);
  EXPECT_EQ(submenu->objectName(), QStringLiteral("Add To Graph Menu"));
  EXPECT_EQ(menu->actions().at(2)->text(), QStringLiteral("Add To Graph"));
  EXPECT_EQ(texts(*submenu), QStringList({"B", "A"}));
  // Entry 1 of the submenu is A, which is window 0 of the registry. Passing on the submenu's
  // position would reach the untitled window instead.
  submenu->actions().at(1)->trigger();
  EXPECT_EQ(a.added, QStringList({"windSpeed"}));
  EXPECT_EQ(a.shown, 1);
  EXPECT_TRUE(b.added.isEmpty());
  // A title that no longer matches does nothing.
  dial.gauge.addToGraph(QStringLiteral("Gone"));
  // One key in all, the one from the click above.
  EXPECT_EQ(a.added.size() + b.added.size(), 1);
}

TEST(GaugeMenu, ShowGraphAndCustodianReachTheDocument) {
  BoundDial dial;
  FakeRegistry registry;
  const std::unique_ptr<QMenu> menu = dial.gauge.menuForEvent();
  menu->actions().at(1)->trigger();
  ASSERT_EQ(registry.graphRequests.size(), 1);
  EXPECT_EQ(registry.graphRequests.front(), QList<CXProperty*>({dial.speed.get()}));
  menu->actions().at(0)->trigger();
  EXPECT_EQ(registry.custodianShown, 1);
  // The key arrives only if the custodian was shown first, since the fake has no window to take it
  // before that.
  EXPECT_EQ(registry.custodianWindow.added, QStringList({"windSpeed"}));
  registry.createsCustodian = false;
  registry.custodian = nullptr;
  dial.gauge.addToDataCustodian();  // no custodian: the key goes to nobody
  EXPECT_EQ(registry.custodianShown, 2);
}

struct ClickRecorder : QWidget {
  // Accepting the event ends its way up, and the count tells how many clicks the gauge let
  // through.
  void contextMenuEvent(QContextMenuEvent* event) override {
    ++clicks;
    event->accept();
  }
  int clicks = 0;
};

TEST(GaugeMenu, RightClicksOnTransparentCornersReachTheSuperview) {
  ClickRecorder superview;
  superview.resize(300, 300);
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind"));
  auto* gauge = new CXRoundGaugeView(&superview);
  gauge->setGeometry(0, 0, 256, 256);
  superview.show();

  // sendEvent delivers before it returns, and Qt hands a context menu event that a widget ignores
  // on to its parent, so the count can be read right after each click.
  auto rightClick = [&](QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, gauge->mapToGlobal(at));
    QApplication::sendEvent(gauge, &event);
  };
  rightClick(QPoint(128, 128));  // not bound yet: nothing drawn
  EXPECT_EQ(superview.clicks, 1);
  gauge->setProperty(speed.get());
  // The point is about 177 pixels from the centre of a dial with a radius of at most 128, so it is
  // in a transparent corner.
  rightClick(QPoint(3, 3));
  EXPECT_EQ(superview.clicks, 2);
  rightClick(QPoint(128, 128));
  EXPECT_EQ(superview.clicks, 2);
  // The click has already returned while the menu is still open, so the menu must not block its
  // caller. It is closed at the end so that no popup outlives the test.
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(qobject_cast<QMenu*>(popup)->title(), QStringLiteral("Contextual Menu"));
  popup->close();
}

TEST(GaugeResize, KeepsAspectAndCentreFromTheFirstResize) {
  struct Case {
    QSize to;
    QRect expected;
  };
  // The size follows the smaller of the two ratios and the centre keeps its relative place. For
  // 800x300 the ratios are 2 and 1, so the side stays 200 and the centre goes from (200, 150) to
  // (400, 150), giving x 300 and y 50. For 200x300 the ratio is 0.5, giving a side of 100 around
  // (100, 150).
  for (const Case& c : {Case{QSize(800, 300), QRect(300, 50, 200, 200)}, Case{QSize(800, 600), QRect(200, 100, 400, 400)},
                        Case{QSize(200, 300), QRect(50, 100, 100, 100)}}) {
    QWidget superview;
    superview.resize(400, 300);
    auto* gauge = new CXRoundGaugeView(&superview);
    gauge->setGeometry(100, 50, 200, 200);
    superview.resize(c.to);
    // The superview is not shown, and Qt holds back resize events for hidden widgets, so the old
    // size is passed by hand.
    gauge->resizeWithOldSuperviewSize(QSize(400, 300));
    EXPECT_EQ(gauge->geometry(), c.expected) << c.to.width() << "x" << c.to.height();
  }
}

TEST(GaugeResize, FollowsAShownSuperviewAndIgnoresASizeOfNothing) {
  QWidget superview;
  superview.resize(400, 300);
  auto* gauge = new CXRoundGaugeView(&superview);
  superview.show();
  gauge->setGeometry(100, 50, 200, 200);
  // An old size of zero would put a zero under the ratios, so the geometry has to stay as it is.
  gauge->resizeWithOldSuperviewSize(QSize(0, 0));  // first layout: nothing to measure from
  EXPECT_EQ(gauge->geometry(), QRect(100, 50, 200, 200));
  superview.resize(800, 300);
  // This time nothing calls the gauge directly: the superview's own resize has to reach it.
  QApplication::processEvents();
  EXPECT_EQ(gauge->geometry(), QRect(300, 50, 200, 200));
  superview.resize(400, 300);
  QApplication::processEvents();
  // Going back to the first size restores the first geometry exactly, without rounding left over
  // from the trip.
  EXPECT_EQ(gauge->geometry(), QRect(100, 50, 200, 200));
}

}  // namespace
