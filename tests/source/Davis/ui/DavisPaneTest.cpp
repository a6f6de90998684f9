// The Davis settings pane: which connection view each data logger gets (with a sysfs tree of our
// own standing in for the kernel's), the settings its controls write, the console requests its
// buttons start, the pages it opens and its archive.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "Davis/DavisTestWaits.h"
#include "Davis/ui/DavisUSBLogger.h"
#include "Davis/ui/DavisViewController.h"
#include "QVLog.h"
#include "QVSerialManager.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "ui/AgentViewControllerRegistry.h"

namespace {

// The user types over a field's text; a road out of the field (Return, a button) hands it on.
void typeOver(QLineEdit* field, const QString& text) {
  field->selectAll();
  field->insert(text);
}

void typeAndReturn(QLineEdit* field, const QString& text) {
  typeOver(field, text);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(field, &press);
}

void writeFile(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class DavisPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    ASSERT_TRUE(sysfs_.isValid());
    // The serial menu's list is taken once per process; taken here, before any test port exists.
    serialPorts_ = WeatherAgent::portNames();
    DavisUSBLogger::setSysfsRootForTesting(sysfs_.path());
    CXDesktopServices::setOpenerForTesting([this](const QUrl& url) { opened_.append(url); });
    agent_.initWithDB(nullptr);
  }
  void TearDown() override {
    agent_.stop();
    removeTestPorts();
    DavisUSBLogger::setSysfsRootForTesting({});
    CXDesktopServices::setOpenerForTesting({});
  }

  // A serial port that discovery lists, on a USB device of `vendor` (none: not on USB), laid out
  // in the kernel tree at `root` as the kernel does: the tty's device is the usb-serial port
  // below the USB interface, whose parent, the USB device, names the vendor.
  void addPort(const QString& root, const QString& name, std::optional<quint16> vendor) {
    QVSerialManager::registerPortForTesting(name, QStringLiteral("/dev/null"));
    testPorts_.append(name);
    if (!vendor) return;
    const QString usbDevice = root + "/devices/pci0000:00/usb1/1-" + name;
    const QString port = usbDevice + "/1-2:1.0/" + name;
    writeFile(usbDevice + "/idVendor", QByteArray::number(*vendor, 16).rightJustified(4, '0') + "\n");
    ASSERT_TRUE(QDir().mkpath(port));
    ASSERT_TRUE(QDir().mkpath(root + "/class/tty/" + name));
    ASSERT_TRUE(QFile::link(port, root + "/class/tty/" + name + "/device"));
  }
  void addPort(const QString& name, std::optional<quint16> vendor) { addPort(sysfs_.path(), name, vendor); }
  void removeTestPorts() {
    for (const QString& name : std::as_const(testPorts_)) QVSerialManager::unregisterPortForTesting(name);
    testPorts_.clear();
  }

  // The pane lists the ports on a worker thread when it is set up for a serial or USB logger.
  static bool waitForPorts(const DavisViewController& pane) {
    return davis_test::waitUntil([&pane] { return !pane.isListingPorts(); });
  }

  QString shownView(const DavisViewController& pane) const {
    const QWidget* view = pane.currentConnectionView();
    return view ? view->objectName() : QStringLiteral("none");
  }

  QTemporaryDir sysfs_;
  QStringList serialPorts_;
  QStringList testPorts_;
  QList<QUrl> opened_;
  DavisAgent agent_;
};

