// The CC-3000 settings pane: the serial area it chooses at load by the FTDI driver and the port
// list, the logger-settings tab it takes out, its controls writing the agent's settings both
// ways, its web pages, and the firmware upgrade it asks the user about (against a logger
// played by a local TCP server).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>

#include "RainWise/ui/RainWisePaneSupport.h"
#include "RainWiseUITestSupport.h"
#include "TestSupport.h"

namespace {

using namespace rainwise_ui_test;
using testing_support::waitUntil;

// A loopback port nobody listens on.
quint16 closedLocalPort() {
  // The system picks a free port for the probe, and closing the probe leaves that number with no
  // listener, so a connection to it is refused. If the probe cannot listen, port 9 stands in.
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) return 9;
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// The agent belongs to the fixture, while the panes are locals of the test bodies. A pane is
// therefore destroyed before TearDown stops and frees the agent it refers to.
class RainWiseCC3000PaneTest : public RainWiseUIFixture {
 protected:
  void SetUp() override {
    RainWiseUIFixture::SetUp();
    agent_ = makeAgent<RainWiseCC3000Agent>();
    // The tests that list ttyUSB0 count on this name being the agent's port when the pane loads.
    agent_->setPortName(QStringLiteral("ttyUSB0"));
  }
  void TearDown() override {
    // Both hooks are static and outlive a test, and the lambdas put in them capture that test's
    // locals by reference. They must be emptied here, or a later pane could call into a stack
    // frame that is gone.
    RainWiseCC3000ViewController::setFirmwareFileDialog({});
    RainWiseCC3000ViewController::setFirmwareConfirmation({});
    if (agent_) agent_->stop();
    agent_.reset();
    RainWiseUIFixture::TearDown();
  }

  // Makes an image of exactly the given size in the temporary folder; only its length matters to
  // the tests. The file is closed on return, so the agent reads complete content. The open is
  // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
  QString writeFirmware(const QString& name, qsizetype size) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, '\x5a'));
    return path;
  }

  std::unique_ptr<RainWiseCC3000Agent> agent_;
};

