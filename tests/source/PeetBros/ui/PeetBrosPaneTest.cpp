// The ULTIMETER's settings pane on a real agent: which connection view it shows for each
// connection type and port list, the settings it writes into the agent, and the pages its
// buttons open.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "PeetBros/PeetBrosAgent.h"
#include "PeetBros/ui/PeetBrosViewController.h"
#include "QVLog.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "ui/AgentViewControllerRegistry.h"
#include "ui/StationUITestSupport.h"

namespace {

using station_ui_test::AgentOnDisk;
using station_ui_test::OpenedPages;

// Drives the pane through its widgets and the agent through its setters, and checks that each side
// follows the other.
class PeetBrosPaneTest : public ::testing::Test {
 protected:
  void SetUp() override { QVLog::setLogStandardError(false); }

  // Names the connection view by comparing pointers, so that a failed check prints "serial" or
  // "ip" and not an address.
  QString shown(const PeetBrosViewController& pane) const {
    const QWidget* view = pane.shownConnectionView();
    if (!view) return QStringLiteral("none");
    if (view == pane.ipView()) return QStringLiteral("ip");
    if (view == pane.serialView()) return QStringLiteral("serial");
    if (view == pane.serialViewNoDriver()) return QStringLiteral("no driver");
    return QStringLiteral("other");
  }
  // The views inside the connection view: always exactly the one shown.
  static int connectionViewsInside(const PeetBrosViewController& pane) {
    int inside = 0;
    // A view counts as inside when the connection view is its direct parent, so the views not in
    // use must have been taken out and not merely hidden.
    for (const QWidget* view : {pane.ipView(), pane.serialView(), pane.serialViewNoDriver()})
      if (view->parentWidget() == pane.connectionView()) ++inside;
    return inside;
  }
  // Picks an item as a user would. setCurrentIndex() doesn't emit activated(), which Qt reserves
  // for user action, so it's emitted by hand.
  static void choose(QComboBox* menu, const QString& item) {
    const int index = menu->findText(item);
    // A failed ASSERT leaves this helper only; the calling test goes on with the menu unchanged.
    ASSERT_GE(index, 0) << item.toStdString();
    menu->setCurrentIndex(index);
    emit menu->activated(index);
  }