TEST_F(DavisPaneTest, EachDataLoggerGetsItsConnectionView) {
  struct Case {
    const char* what;
    QString connection;
    QString portBefore;
    bool cp210xLoaded;
    QList<std::pair<QString, std::optional<quint16>>> ports;
    QString view;
    QString portAfter;
  };
  const QString usb = DavisAgent::kUSBLoggerName;
  const QString serial = DavisAgent::kSerialLoggerName;
  const QString ip = DavisAgent::kIPLoggerName;
  const QList<Case> cases = {
      {"USB, no driver, no logger", usb, "ttyS0", false, {}, "usbViewNoDriver", "SLAB_USBtoUART"},
      {"USB, only a port of another maker's adapter", usb, "ttyS0", false, {{"ttyUSB5", 0x0403}},
       "usbViewNoDriver", "SLAB_USBtoUART"},
      {"USB, driver loaded, nothing plugged in", usb, "ttyS0", true, {{"ttyUSB5", 0x0403}}, "usbViewNotPluggedIn",
       "ttyS0"},
      {"USB, a logger port proves the driver", usb, "ttyS0", false, {{"ttyUSB5", 0x0403}, {"ttyUSB7", 0x10C4}},
       "usbViewDriver", "ttyUSB7"},
      {"serial, coming from a USB logger without driver", serial, "SLAB_USBtoUART", false, {}, "serialView",
       serialPorts_.first()},
      {"serial, a port that is no longer there", serial, "ttyGone", false, {}, "serialView", serialPorts_.first()},
      {"network", ip, "ttyS0", false, {}, "ipView", "ttyS0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A kernel tree and a port list of the case's own.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    DavisUSBLogger::setSysfsRootForTesting(tree.path());
    if (c.cp210xLoaded) {
      ASSERT_TRUE(QDir().mkpath(tree.path() + "/module/cp210x"));
    }
    for (const auto& [name, vendor] : c.ports) addPort(tree.path(), name, vendor);

    DavisAgent agent;
    agent.initWithDB(nullptr);
    DavisViewController pane;
    pane.initWithAgent(&agent);
    // Chosen on the logger menu, as the user would; the serial logger after another type, since
    // choosing the type that is already chosen changes nothing.
    if (c.connection == serial)
      pane.connectionTypeBox()->setCurrentIndex(pane.connectionTypeBox()->findText(ip));
    agent.setPortName(c.portBefore);
    const int index = pane.connectionTypeBox()->findText(c.connection);
    ASSERT_GE(index, 0);
    pane.connectionTypeBox()->setCurrentIndex(index);

    EXPECT_EQ(agent.connectionType(), c.connection);
    EXPECT_EQ(shownView(pane), c.view);
    EXPECT_EQ(agent.portName(), c.portAfter);
    // One view in the connection area; the outdated-driver view never shows on Linux.
    EXPECT_EQ(pane.currentConnectionView()->parentWidget(), pane.connectionView());
    EXPECT_NE(pane.usbViewOutdatedDriver()->parentWidget(), pane.connectionView());
    // Nothing to download: the kernel has the driver.
    EXPECT_TRUE(pane.controls().visitDriverPage->isHidden());
    removeTestPorts();
  }
}

TEST_F(DavisPaneTest, TheUSBLoggerMenuListsOnlyDiscoveredLoggerPorts) {
  addPort("ttyUSB3", 0x10C4);
  addPort("ttyUSB4", 0x0403);
  addPort("ttyACM0", std::nullopt);
  addPort("ttyUSB9", 0x10C4);
  agent_.setPortName("ttyUSB9");
  agent_.setConnectionType(DavisAgent::kUSBLoggerName);
  DavisViewController pane;
  pane.initWithAgent(&agent_);
  ASSERT_TRUE(waitForPorts(pane));
  EXPECT_EQ(pane.slabPortNames(), (QStringList{"ttyUSB3", "ttyUSB9"}));
  ASSERT_EQ(pane.usbPortBox()->count(), 2);
  // The agent's own port stays chosen while it is listed.
  EXPECT_EQ(pane.usbPortBox()->currentText(), "ttyUSB9");
  EXPECT_EQ(agent_.portName(), "ttyUSB9");
  pane.usbPortBox()->setCurrentIndex(0);
  EXPECT_EQ(agent_.portName(), "ttyUSB3");
  // A port name that is no plain device name is never looked up in the tree.
  EXPECT_FALSE(DavisUSBLogger::usbVendorOfPort("../../etc"));
  EXPECT_FALSE(DavisUSBLogger::usbVendorOfPort(""));
}

TEST_F(DavisPaneTest, APaneOpensWithoutWaitingForThePortListingAndShowsThePortsWhenItArrives) {
  addPort("ttyUSB6", 0x10C4);
  addPort("ttyUSB8", 0x10C4);
  agent_.setConnectionType(DavisAgent::kUSBLoggerName);
  agent_.setPortName("ttyUSB8");
  {
    // Gone before its listing arrives.
    DavisViewController gone;
    gone.initWithAgent(&agent_);
  }
  DavisViewController pane;
  pane.initWithAgent(&agent_);
  // Set up without a listing: the USB menu is still empty, the agent's port untouched.
  EXPECT_TRUE(pane.isListingPorts());
  EXPECT_EQ(pane.usbPortBox()->count(), 0);
  EXPECT_EQ(agent_.portName(), "ttyUSB8");
  ASSERT_TRUE(waitForPorts(pane));
  EXPECT_EQ(shownView(pane), "usbViewDriver");
  ASSERT_EQ(pane.usbPortBox()->count(), 2);
  EXPECT_EQ(pane.usbPortBox()->currentText(), "ttyUSB8");
  EXPECT_EQ(agent_.portName(), "ttyUSB8");

  // A logger chosen before the listing arrives stays chosen when it comes.
  DavisViewController another;
  another.initWithAgent(&agent_);
  ASSERT_TRUE(another.isListingPorts());
  another.connectionTypeBox()->setCurrentIndex(another.connectionTypeBox()->findText(DavisAgent::kIPLoggerName));
  ASSERT_TRUE(waitForPorts(another));
  EXPECT_EQ(shownView(another), "ipView");
  EXPECT_EQ(agent_.connectionType(), DavisAgent::kIPLoggerName);
  // The network logger needs no listing.
  DavisViewController network;
  network.initWithAgent(&agent_);
  EXPECT_FALSE(network.isListingPorts());
  EXPECT_EQ(shownView(network), "ipView");
}

TEST_F(DavisPaneTest, TheSerialMenuSetsThePortAndANewPaneShowsTheAgentsChoice) {
  agent_.setConnectionType(DavisAgent::kSerialLoggerName);
  agent_.setPortName(WeatherAgent::kEmulationSerialPortName);
  DavisViewController pane;
  pane.initWithAgent(&agent_);
  ASSERT_TRUE(waitForPorts(pane));
  EXPECT_EQ(shownView(pane), "serialView");
  EXPECT_EQ(pane.serialPortBox()->currentText(), WeatherAgent::kEmulationSerialPortName);
  EXPECT_EQ(pane.connectionTypeBox()->currentText(), DavisAgent::kSerialLoggerName);
  QStringList items;
  for (int i = 0; i < pane.serialPortBox()->count(); ++i) items << pane.serialPortBox()->itemText(i);
  EXPECT_EQ(items, serialPorts_);
  if (serialPorts_.size() > 1) {
    pane.serialPortBox()->setCurrentIndex(0);
    EXPECT_EQ(agent_.portName(), serialPorts_.first());
  }
  // The agent changing its type elsewhere (a script, another window) moves the pane along.
  agent_.setConnectionType(DavisAgent::kIPLoggerName);
  EXPECT_EQ(shownView(pane), "ipView");
  EXPECT_EQ(pane.connectionTypeBox()->currentText(), DavisAgent::kIPLoggerName);
  // Starting and stopping leave the connection area alone.
  agent_.setNetworkAddress("127.0.0.1:1");
  ASSERT_FALSE(agent_.start().has_value());
  agent_.stop();
  EXPECT_EQ(shownView(pane), "ipView");
}

TEST_F(DavisPaneTest, TheControlsWriteTheAgentsSettingsAndFollowThem) {
  DavisViewController pane;
  pane.initWithAgent(&agent_);
  using Switch = QPointer<QCheckBox> DavisViewController::Controls::*;
  const std::pair<const char*, Switch> switches[] = {
      {"haveSolarSensor", &DavisViewController::Controls::haveSolarSensor},
      {"rainTipInMM", &DavisViewController::Controls::rainTipInMM},
      {"syncTimeToMac", &DavisViewController::Controls::syncTimeToMac},
      {"obtainArchive", &DavisViewController::Controls::obtainArchive},
      {"clearArchive", &DavisViewController::Controls::clearArchive},
      {"sendArchiveInterval", &DavisViewController::Controls::sendArchiveInterval}};
  for (const auto& [name, member] : switches) {
    SCOPED_TRACE(name);
    QCheckBox* box = pane.controls().*member;
    ASSERT_TRUE(box);
    EXPECT_FALSE(agent_.property(name).toBool());
    box->click();
    EXPECT_TRUE(agent_.property(name).toBool());
  }
  // The solar switch also shows the solar properties.
  EXPECT_TRUE(agent_.propertyForKey("solarRadiation")->visible());

  typeAndReturn(pane.controls().barometerToSend, "30.02");
  typeAndReturn(pane.controls().yearRainToSend, "12.5");
  typeAndReturn(pane.controls().yearETToSend, "3.25");
  pane.controls().networkAddress->setText("192.0.2.7:22222");
  EXPECT_EQ(agent_.barometerToSend(), "30.02");
  EXPECT_EQ(agent_.yearRainToSend(), "12.5");
  EXPECT_EQ(agent_.yearETToSend(), "3.25");
  EXPECT_EQ(agent_.networkAddress(), "192.0.2.7:22222");
  QComboBox* interval = pane.controls().archiveInterval;
  EXPECT_EQ(interval->currentData().toLongLong(), 1);
  interval->setCurrentIndex(interval->findData(QVariant::fromValue<qlonglong>(30)));
  EXPECT_EQ(agent_.archiveInterval(), 30);

  // And the other way round: a setting changed elsewhere shows in the pane.
  agent_.setClearArchive(false);
  agent_.setArchiveInterval(5);
  agent_.setYearRainToSend("7");
  EXPECT_FALSE(pane.controls().clearArchive->isChecked());
  EXPECT_EQ(interval->currentData().toLongLong(), 5);
  EXPECT_EQ(pane.controls().yearRainToSend->text(), "7");
}

// The Station and Archive tabs, and the network logger's view, are made when first shown: what
// the agent's settings became before that shows in them then, and their controls write the
// settings from then on, as those of a pane made whole would.
TEST_F(DavisPaneTest, ATabOrViewMadeWhenFirstShownShowsTheSettingsChangedBeforeAndWritesThem) {
  agent_.setConnectionType(DavisAgent::kSerialLoggerName);
  DavisViewController pane;
  pane.initWithAgent(&agent_);
  QWidget* view = pane.view();
  view->resize(640, 420);
  view->show();
  ASSERT_TRUE(waitForPorts(pane));
  QTabWidget* tabs = pane.tabView();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(1), "Station");
  EXPECT_EQ(tabs->tabText(2), "Archive");
  // Not made yet: the window opens on the Connection tab.
  EXPECT_FALSE(tabs->widget(1)->findChild<QCheckBox*>("haveSolarSensor"));
  EXPECT_FALSE(tabs->widget(2)->findChild<QComboBox*>("archiveInterval"));
  EXPECT_FALSE(view->findChild<QLineEdit*>("networkAddress"));

  // Changed while nothing shows them.
  agent_.setHaveSolarSensor(true);
  agent_.setSyncTimeToMac(true);
  agent_.setYearRainToSend("12.5");
  agent_.setBarometerToSend("29.92");
  agent_.setClearArchive(true);
  agent_.setArchiveInterval(30);
  agent_.setNetworkAddress("192.0.2.9:22222");

  tabs->setCurrentIndex(1);
  QWidget* station = tabs->currentWidget();
  auto* solar = station->findChild<QCheckBox*>("haveSolarSensor");
  auto* yearRain = station->findChild<QLineEdit*>("yearRainToSend");
  ASSERT_TRUE(solar && yearRain);
  EXPECT_TRUE(solar->isVisible());
  EXPECT_TRUE(solar->isChecked());
  EXPECT_TRUE(station->findChild<QCheckBox*>("syncTimeToMac")->isChecked());
  EXPECT_FALSE(station->findChild<QCheckBox*>("rainTipInMM")->isChecked());
  EXPECT_EQ(yearRain->text(), "12.5");
  EXPECT_EQ(station->findChild<QLineEdit*>("barometerToSend")->text(), "29.92");
  // Laid out on the page, not left at a corner of it.
  EXPECT_GT(yearRain->width(), 20);
  EXPECT_TRUE(station->rect().contains(yearRain->geometry().translated(yearRain->parentWidget()->mapTo(station, QPoint()))));
  solar->click();
  EXPECT_FALSE(agent_.haveSolarSensor());
  typeAndReturn(yearRain, "7");
  EXPECT_EQ(agent_.yearRainToSend(), "7");

  tabs->setCurrentIndex(2);
  QWidget* archive = tabs->currentWidget();
  auto* interval = archive->findChild<QComboBox*>("archiveInterval");
  ASSERT_TRUE(interval);
  EXPECT_EQ(interval->currentData().toLongLong(), 30);
  EXPECT_TRUE(archive->findChild<QCheckBox*>("clearArchive")->isChecked());
  EXPECT_FALSE(archive->findChild<QCheckBox*>("obtainArchive")->isChecked());
  interval->setCurrentIndex(interval->findData(QVariant::fromValue<qlonglong>(5)));
  EXPECT_EQ(agent_.archiveInterval(), 5);
  // Filled once: going back and forth makes nothing twice.
  tabs->setCurrentIndex(0);
  tabs->setCurrentIndex(1);
  EXPECT_EQ(station->findChildren<QCheckBox*>("haveSolarSensor").size(), 1);

  // The network logger's view, made when chosen, shows the address set before.
  pane.connectionTypeBox()->setCurrentIndex(pane.connectionTypeBox()->findText(DavisAgent::kIPLoggerName));
  EXPECT_EQ(shownView(pane), "ipView");
  auto* address = view->findChild<QLineEdit*>("networkAddress");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->text(), "192.0.2.9:22222");
  EXPECT_EQ(address, pane.controls().networkAddress);
  address->setText("192.0.2.10");
  EXPECT_EQ(agent_.networkAddress(), "192.0.2.10");

  // A pane that no longer observes its agent (given another one) writes nothing to the old one.
  DavisAgent other;
  other.initWithDB(nullptr);
  pane.initWithAgent(&other);
  address->setText("192.0.2.11");
  EXPECT_EQ(agent_.networkAddress(), "192.0.2.10");
  EXPECT_EQ(other.networkAddress(), "192.0.2.11");
}