TEST_F(RainWiseCC3000PaneTest, TheSerialAreaIsChosenOnceAtLoadByTheDriverAndThePorts) {
  // The agent's port stands second, so finding it current later shows that the pane selected it
  // and did not just keep the first entry.
  const QStringList ports{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")};
  // The driver is decided before the ports: without it the driver request appears whether or not
  // ports exist. The port list counts only once the driver is there, where an empty list gives the
  // "not connected" area.
  const struct {
    bool driver;
    QStringList ports;
    const char* expected;
  } cases[] = {
      {false, ports, "serialDriverNotInstalledView"},
      {false, {}, "serialDriverNotInstalledView"},
      {true, {}, "cc3000NotConnectedView"},
      {true, ports, "serialDriverInstalledView"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The driver answer and the port list are handed to the pane, so the outcome does not depend
    // on the hardware of the machine running the test.
    TestCC3000Pane pane(c.driver, c.ports);
    pane.initWithAgent(agent_.get());
    ASSERT_TRUE(pane.shownSerialView());
    EXPECT_EQ(pane.shownSerialView()->objectName(), QString::fromLatin1(c.expected));
    EXPECT_EQ(pane.shownSerialView()->parentWidget(), pane.serialConnectivityView());
    // Exactly one area sits in the serial area.
    int inArea = 0;
    // An area counts as placed when its parent is the serial area, so the two that were not chosen
    // must have some other parent or none.
    for (QWidget* area : {pane.serialDriverInstalledView(), pane.serialDriverNotInstalledView(),
                          pane.cc3000NotConnectedView()})
      if (area->parentWidget() == pane.serialConnectivityView()) ++inArea;
    EXPECT_EQ(inArea, 1);
    // The logger's own settings tab never shows.
    QStringList tabs;
    for (int i = 0; i < pane.tabView()->count(); ++i) tabs << pane.tabView()->tabText(i);
    // The whole list is compared, so the order is fixed too: Firmware is at index 2, which the
    // archive test relies on.
    EXPECT_EQ(tabs, (QStringList{"Connection", "Log", "Firmware"}));
  }

  // With the driver and ports, the menu lists exactly the discovered ports, on the agent's.
  TestCC3000Pane pane(true, ports);
  pane.initWithAgent(agent_.get());
  ASSERT_EQ(pane.serialPortBox()->count(), 2);
  EXPECT_EQ(pane.serialPortBox()->currentText(), QStringLiteral("ttyUSB0"));
  // Ports found later do not change the area: it was fixed at load.
  agent_->setPortName(QStringLiteral("ttyS0"));
  EXPECT_EQ(pane.serialPortBox()->currentText(), QStringLiteral("ttyS0"));
  EXPECT_EQ(pane.shownSerialView(), pane.serialDriverInstalledView());
}

// The driver request shows only where it helps: the serial link chosen and no FTDI driver in
// the kernel. A network-to-serial adapter needs no driver on this computer.
TEST_F(RainWiseCC3000PaneTest, TheDriverRequestShowsOnlyForTheSerialLinkWithoutTheDriver) {
  // The port list is never empty here, so the "not connected" area stays out of play and only the
  // link and the driver vary.
  const QStringList ports{QStringLiteral("ttyUSB0")};
  const struct {
    bool serial;
    bool driver;
    bool driverRequestShown;
    bool portMenuShown;
  } cases[] = {
      {true, false, true, false},
      {true, true, false, true},
      {false, false, false, false},
      {false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "serial " << c.serial << ", driver " << c.driver);
    // The link is set before the pane exists, so the first round of checks covers what the pane
    // works out at load. The change further down covers its reaction to the agent.
    agent_->setConnectionType(c.serial ? agent_->serialConnectionName() : agent_->ipConnectionName());
    TestCC3000Pane pane(c.driver, ports);
    pane.initWithAgent(agent_.get());
    QWidget* view = pane.view();
    ASSERT_TRUE(view);
    view->resize(640, 480);
    view->show();
    // isVisibleTo takes hidden parents up to the view into account, so a button inside a hidden
    // serial area counts as hidden even if it was not hidden itself.
    EXPECT_EQ(pane.serialDriverNotInstalledView()->isVisibleTo(view), c.driverRequestShown);
    EXPECT_EQ(pane.ftdiButton()->isVisibleTo(view), c.driverRequestShown);
    EXPECT_EQ(pane.serialPortBox()->isVisibleTo(view), c.portMenuShown);
    // The network adapter's address only for the network link, never beside the serial port.
    EXPECT_EQ(pane.networkAddressField()->isVisibleTo(view), !c.serial);
    // Choosing the other link shows or hides the serial area at once.
    agent_->setConnectionType(c.serial ? agent_->ipConnectionName() : agent_->serialConnectionName());
    // The link has just been swapped, so c.serial now names the one left behind and the conditions
    // turn round. In the row {false, false} the driver request was hidden at load and must now
    // appear; in {true, false} it must now go.
    EXPECT_EQ(pane.serialDriverNotInstalledView()->isVisibleTo(view), !c.serial && !c.driver);
    EXPECT_EQ(pane.serialPortBox()->isVisibleTo(view), !c.serial && c.driver);
    EXPECT_EQ(pane.networkAddressField()->isVisibleTo(view), c.serial);
    view->hide();
  }
}

// Where the kernel keeps its FTDI driver: loaded, a module file, or built in.
TEST(RainWiseFtdiDriver, FoundLoadedAsAModuleOrBuiltIn) {
  // The release is passed to the lookup instead of being read from the running kernel, so the
  // paths below can be built to match it or to miss it.
  const QString release = QStringLiteral("6.1.0-test-amd64");
  // The last two rows are near misses. "ftdi_sio.ko.old" contains the module's name, so a plain
  // substring search of modules.builtin would wrongly accept it, and a module filed under another
  // release must not count for this one.
  const struct {
    const char* name;
    QString file;
    QByteArray content;
    bool found;
  } cases[] = {
      {"nothing", {}, {}, false},
      {"loaded", QStringLiteral("sys/bus/usb-serial/drivers/ftdi_sio/uevent"), {}, true},
      {"module", QStringLiteral("lib/modules/%1/kernel/drivers/usb/serial/ftdi_sio.ko.xz").arg(release), "x", true},
      {"built in", QStringLiteral("lib/modules/%1/modules.builtin").arg(release),
       "kernel/drivers/usb/serial/usbserial.ko\nkernel/drivers/usb/serial/ftdi_sio.ko\n", true},
      {"other built-ins", QStringLiteral("lib/modules/%1/modules.builtin").arg(release),
       "kernel/drivers/usb/serial/usbserial.ko\nkernel/drivers/usb/serial/ftdi_sio.ko.old\n", false},
      {"another kernel's module", QStringLiteral("lib/modules/5.10.0-old/kernel/drivers/usb/serial/ftdi_sio.ko"), "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new, empty root, so a file laid down for one row cannot satisfy the next.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    if (!c.file.isEmpty()) {
      const QString path = root.filePath(c.file);
      // Opening a file for writing does not create its folders, so they are made first. For the
      // "loaded" row this also makes the driver's own directory, with an empty file in it.
      ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // The file object ends with this block, which flushes and closes it before the lookup runs.
      file.write(c.content);
    }
    EXPECT_EQ(rainwise_ui::isFtdiDriverInstalled(root.path(), release), c.found);
  }
}

TEST_F(RainWiseCC3000PaneTest, TheConnectionViewShowsTheAgentsRunningState) {
  agent_->setConnectionType(agent_->ipConnectionName());
  // A closed port: the agent runs, fails to reach it and keeps running.
  agent_->setNetworkAddress(QStringLiteral("127.0.0.1:%1").arg(closedLocalPort()));
  TestCC3000Pane pane(true, {QStringLiteral("ttyUSB0")});
  pane.initWithAgent(agent_.get());
  // start() hands back an optional error. None is expected even though the port is closed: failing
  // to reach the logger is not a failure to start.
  ASSERT_FALSE(agent_->start().has_value());
  EXPECT_EQ(pane.shownSubPane(), pane.stationNotConnectedView());
  EXPECT_EQ(pane.shownSubPane()->parentWidget(), pane.connectionView());
  // Stopping swaps the sub-pane straight away; the check follows with no wait.
  agent_->stop();
  EXPECT_EQ(pane.shownSubPane(), pane.agentStoppedView());
  // The serial area is left as it was.
  EXPECT_EQ(pane.shownSerialView(), pane.serialDriverInstalledView());
}

TEST_F(RainWiseCC3000PaneTest, TheControlsWriteTheAgentsSettingsAndFollowThem) {
  TestCC3000Pane pane(true, {QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")});
  pane.initWithAgent(agent_.get());

  QComboBox& type = *pane.connectionTypeBox();
  ASSERT_EQ(type.count(), 2);
  EXPECT_EQ(type.currentText(), agent_->serialConnectionName());
  // Index 1 is the network link, as the next check confirms. The agent leaves the serial link
  // here, so setting it back further down is a real change for the box to follow.
  choose(type, 1);
  EXPECT_EQ(agent_->connectionType(), agent_->ipConnectionName());

  pane.networkAddressField()->setText(QStringLiteral("192.168.1.40:4001"));
  // setText does not emit editingFinished; that signal normally comes from Return or loss of
  // focus, so the test emits it to stand for the user finishing the entry.
  emit pane.networkAddressField()->editingFinished();
  EXPECT_EQ(agent_->networkAddress(), QStringLiteral("192.168.1.40:4001"));

  choose(*pane.serialPortBox(), 0);
  EXPECT_EQ(agent_->portName(), QStringLiteral("ttyS0"));

  // Only the first of the three returned values is used below; maybe_unused keeps the other two
  // names from raising warnings.
  [[maybe_unused]] const auto [obtain, clear, sync] = expectTheLogSwitchesTurnTheirSettings(pane, *agent_);

  // 15 is the interval the agent starts with, since nothing has set it yet. The values that
  // follow, 5 from the field and 30 from the agent, both differ from what came before, so each
  // check sees a real change.
  EXPECT_EQ(pane.loggingIntervalField()->value(), 15);
  pane.loggingIntervalField()->setValue(5);
  EXPECT_EQ(agent_->loggingInterval(), 5);

  // The other way: the agent's changes show at once.
  agent_->setObtainArchive(obtain);
  agent_->setLoggingInterval(30);
  agent_->setConnectionType(agent_->serialConnectionName());
  agent_->setNetworkAddress(QStringLiteral("logger.local"));
  EXPECT_EQ(pane.obtainArchiveCheckBox()->isChecked(), obtain);
  EXPECT_EQ(pane.loggingIntervalField()->value(), 30);
  EXPECT_EQ(type.currentText(), agent_->serialConnectionName());
  EXPECT_EQ(pane.networkAddressField()->text(), QStringLiteral("logger.local"));
  // A port that discovery does not list is never shown as chosen.
  agent_->setPortName(QStringLiteral("ttyACM3"));
  // An index of -1 means the box has no selection. The agent keeps its port name, and the menu
  // does not fall back to one of the listed ports.
  EXPECT_EQ(pane.serialPortBox()->currentIndex(), -1);
}

TEST_F(RainWiseCC3000PaneTest, ButtonsOpenTheGuideTheMakerAndTheDriverPages) {
  // The guide address ends in a slash and the other two do not. The help page is appended to the
  // first and the driver page, with its own slash, to the third, while the maker's address opens
  // as it stands.
  UserDefaults::standard().setValue(QStringLiteral("UserGuideAddress"), QStringLiteral("https://guide.test/"));
  UserDefaults::standard().setValue(QStringLiteral("RainWiseWebSiteAddress"), QStringLiteral("https://maker.test"));
  UserDefaults::standard().setValue(QStringLiteral("FTDIWebSiteAddress"), QStringLiteral("https://chips.test"));
  TestCC3000Pane pane(false, {});
  pane.initWithAgent(agent_.get());
  pane.helpButton()->click();
  pane.manufacturerButton()->click();
  pane.ftdiButton()->click();
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl("https://guide.test/doku.php?id=rainwise_cc3000"), QUrl("https://maker.test"),
                                  QUrl("https://chips.test/Drivers/VCP.htm")}));
  // The defaults are shared by the whole process, so the test addresses are taken out again for
  // the tests that follow.
  for (const char* key : {"UserGuideAddress", "RainWiseWebSiteAddress", "FTDIWebSiteAddress"})
    UserDefaults::standard().removeValue(QString::fromLatin1(key));
}

TEST_F(RainWiseCC3000PaneTest, TheFirmwareUpgradeSendsOnlyAFileTheUserPickedAndConfirmed) {
  QTcpServer logger;
  ASSERT_TRUE(logger.listen(QHostAddress::LocalHost));
  // TCP may deliver one command in several pieces, so the bytes are gathered across reads and
  // searched as a whole.
  QByteArray received;
  int connections = 0;
  QObject::connect(&logger, &QTcpServer::newConnection, &logger, [&] {
    while (QTcpSocket* client = logger.nextPendingConnection()) {
      ++connections;
      // The client pointer is captured by value because the loop variable is gone by the time data
      // arrives. Naming the client as context ends the connection along with the socket.
      QObject::connect(client, &QTcpSocket::readyRead, client, [&, client] { received += client->readAll(); });
    }
  });
  agent_->setConnectionType(agent_->ipConnectionName());
  agent_->setNetworkAddress(QStringLiteral("127.0.0.1:%1").arg(logger.serverPort()));

  // The hooks capture these by reference, so each case below changes the replies by assignment
  // without installing the hooks again.
  QString picked;
  QList<QPair<QString, qint64>> asked;
  bool answer = false;
  RainWiseCC3000ViewController::setFirmwareFileDialog([&](QWidget*) { return picked; });
  RainWiseCC3000ViewController::setFirmwareConfirmation([&](QWidget*, const QString& path, qint64 size) {
    // The question is recorded before it is answered, so a declined confirmation still counts as
    // asked.
    asked.append({path, size});
    return answer;
  });
  TestCC3000Pane pane(true, {QStringLiteral("ttyUSB0")});
  pane.initWithAgent(agent_.get());

  const QString image = writeFirmware("cc3000.bin", 4096);
  // One byte over the limit, the smallest size that must be refused.
  const QString oversized = writeFirmware("huge.bin", RainWiseCC3000Agent::kMaxFirmwareBytes + 1);
  // Only the declined row reaches the question. The other three would be confirmed if asked, so
  // their refusal has to come earlier: from the empty path, the size or the missing file.
  const struct {
    const char* what;
    QString file;
    bool confirm;
    bool asksConfirmation;
  } refusals[] = {
      {"cancelled file dialog", QString(), true, false},
      {"declined confirmation", image, false, true},
      {"oversized image", oversized, true, false},
      {"missing file", dir_.filePath("none.bin"), true, false},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    picked = c.file;
    answer = c.confirm;
    asked.clear();
    pane.upgradeFirmwareButton()->click();
    EXPECT_EQ(!asked.isEmpty(), c.asksConfirmation);
    EXPECT_FALSE(agent_->upgradingFirmware());
    EXPECT_FALSE(agent_->isUsingConnection());
  }
  // Refused on the spot, with no connection under way: what the refusals queued has run, and no
  // connection can reach the logger.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_FALSE(agent_->isUsingConnection());
  EXPECT_EQ(connections, 0);

  // Picked and confirmed: the upgrade opens its connection and reboots the logger.
  picked = image;
  answer = true;
  asked.clear();
  pane.upgradeFirmwareButton()->click();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0], (QPair<QString, qint64>{image, 4096}));
  // These two checks run right after the click, before the wait below: the image is already loaded
  // and the upgrade marked as running.
  EXPECT_TRUE(agent_->upgradingFirmware());
  EXPECT_EQ(agent_->firmwareData().size(), 4096);
  ASSERT_TRUE(waitUntil([&] { return received.contains("REBOOT\r"); }));
  EXPECT_EQ(connections, 1);
  // The agent belongs to the fixture and outlives the local server, so its connection is ended
  // while the server still exists.
  agent_->stopUsingConnection();
}