  // Must stay declared before `agent`, which is bound to the object it holds; members are
  // initialised in the order of declaration.
  AgentOnDisk<PeetBrosAgent> site;
  PeetBrosAgent& agent = *site.agent;
  // Handed to the panes with setPortNames(), so the results don't depend on the serial ports of
  // the machine.
  const QStringList ports{"ttyUSB0", "ttyUSB1", "Emulation Serial Port"};
};

TEST_F(PeetBrosPaneTest, TheConnectionViewFollowsTheConnectionTypeAndThePorts) {
  struct Case {
    const char* name;
    bool network;
    QStringList ports;
    QString storedPort;
    QString view;
    QString portAfter;
  };
  // A stored port that's in the list is kept. One that's gone is replaced by the first in the
  // list, ttyS9 becoming ttyUSB0, and the agent is changed too. With no ports at all, or with the
  // adapter in use, the stored name stays as it was.
  const Case cases[] = {
      {"adapter", true, ports, "ttyUSB1", "ip", "ttyUSB1"},
      {"serial, stored port listed", false, ports, "ttyUSB1", "serial", "ttyUSB1"},
      {"serial, stored port gone", false, ports, "ttyS9", "serial", "ttyUSB0"},
      {"serial, no ports", false, {}, "ttyS9", "no driver", "ttyS9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The agent is shared by the rows, so both settings are written anew for each, and before the
    // pane exists, which reads them in initWithAgent().
    agent.setConnectionType(c.network ? agent.ipConnectionName() : agent.serialConnectionName());
    agent.setPortName(c.storedPort);
    PeetBrosViewController pane;
    // The list has to be in place before initWithAgent(), which picks the view and the port from
    // it.
    pane.setPortNames(c.ports);
    pane.initWithAgent(&agent);
    EXPECT_EQ(shown(pane), c.view);
    EXPECT_EQ(connectionViewsInside(pane), 1);
    EXPECT_EQ(agent.portName(), c.portAfter);
    EXPECT_EQ(pane.connectionTypeBox()->currentText(), agent.connectionType());
  }
}

TEST_F(PeetBrosPaneTest, SwitchingToTheAdapterAndBackTakesThePortFromTheMenu) {
  agent.setConnectionType(agent.serialConnectionName());
  agent.setPortName(QStringLiteral("ttyUSB0"));
  PeetBrosViewController pane;
  pane.setPortNames(ports);
  pane.initWithAgent(&agent);
  ASSERT_EQ(shown(pane), QStringLiteral("serial"));

  // The first switch comes from the menu and must reach the agent; the way back below is made on
  // the agent and must reach the menu.
  choose(pane.connectionTypeBox(), agent.ipConnectionName());
  EXPECT_EQ(agent.connectionType(), agent.ipConnectionName());
  EXPECT_EQ(shown(pane), QStringLiteral("ip"));
  EXPECT_EQ(connectionViewsInside(pane), 1);

  // The menu shows another port while the adapter is in use; going back takes it.
  pane.serialPortBox()->setCurrentIndex(pane.serialPortBox()->findText(QStringLiteral("ttyUSB1")));
  agent.setConnectionType(agent.serialConnectionName());
  EXPECT_EQ(shown(pane), QStringLiteral("serial"));
  // The agent still held ttyUSB0 from the start, so this name can only have come from the menu.
  EXPECT_EQ(agent.portName(), QStringLiteral("ttyUSB1"));
  EXPECT_EQ(pane.connectionTypeBox()->currentText(), agent.serialConnectionName());

  choose(pane.serialPortBox(), QStringLiteral("Emulation Serial Port"));
  EXPECT_EQ(agent.portName(), QStringLiteral("Emulation Serial Port"));
}

TEST_F(PeetBrosPaneTest, StartingAndStoppingTheAgentLeavesTheConnectionViewAlone) {
  // The adapter is a closed local port: the agent runs and keeps failing to connect.
  agent.setConnectionType(agent.ipConnectionName());
  agent.setNetworkAddress(QStringLiteral("127.0.0.1:9"));
  PeetBrosViewController pane;
  pane.setPortNames(ports);
  pane.initWithAgent(&agent);
  ASSERT_EQ(shown(pane), QStringLiteral("ip"));
  // start() returns an error if there is one; an empty result means the agent has started, even
  // though no connection exists yet.
  ASSERT_FALSE(agent.start().has_value());
  ASSERT_TRUE(agent.isRunning());
  // The first connection has failed and the pane has been told.
  ASSERT_TRUE(testing_support::waitUntil([&] { return agent.failedTransactions() >= 1; }));
  // The counter can rise before the pane has handled the news, so the posted work is let through
  // before the view is checked.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(shown(pane), QStringLiteral("ip"));
  agent.stop();
  EXPECT_EQ(shown(pane), QStringLiteral("ip"));
  EXPECT_EQ(connectionViewsInside(pane), 1);
  // Neither the failed connection nor the stop may leave a sub-pane open over the settings.
  EXPECT_EQ(pane.shownSubPane(), nullptr);
}

TEST_F(PeetBrosPaneTest, ThePaneWritesTheAgentsSettingsAndFollowsThem) {
  agent.setConnectionType(agent.ipConnectionName());
  agent.setNetworkAddress(QStringLiteral("192.168.1.50:4001"));
  PeetBrosViewController pane;
  pane.setPortNames(ports);
  pane.initWithAgent(&agent);
  EXPECT_EQ(pane.networkAddressField()->text(), QStringLiteral("192.168.1.50:4001"));
  EXPECT_FALSE(pane.syncTimeCheckBox()->isChecked());
  EXPECT_FALSE(pane.rainInTenthsOfMillimeterCheckBox()->isChecked());

  // click() toggles the box and emits its signals as a mouse click would, so the agent is changed
  // through the pane's own handlers.
  pane.syncTimeCheckBox()->click();
  pane.rainInTenthsOfMillimeterCheckBox()->click();
  EXPECT_TRUE(agent.syncTime());
  EXPECT_TRUE(agent.rainInTenthsOfMillimeter());
  // The opposite direction: a change made on the agent clears the box without a click.
  agent.setRainInTenthsOfMillimeter(false);
  EXPECT_FALSE(pane.rainInTenthsOfMillimeterCheckBox()->isChecked());

  // `stored` is what the agent holds after the entry. For a refused entry that's the last accepted
  // address, not the typed one.
  struct Address {
    QString typed;
    QString stored;
    bool problem;
  };
  // The order matters: the second row's address is what the two refused rows must leave in place.
  // Refused are colons without brackets around the host and a port above 65535; a host without a
  // port and a bracketed IPv6 address are accepted. The last row also shows that a good entry
  // clears the message.
  const Address addresses[] = {
      {"10.0.0.7", "10.0.0.7", false},
      {"weather.local:10001", "weather.local:10001", false},
      {"a:b:c", "weather.local:10001", true},
      {"host:99999", "weather.local:10001", true},
      {"[::1]:10001", "[::1]:10001", false},
  };
  for (const Address& a : addresses) {
    pane.networkAddressField()->setText(a.typed);
    // setText() doesn't emit editingFinished(), so the end of the typing is signalled by hand.
    emit pane.networkAddressField()->editingFinished();
    EXPECT_EQ(agent.networkAddress(), a.stored) << a.typed.toStdString();
    EXPECT_EQ(!pane.networkAddressProblem()->text().isEmpty(), a.problem) << a.typed.toStdString();
  }
}

TEST_F(PeetBrosPaneTest, ButtonsOpenTheMakersSiteAndTheGuidePage) {
  // A guide address left in the user defaults would replace the built-in one that the first half
  // expects.
  UserDefaults::standard().removeValue(QStringLiteral("UserGuideAddress"));
  // Collects the addresses the buttons open, in the order of the clicks.
  OpenedPages pages;
  PeetBrosViewController pane;
  pane.initWithAgent(&agent);
  pane.visitManufacturerWebSiteButton()->click();
  pane.helpButton()->click();
  ASSERT_EQ(pages.urls.size(), 2);
  EXPECT_EQ(pages.urls[0], QUrl(QStringLiteral("https://www.peetbros.com")));
  EXPECT_EQ(pages.urls[1], QUrl(QStringLiteral("https://www.cirrolux.org/guide/doku.php?id=peet_bros_ultimeter")));

  // The same pane is used again, so the setting must be read at the click and not when the pane is
  // made. The address already ends in a slash, and the result must not have two.
  UserDefaults::standard().setValue(QStringLiteral("UserGuideAddress"), QStringLiteral("http://127.0.0.1:8080/guide/"));
  pane.helpButton()->click();
  EXPECT_EQ(pages.urls.last(), QUrl(QStringLiteral("http://127.0.0.1:8080/guide/doku.php?id=peet_bros_ultimeter")));
  // The defaults are shared by the whole process, so the entry is taken out again for the tests
  // that follow.
  UserDefaults::standard().removeValue(QStringLiteral("UserGuideAddress"));
}

TEST_F(PeetBrosPaneTest, TheAgentsPaneClassIsRegisteredAndDecodesWithItsAgent) {
  // The agent names its pane by class name, and the registry turns that name into an object; a
  // name that isn't registered would leave the agent without a pane.
  std::unique_ptr<AgentViewController> made = AgentViewControllerRegistry::instance().create(agent.viewControllerClass());
  ASSERT_TRUE(made);
  EXPECT_TRUE(qobject_cast<PeetBrosViewController*>(made.get()));
  // A second registry that has to know the same name, besides the one that creates panes.
  EXPECT_TRUE(ClassRegistry::instance().isRegistered(agent.viewControllerClass()));

  PeetBrosViewController pane;
  pane.setPortNames(ports);
  pane.initWithAgent(&agent);
  const QByteArray archive = KeyedArchiver::archivedData(pane);
  KeyedUnarchiver coder(archive);
  std::unique_ptr<PeetBrosViewController> decoded = coder.decodeRoot<PeetBrosViewController>();
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(decoded->agent());
  EXPECT_EQ(decoded->agent()->archiveClassName(), QStringLiteral("PeetBrosAgent"));
  // Asks only that some connection view is shown, not which one.
  EXPECT_NE(decoded->shownConnectionView(), nullptr);
}

TEST_F(PeetBrosPaneTest, ScreenshotsOfTheSerialAndTheAdapterViews) {
  agent.setConnectionType(agent.serialConnectionName());
  PeetBrosViewController pane;
  pane.setPortNames(ports);
  pane.initWithAgent(&agent);
  QWidget* view = pane.view();
  view->resize(460, 300);
  view->show();
  // One pass per view. The switch at the end of the first pass makes the second show the adapter,
  // so the names must stay in this order.
  for (const char* name : {"serial", "adapter"}) {
    const QImage image = station_ui_test::grabbed(*view);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(station_ui_test::screenshotPath(QStringLiteral("peetbros-pane-%1").arg(name))));
    // The port menu's place holds the adapter's address field after the switch.
    QWidget* expected = QString::fromLatin1(name) == QLatin1String("serial") ? static_cast<QWidget*>(pane.serialPortBox())
                                                                              : pane.networkAddressField();
    // isVisible() is true only if all parents are visible too, so a widget in a view that has been
    // taken out would fail here.
    EXPECT_TRUE(expected->isVisible()) << name;
    EXPECT_TRUE(showsDrawn(image, *view, *expected)) << name;
    EXPECT_TRUE(showsTexts(image, *view)) << name;
    agent.setConnectionType(agent.ipConnectionName());
  }
}

}  // namespace
