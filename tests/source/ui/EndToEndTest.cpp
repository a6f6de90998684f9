// A new user's first session, on a real X server (Xvfb) that the test starts: the welcome
// window, a new Davis site saved under the proposed name, the emulation port chosen in the
// Davis pane, the agent started from the agent window, the status and the instrument window
// showing the emulated reading; then quit, and the real program started again finds the site
// reopened and running (asked over a private session bus). On the way, a start with an address
// that is none shows its reason in the alert and the pane, and the toolbar stays at "Stopped".
// Pictures of every view go into the build folder.
//
// The windows run in a child process of this program on Qt's xcb platform (this one draws
// offscreen); the child is the disabled test below, run by name.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QWindow>
#include <QHash>
#include <cmath>
#include <optional>

#include "Davis/DavisAgent.h"
#include "Davis/ui/DavisInstrumentViewController.h"
#include "Davis/ui/DavisInstrumentWindowController.h"
#include "Davis/ui/DavisViewController.h"
#include "Desktop/CXScriptingService.h"
#include "Desktop/PrivateSessionBus.h"
#include "Gauges/ui/CXGaugeView.h"
#include "PictureProbes.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "XvfbDisplay.h"
#include "ui/AgentStatusViewController.h"
#include "ui/AgentWindowController.h"
#include "ui/CXAppController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "ui/NewDocumentWindowController.h"
#include "ui/NewIntroWindowController.h"
#include "ChildProgramWait.h"

using namespace std::chrono_literals;
using testing_support::waitForPostedWork;
using testing_support::waitUntil;