TEST_F(RainWiseCC3000PaneTest, AClosedPaneIsNoLongerAskedForAFirmwareFile) {
  int dialogs = 0;
  RainWiseCC3000ViewController::setFirmwareFileDialog([&](QWidget*) {
    ++dialogs;
    return QString();
  });
  {
    TestCC3000Pane pane(true, {});
    pane.initWithAgent(agent_.get());
    // This click shows that the hook is reached while the pane lives. Without it, an unchanged
    // count at the end would prove nothing.
    pane.upgradeFirmwareButton()->click();
    EXPECT_EQ(dialogs, 1);
  }
  // The pane is gone, so the agent is told directly. The count stays at 1 only if the closed pane
  // no longer answers the agent's request.
  agent_->performFirmwareUpgrade();
  EXPECT_EQ(dialogs, 1);
}

TEST_F(RainWiseCC3000PaneTest, AnArchivedPaneComesBackWithItsAgentAndTab) {
  TestCC3000Pane pane(true, {});
  pane.initWithAgent(agent_.get());
  pane.tabView()->setCurrentIndex(2);
  EXPECT_EQ(pane.lastTabSelected(), pane.tabView()->widget(2));

  // The pane refers to the agent, which the archive keeps beside it (as the agent window does).
  struct Holder : Archivable {
    // The raw pointers are borrowed and used for encoding; the owned pointers below are filled by
    // decoding. The pane is declared after its agent because members are destroyed in reverse
    // order, so the pane goes first.
    const Archivable* pane = nullptr;
    const Archivable* agent = nullptr;
    std::unique_ptr<RainWiseCC3000Agent> decodedAgent;
    std::unique_ptr<RainWiseCC3000ViewController> decodedPane;
    QString archiveClassName() const override { return QStringLiteral("RainWisePaneTestHolder"); }
    void encodeWithCoder(KeyedArchiver& coder) const override {
      coder.encodeObject(QStringLiteral("agent"), agent);
      coder.encodeObject(QStringLiteral("pane"), pane);
    }
    void initWithCoder(KeyedUnarchiver& coder) override {
      decodedAgent = coder.decodeOwnedObject<RainWiseCC3000Agent>(QStringLiteral("agent"));
      decodedPane = coder.decodeOwnedObject<RainWiseCC3000ViewController>(QStringLiteral("pane"));
    }
  };
  // decodeRoot finds the class by its archived name, so the name registered here must equal the
  // one archiveClassName returns.
  static const ArchivableRegistration<Holder> kHolder(QStringLiteral("RainWisePaneTestHolder"));
  Holder holder;
  holder.agent = agent_.get();
  holder.pane = &pane;
  const QByteArray data = KeyedArchiver::archivedData(holder);
  EXPECT_TRUE(data.contains("\"RainWiseCC3000ViewController\""));

  KeyedUnarchiver reader(data);
  std::unique_ptr<Holder> decoded = reader.decodeRoot<Holder>();
  ASSERT_TRUE(decoded && decoded->decodedPane && decoded->decodedAgent);
  // The pane must point at the very agent decoded beside it, not at a second copy.
  EXPECT_EQ(decoded->decodedPane->agent(), decoded->decodedAgent.get());
  EXPECT_EQ(decoded->decodedPane->tabView()->currentIndex(), 2);
  // Three tabs again: the logger-settings tab has not come back through the archive.
  EXPECT_EQ(decoded->decodedPane->tabView()->count(), 3);
  decoded->decodedPane.reset();
}

}  // namespace