TEST_F(DavisPaneTest, TheSettingsButtonsSendTheirRequestsToTheAgent) {
  // A logger on a closed local port: the requests start the agent, which finds nobody there.
  agent_.setConnectionType(DavisAgent::kIPLoggerName);
  agent_.setNetworkAddress("127.0.0.1:1");
  using Controls = DavisViewController::Controls;
  struct Case {
    const char* name;
    QPointer<QPushButton> Controls::*button;
    QPointer<QLineEdit> Controls::*field;
    QString text;
    bool (DavisAgent::*pending)() const;
  };
  const Case cases[] = {
      {"lampOn", &Controls::lampOn, nullptr, {}, &DavisAgent::sendLampState1},
      {"lampOff", &Controls::lampOff, nullptr, {}, &DavisAgent::sendLampState0},
      {"sendBarometer", &Controls::sendBarometer, &Controls::barometerToSend, "30.05", &DavisAgent::sendBarometer},
      {"sendYearRain", &Controls::sendYearRain, &Controls::yearRainToSend, "12.5", &DavisAgent::sendYearRain},
      {"sendYearET", &Controls::sendYearET, &Controls::yearETToSend, "3.1", &DavisAgent::sendYearET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DavisAgent agent;
    agent.initWithDB(nullptr);
    agent.setConnectionType(DavisAgent::kIPLoggerName);
    agent.setNetworkAddress("127.0.0.1:1");
    DavisViewController pane;
    pane.initWithAgent(&agent);
    if (c.field) typeOver(pane.controls().*c.field, c.text);
    (pane.controls().*c.button)->click();
    EXPECT_TRUE((agent.*c.pending)());
    // A stopped agent is started for the one request.
    EXPECT_TRUE(agent.isRunning());
    agent.stop();
  }

  // A field the console cannot take sends nothing, and the status says why.
  DavisViewController pane;
  pane.initWithAgent(&agent_);
  pane.controls().barometerToSend->setText("high");
  pane.controls().sendBarometer->click();
  EXPECT_FALSE(agent_.sendBarometer());
  EXPECT_FALSE(agent_.isRunning());
  EXPECT_FALSE(agent_.status().isEmpty());

  // The archive interval goes out on one connection without starting the agent.
  QComboBox* interval = pane.controls().archiveInterval;
  interval->setCurrentIndex(interval->findData(QVariant::fromValue<qlonglong>(10)));
  pane.controls().sendArchiveIntervalNow->click();
  EXPECT_EQ(agent_.archiveInterval(), 10);
  EXPECT_TRUE(agent_.sendArchiveInterval());
  EXPECT_FALSE(agent_.archiveIntervalSuccessfullySet());
  EXPECT_FALSE(agent_.isRunning());
}

TEST_F(DavisPaneTest, TheButtonsOpenWebPagesOnly) {
  DavisViewController pane;
  pane.initWithAgent(&agent_);
  pane.controls().visitManufacturer->click();
  pane.controls().visitFirmwarePage->click();
  pane.controls().help->click();
  pane.visitSiLabsButtonAction();
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl("https://www.davisinstruments.com/"),
                                  QUrl("https://www.davisinstruments.com/support/weather/downloads/software_frmwr.asp"),
                                  QUrl("https://www.cirrolux.org/guide/doku.php?id=davis_weather_station"),
                                  QUrl("https://www.silabs.com/products/mcu/Pages/USBtoUARTBridgeVCPDrivers.aspx")}));

  // The hosts are settings; one that is no web address opens nothing.
  opened_.clear();
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setValue(DavisViewController::kUserGuideKey, "http://guide.example.org/wiki/");
  defaults.setValue(DavisViewController::kDavisWebSiteKey, "file:///etc");
  pane.helpButtonAction();
  pane.visitManufacturerWebSiteButtonAction();
  pane.visitSiLabsFirmwareUpdatePageButtonAction();
  defaults.removeValue(DavisViewController::kUserGuideKey);
  defaults.removeValue(DavisViewController::kDavisWebSiteKey);
  EXPECT_EQ(opened_, QList<QUrl>{QUrl("http://guide.example.org/wiki/doku.php?id=davis_weather_station")});
}

TEST_F(DavisPaneTest, ThePaneIsMadeByNameAndKeepsItsAgentAndLastTab) {
  std::unique_ptr<AgentViewController> made = AgentViewControllerRegistry::instance().create(agent_.viewControllerClass());
  ASSERT_TRUE(dynamic_cast<DavisViewController*>(made.get()));
  made->initWithAgent(&agent_);
  auto& pane = static_cast<DavisViewController&>(*made);
  pane.tabView()->setCurrentIndex(2);
  EXPECT_EQ(pane.lastTabSelected(), 2);
  const QByteArray archive = KeyedArchiver::archivedData(pane);

  KeyedUnarchiver coder(archive);
  std::unique_ptr<DavisViewController> decoded = coder.decodeRoot<DavisViewController>();
  ASSERT_TRUE(decoded) << coder.errorString().toStdString();
  ASSERT_TRUE(qobject_cast<DavisAgent*>(decoded->agent()));
  EXPECT_EQ(decoded->lastTabSelected(), 2);
  EXPECT_EQ(decoded->tabView()->currentIndex(), 2);
  EXPECT_EQ(shownView(*decoded), "serialView");
}

}  // namespace