namespace {

QString buildFolder() {
  QString folder = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (folder.isEmpty()) folder = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  return folder;
}

TEST(EndToEnd, ANewDavisSiteOnTheEmulationPortReadsTheStationAndReopensRunning) {
  XvfbDisplay display;
  if (const QString why = display.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  PrivateSessionBus bus;
  if (const QString why = bus.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display.display());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("XAUTHORITY"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  env.insert(QStringLiteral("CIRROLUX_BUILD_DIR"), buildFolder());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=EndToEndUser.DISABLED_FirstSession")});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(child.waitForFinished(kChildProgramWaitMs)) << "the session did not end";
  const QByteArray log = child.readAll();
  const std::string output = log.toStdString();
  // The session's own log beside its pictures, for a look at what the user would have seen.
  QDir().mkpath(buildFolder() + QStringLiteral("/screenshots"));
  QFile session(buildFolder() + QStringLiteral("/screenshots/e2e-session.log"));
  if (session.open(QIODevice::WriteOnly)) session.write(log);
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// A 1366 × 768 screen at QT_SCALE_FACTOR=2, as the program meets it: the graph window test runs
// on it in a child, where the windows see the real screen (683 × 384 points).
TEST(EndToEnd, TheSitesWindowsFitA1366By768ScreenAtScaleTwo) {
  XvfbDisplay display;
  if (const QString why = display.start(QStringLiteral("1366x768x24")); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
  PrivateSessionBus bus;
  if (const QString why = bus.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display.display());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  env.remove(QStringLiteral("XAUTHORITY"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  env.insert(QStringLiteral("CIRROLUX_BUILD_DIR"), buildFolder());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral(
                  "--gtest_filter=PlotWindowTest.TheSitesWindowsFitAScreenAtScaleTwoAndTheGraphsLabelsStandApart")});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(child.waitForFinished(kChildProgramWaitMs)) << "the child did not end";
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// ---------------------------------------------------------------------------------------------
// The session itself (the child process, on the X server).

QString screenshotFolder() {
  const QString folder = buildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  return folder;
}

// The window as the X server shows it, and the whole screen through the X server's own picture.
void shoot(QWidget* window, const QString& name) {
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }))
      << name.toStdString();
  ASSERT_TRUE(waitForPostedWork()) << name.toStdString();  // the last layout and paint asked for
  const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(picture.isNull()) << name.toStdString();
  EXPECT_TRUE(picture.save(screenshotFolder() + QStringLiteral("/e2e-%1.png").arg(name))) << name.toStdString();
  // The window as drawn on the X server shows its controls' texts.
  EXPECT_TRUE(showsTexts(picture, *window)) << name.toStdString();
}

void shootScreen(const QString& name) {
  const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
  if (import.isEmpty()) return;  // the window pictures are enough
  QProcess grab;
  grab.start(import, {QStringLiteral("-window"), QStringLiteral("root"),
                      screenshotFolder() + QStringLiteral("/e2e-%1.png").arg(name)});
  EXPECT_TRUE(grab.waitForFinished(kChildProgramWaitMs));
  EXPECT_EQ(grab.exitCode(), 0) << grab.readAllStandardError().toStdString();
}

QPushButton* buttonTitled(QWidget* window, const QString& title) {
  for (QPushButton* button : window->findChildren<QPushButton*>())
    if (button->text() == title) return button;
  return nullptr;
}

// The scripting interface of the program on the session bus: whether the site runs, or none
// while the program does not answer (yet).
std::optional<bool> siteIsRunning(const QString& site) {
  QDBusMessage call = QDBusMessage::createMethodCall(CXScriptingService::kServiceName, CXScriptingService::kObjectPath,
                                                     CXScriptingService::kInterfaceName, QStringLiteral("IsRunning"));
  call << site;
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply.arguments().first().toBool();
}

TEST(EndToEndUser, DISABLED_FirstSession) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  const QString documentsFolder = QDir::homePath() + QStringLiteral("/Documents");
  ASSERT_TRUE(QDir().mkpath(documentsFolder));
  // The save panel as a user answers it: the proposed name, in the documents folder.
  QString proposedName;
  CXDocument::setSavePanelRunner([&](const QString& name) {
    proposedName = name;
    return documentsFolder + QLatin1Char('/') + name + QStringLiteral(".cxsite");
  });
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  QString sitePath;
  QString siteName;
  {
    auto controller = std::make_unique<CXAppController>();
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    controller->applicationShouldOpenUntitledFile();

    // A first start: the welcome window.
    NewIntroWindowController* intro = controller->introWindowController();
    ASSERT_TRUE(intro);
    shoot(intro->window(), QStringLiteral("welcome"));
    QPushButton* newSite = buttonTitled(intro->window(), QStringLiteral("Create a New Site..."));
    ASSERT_TRUE(newSite);
    newSite->click();
    ASSERT_TRUE(waitUntil([&] { return documents.documents().size() == 1; }));
    CXDocument* document = documents.documents().first();

    // The chooser: the Davis family, then the units, then the save panel.
    NewDocumentWindowController* chooser = document->docController();
    ASSERT_TRUE(chooser);
    shoot(chooser->window(), QStringLiteral("chooser"));
    ASSERT_EQ(chooser->viewController()->selectedClass(), QStringLiteral("DavisAgent"));
    chooser->nextButton()->click();
    chooser->nextButton()->click();
    ASSERT_TRUE(waitUntil([&] { return document->agent() != nullptr; }));
    EXPECT_TRUE(proposedName.startsWith(QStringLiteral("My ")));
    sitePath = document->fileName();
    siteName = document->displayName();
    EXPECT_EQ(sitePath, documentsFolder + QLatin1Char('/') + proposedName + QStringLiteral(".cxsite"));
    auto* davis = qobject_cast<DavisAgent*>(document->agent());
    ASSERT_TRUE(davis);

    // The agent window with the Davis pane: the emulation port from the port menu.
    AgentWindowController* agentWindow = document->agentWindowController();
    ASSERT_TRUE(agentWindow);
    ASSERT_TRUE(waitUntil([&] { return agentWindow->isWindowVisible(); }));
    auto* pane = qobject_cast<DavisViewController*>(agentWindow->viewController());
    ASSERT_TRUE(pane);
    // The pane lists the ports once the window is up.
    ASSERT_TRUE(waitUntil([&] { return !pane->isListingPorts(); }));
    QComboBox* ports = pane->serialPortBox();
    ASSERT_TRUE(ports);
    const int emulation = ports->findText(WeatherAgent::kEmulationSerialPortName);
    ASSERT_GE(emulation, 0) << "the port menu offers no emulation port";
    ports->setCurrentIndex(emulation);
    emit ports->activated(emulation);
    EXPECT_EQ(davis->portName(), WeatherAgent::kEmulationSerialPortName);
    // A quick station: short polls, and the console's unanswered first request given up soon.
    davis->setPollInterval(1.0);
    davis->setReadTimeout(0.5);
    davis->setBridgeIPPort(testing_support::freeTcpPort());

    // Start, and within a few polls the station's reading.
    ASSERT_TRUE(agentWindow->startStopToolbarItem());
    agentWindow->startStopToolbarItem()->trigger();
    ASSERT_TRUE(waitUntil([&] { return davis->isRunning(); }));
    QLabel* status = agentWindow->agentStatusViewController()->agentStatus();
    ASSERT_TRUE(waitUntil([&] { return status->text() == QStringLiteral("Data received from station."); }, std::chrono::milliseconds(kChildProgramWaitMs)))
        << status->text().toStdString();

    // Every view of the agent window, and each sharing pane.
    for (const QString& view : {QStringLiteral("Agent"), QStringLiteral("Sharing"), QStringLiteral("Site")}) {
      QAction* item = agentWindow->toolbarItem(view);
      ASSERT_TRUE(item) << view.toStdString();
      item->trigger();
      EXPECT_EQ(agentWindow->lastSelectedToolbarItemIdentifier(), view);
      shoot(agentWindow->window(), QStringLiteral("agent-window-%1").arg(view.toLower()));
      if (view != QStringLiteral("Sharing")) continue;
      QTabWidget* tabs = agentWindow->sharingTabView();
      ASSERT_TRUE(tabs);
      for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QString tabName = tabs->tabText(i).remove(QLatin1Char('&')).toLower();
        tabName.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        shoot(agentWindow->window(), QStringLiteral("sharing-%1").arg(tabName));
      }
    }
    agentWindow->toolbarItem(QStringLiteral("Agent"))->trigger();

    // The instrument window from the toolbar, showing the emulated console's reading.
    QAction* instruments = agentWindow->toolbarItem(QStringLiteral("Instruments"));
    ASSERT_TRUE(instruments);
    instruments->trigger();
    auto* instrumentWindow = qobject_cast<DavisInstrumentWindowController*>(
        document->windowOfClass(QStringLiteral("DavisInstrumentWindowController")));
    ASSERT_TRUE(instrumentWindow);
    ASSERT_TRUE(waitUntil([&] { return instrumentWindow->isWindowVisible(); }));
    // The gauges go to the emulated console's reading (their needles move there in steps).
    const std::pair<const char*, double> readings[] = {
        {"relativeBarometricPressure", 30.057}, {"indoorTemperature", 82.2}, {"indoorHumidity", 42},
        {"outdoorTemperature", 78.3},           {"outdoorHumidity", 59},     {"windSpeed", 2},
        {"windDirection", 174},
    };
    QHash<QString, CXGaugeView*> gauges;
    for (const auto& [key, gauge] : instrumentWindow->viewController()->gauges()) gauges.insert(key, gauge);
    for (const auto& [key, value] : readings) {
      SCOPED_TRACE(key);
      CXGaugeView* gauge = gauges.value(QString::fromLatin1(key));
      ASSERT_TRUE(gauge);
      EXPECT_TRUE(waitUntil([&, value = value] { return std::abs(gauge->targetValue() - value) < 1e-6; }))
          << gauge->targetValue() << " " << gauge->lcdText().toStdString();
    }
    shoot(instrumentWindow->window(), QStringLiteral("instruments"));
    shootScreen(QStringLiteral("first-session"));

    // A start that cannot begin: a network address that is none. The alert (a real one, on the
    // X server) says why, so do the agent pane and the toolbar, which never says "Running".
    agentWindow->startStopToolbarItem()->trigger();
    ASSERT_FALSE(davis->isRunning());
    const QString workingType = davis->connectionType();
    const QString workingAddress = davis->networkAddress();
    const QString badAddress = QStringLiteral("http://127.0.0.1/y");
    davis->setConnectionType(davis->ipConnectionName());
    davis->setNetworkAddress(badAddress);
    QString alertTitle;
    QString alertText;
    QStringList toolbarWhileAlerted;
    QTimer watcher;
    watcher.setInterval(100);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      watcher.stop();
      alertTitle = box->text();
      alertText = box->informativeText();
      toolbarWhileAlerted << agentWindow->startStopToolbarItem()->text();
      // The alert on the screen, laid out.
      EXPECT_TRUE(waitUntil([&] { return box->windowHandle() && box->windowHandle()->isExposed(); }));
      EXPECT_TRUE(waitForPostedWork());
      const QImage alert = box->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      EXPECT_TRUE(alert.save(screenshotFolder() + QStringLiteral("/e2e-start-failure-alert.png")));
      EXPECT_TRUE(showsTexts(alert, *box));
      box->done(0);
    });
    watcher.start();
    agentWindow->startStopToolbarItem()->trigger();
    watcher.stop();
    EXPECT_FALSE(davis->isRunning());
    EXPECT_EQ(alertTitle, QStringLiteral("Bad Network Address"));
    EXPECT_TRUE(alertText.contains(badAddress)) << alertText.toStdString();
    EXPECT_EQ(toolbarWhileAlerted, QStringList{QStringLiteral("Stopped")});
    EXPECT_EQ(agentWindow->startStopToolbarItem()->text(), QStringLiteral("Stopped"));
    const QString paneText = agentWindow->agentStatusViewController()->agentStatus()->text();
    EXPECT_TRUE(paneText.startsWith(QStringLiteral("The agent could not start. Bad Network Address")))
        << paneText.toStdString();
    EXPECT_TRUE(paneText.contains(badAddress)) << paneText.toStdString();
    shoot(agentWindow->window(), QStringLiteral("agent-window-start-failure"));
    // Back to the working port, running again for the quit below.
    davis->setConnectionType(workingType);
    davis->setNetworkAddress(workingAddress);
    agentWindow->startStopToolbarItem()->trigger();
    ASSERT_TRUE(waitUntil([&] { return davis->isRunning(); }));

    // Quit: every site saved and remembered.
    ASSERT_TRUE(controller->applicationShouldTerminate());
    EXPECT_EQ(UserDefaults::standard().stringListForKey(QStringLiteral("OpenDocuments")), QStringList{sitePath});
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return documents.documents().isEmpty();
    }));
    controller.reset();
    CXDocument::setSavePanelRunner({});
  }

  // Start again, the real program with this user's folders: the site reopens and runs.
  const QString program = buildFolder() + QStringLiteral("/bin/Cirrolux");
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  QProcess cirrolux;
  cirrolux.setProcessChannelMode(QProcess::MergedChannels);
  cirrolux.start(program, {});
  ASSERT_TRUE(cirrolux.waitForStarted());
  const bool running = waitUntil([&] { return siteIsRunning(siteName).value_or(false); }, std::chrono::milliseconds(kChildProgramWaitMs));
  if (running) shootScreen(QStringLiteral("second-session"));
  cirrolux.terminate();  // a quit by signal saves and remembers the site, as the menu's does
  const bool ended = cirrolux.waitForFinished(kChildProgramWaitMs);
  const std::string output = cirrolux.readAll().toStdString();
  EXPECT_TRUE(running) << siteName.toStdString() << " is not running after the restart\n" << output;
  ASSERT_TRUE(ended) << output;
  EXPECT_EQ(cirrolux.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(cirrolux.exitCode(), 0) << output;
  UserDefaults::standard().synchronize();
}

}  // namespace
