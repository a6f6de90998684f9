// How the application controller joins the pieces: the menu items open About, Preferences, the
// support form and the update check; a site's agent is known to the scripting interface and the
// sleep and wake monitor while the site is open; logind's sleep and wake reach each agent once
// and are posted for everyone else; the site in front answers the instrument views' requests.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusMessage>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>

#include "Application/CXWorkspaceNotifications.h"
#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "Desktop/CXScriptingService.h"
#include "Desktop/CXSleepWakeMonitor.h"
#include "Desktop/PrivateSessionBus.h"
#include "LocalHTTPServer.h"
#include "NotificationCenter.h"
#include "QVLog.h"
#include "QVUpdateController.h"
#include "ShellTestSupport.h"
#include "UserDefaults.h"
#include "ui/AboutWindowController.h"
#include "ui/CXAppController.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "ui/CXSupportWindowController.h"
#include "ui/CXUpdateAlertPresenter.h"
#include "ui/PreferencesWindowController.h"
#include "ui/SiteData/DataCustodianWindowController.h"

using namespace shell_test;
using testing_support::waitUntil;

namespace {

QAction* menuItem(QMainWindow& window, const QString& menuTitle, const QString& itemTitle) {
  for (QAction* menu : window.menuBar()->actions()) {
    if (!menu->menu() || menu->text().remove(QLatin1Char('&')) != menuTitle) continue;
    for (QAction* item : menu->menu()->actions())
      if (item->text().remove(QLatin1Char('&')) == itemTitle) return item;
  }
  return nullptr;
}

class AppWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    ASSERT_TRUE(dir.isValid());
    UserDefaults::standard().removeValue("OpenDocuments");
    CXAppController::setURLOpener([this](const QString& url) { openedURLs.append(url); });
  }
  void TearDown() override {
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) closeAndWait(document);
    CXAppController::setURLOpener({});
    UserDefaults::standard().removeValue("OpenDocuments");
    UserDefaults::standard().removeValue(QVUpdateController::kFeedURLKey);
  }

  QString sitePath(const QString& name) const { return dir.path() + "/" + name + ".cxsite"; }

  QTemporaryDir dir;
  AlertRecorder alerts;
  SavePanel panel;
  QStringList openedURLs;
};

TEST_F(AppWiringTest, MenuItemsOpenAboutPreferencesAndTheSupportFormOnceEach) {
  CXAppController controller;
  QMainWindow window;
  controller.installMenuBar(window, nullptr);

  struct Case {
    const char* menu;
    const char* item;
    std::function<QWidget*()> shown;
    bool sameWindowAgain;  // a closed support form was a finished request: a fresh form comes
  };
  const Case cases[] = {
      {"Help", "About Cirrolux",
       [&]() -> QWidget* { return controller.abouter() ? controller.abouter()->window() : nullptr; }, true},
      {"Edit", "Preferences...",
       [&]() -> QWidget* { return controller.prefsWindow() ? controller.prefsWindow()->window() : nullptr; }, true},
      {"Help", "Send Support Request...",
       [&]() -> QWidget* {
         return controller.supportWindowController() ? controller.supportWindowController()->window() : nullptr;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    QAction* item = menuItem(window, c.menu, c.item);
    ASSERT_TRUE(item);
    item->trigger();
    QPointer<QWidget> first = c.shown();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    // Asked for while up: the same window, no second one.
    item->trigger();
    EXPECT_EQ(c.shown(), first.data());
    first->close();
    ASSERT_TRUE(waitUntil([&] { return !first || !first->isVisible(); }));
    item->trigger();
    QWidget* again = c.shown();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isVisible());
    if (c.sameWindowAgain) {
      EXPECT_EQ(again, first.data());
    }
    again->close();
  }
  EXPECT_TRUE(controller.abouter()->versionTextField()->text().startsWith("Version "));
}

TEST_F(AppWiringTest, CheckForUpdatesShowsTheCheckersAlertAndItsDownloadOpens) {
  testing_support::LocalHTTPServer server;
  ASSERT_TRUE(server.isListening());
  server.respond = [](const testing_support::LocalHTTPServer::Request&) {
    return testing_support::LocalHTTPServer::Reply{
        200,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
        "<item><enclosure url=\"https://downloads.cirrolux.test/Cirrolux-99.tar.gz\" "
        "sparkle:shortVersionString=\"99.0\" sparkle:version=\"99000\"/></item></channel></rss>",
        "application/rss+xml"};
  };
  UserDefaults::standard().setValue(QVUpdateController::kFeedURLKey, server.url("/appcast.xml").toString());
  QVUpdateController::sharedController().setRunningBuild("100");
  CXAppController controller;
  QMainWindow window;
  controller.installMenuBar(window, nullptr);
  QAction* item = menuItem(window, "Help", "Check For Updates...");
  ASSERT_TRUE(item);
  item->trigger();

  ASSERT_TRUE(waitUntil([&] { return controller.updatePresenter()->alertBox() != nullptr; }));
  QMessageBox* box = controller.updatePresenter()->alertBox();
  EXPECT_EQ(box->windowTitle(), "New Version Available");
  EXPECT_TRUE(box->isVisible());
  ASSERT_EQ(box->buttons().size(), 2);
  // Each button answers to its key (Alt+D downloads), as every alert's do.
  EXPECT_EQ(box->defaultButton()->text(), "&Download");
  EXPECT_EQ(box->buttons().at(1)->text().count('&'), 1);
  EXPECT_EQ(server.requests.size(), 1u);
  box->defaultButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !openedURLs.isEmpty(); }));
  EXPECT_EQ(openedURLs, QStringList{"https://downloads.cirrolux.test/Cirrolux-99.tar.gz"});
  QVUpdateController::sharedController().setRunningBuild(QString());
}

TEST_F(AppWiringTest, ASitesAgentIsScriptableUnderItsNameWhileOpenAndForgottenAfterClose) {
  CXAppController controller;
  CXScriptingService& scripting = *controller.scriptingService();
  CXDocument* document = makeSite(panel, sitePath("Backyard"));
  ASSERT_TRUE(document && document->agent());
  QPointer<WeatherAgent> agent = document->agent();
  EXPECT_EQ(scripting.siteNames(), QStringList{"Backyard"});
  EXPECT_EQ(scripting.agent("Backyard"), agent.data());
  EXPECT_TRUE(controller.sleepWakeMonitor()->agents().contains(agent.data()));

  closeAndWait(document);
  EXPECT_TRUE(scripting.siteNames().isEmpty());
  EXPECT_TRUE(controller.sleepWakeMonitor()->agents().isEmpty());

  // Reopened, the site is registered again, before any of its windows is shown.
  OptionalError error;
  CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(sitePath("Backyard"), false, &error);
  ASSERT_TRUE(reopened) << (error ? error->description.toStdString() : "");
  EXPECT_EQ(scripting.agent("Backyard"), reopened->agent());
  EXPECT_TRUE(controller.sleepWakeMonitor()->agents().contains(reopened->agent()));
}

TEST_F(AppWiringTest, LogindSleepStopsARunningSiteAndWakeStartsItAgainOnce) {
  PrivateSessionBus bus;
  const QString why = bus.start();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
  QDBusConnection logind = bus.connect("logind");
  ASSERT_TRUE(logind.registerService(CXSleepWakeMonitor::kLogindService));

  CXAppController controller;
  controller.setSleepWakeMonitor(std::make_unique<CXSleepWakeMonitor>(bus.connect("app")));
  ASSERT_TRUE(controller.sleepWakeMonitor()->isWatching());
  CXDocument* document = makeSite(panel, sitePath("Roof"));
  ASSERT_TRUE(document);
  auto* davis = dynamic_cast<DavisAgent*>(document->agent());
  ASSERT_TRUE(davis) << "the first family offered is expected to be Davis";
  davis->setConnectionType(davis->serialConnectionName());
  davis->setPortName(WeatherAgent::kEmulationSerialPortName);
  davis->setBridgeIPPort(testing_support::freeTcpPort());
  ASSERT_FALSE(davis->start().has_value());
  ASSERT_TRUE(davis->isRunning());

  QStringList posted;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QObject context;
  for (const QString& name : {kCXWorkspaceWillSleepNotification, kCXWorkspaceDidWakeNotification})
    center.addObserver(name, nullptr, [&posted](const Notification& note) { posted << note.name; }, &context);
  const auto prepareForSleep = [&](bool starting) {
    QDBusMessage signal = QDBusMessage::createSignal(CXSleepWakeMonitor::kLogindPath,
                                                     CXSleepWakeMonitor::kLogindManagerInterface, "PrepareForSleep");
    signal << starting;
    ASSERT_TRUE(logind.send(signal));
  };

  prepareForSleep(true);
  ASSERT_TRUE(waitUntil([&] { return posted.size() == 1; }));
  EXPECT_FALSE(davis->isRunning());
  // Told once: a second sleep note to the stopped agent would forget that it was running.
  EXPECT_TRUE(davis->startOnWake());
  prepareForSleep(false);
  ASSERT_TRUE(waitUntil([&] { return posted.size() == 2; }));
  EXPECT_TRUE(davis->isRunning());
  EXPECT_EQ(posted, (QStringList{kCXWorkspaceWillSleepNotification, kCXWorkspaceDidWakeNotification}));
  davis->stop();
  center.removeObservers(&context);
}

TEST_F(AppWiringTest, TheSiteInFrontAnswersForItsGraphAndCustodianWindows) {
  CXAppController controller;
  EXPECT_EQ(CXDocumentWindows::current(), nullptr);
  CXDocument* first = makeSite(panel, sitePath("First"));
  CXDocument* second = makeSite(panel, sitePath("Second"));
  ASSERT_TRUE(first && second);

  for (CXDocument* front : {first, second, first}) {
    QWidget* window = front->agentWindowController()->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitUntil([&] { return CXDocumentWindows::current() == &front->documentWindows(); }))
        << front->displayName().toStdString();
  }
  // No graph windows yet, and asking for one opens nothing; the front site's custodian opens
  // with the property.
  CXDocumentWindows* windows = CXDocumentWindows::current();
  EXPECT_TRUE(windows->graphWindowTitles().isEmpty());
  const qsizetype before = first->myWindowControllers().size();
  windows->addPropertiesToGraphWindow(0, {"outdoorTemperature"});
  EXPECT_EQ(first->myWindowControllers().size(), before);
  windows->showDataCustodianWindow(nullptr);
  windows->addPropertiesToDataCustodian({"outdoorTemperature"});
  EXPECT_EQ(first->myWindowControllers().size(), before + 1);
  auto* custodian = dynamic_cast<DataCustodianWindowController*>(first->windowOfClass("DataCustodianWindowController"));
  ASSERT_TRUE(custodian);
  EXPECT_EQ(custodian->viewController()->gridTables(), QStringList{"outdoorTemperature"});
  ASSERT_TRUE(waitUntil([&] { return !custodian->viewController()->isWorking(); }));

  // The front site closes: the one left takes its place; with none left there is no registry.
  closeAndWait(first);
  controller.updateFrontDocument();
  EXPECT_EQ(CXDocumentWindows::current(), &second->documentWindows());
  closeAndWait(second);
  EXPECT_EQ(CXDocumentWindows::current(), nullptr);
}

// The View menu's Graphs submenu holds the site's graph menu: filled as it opens, with one item a
// number property, each opening its graph.
TEST_F(AppWiringTest, TheViewMenusGraphsOpenTheSitesGraphs) {
  CXAppController controller;
  CXDocument* site = makeSite(panel, sitePath("Graphs"));
  ASSERT_TRUE(site && site->agent());
  QMainWindow window;
  controller.installMenuBar(window, site);
  QMenu* view = window.menuBar()->findChild<QMenu*>(QStringLiteral("View"));
  ASSERT_TRUE(view);
  view->popup(QPoint(0, 0));
  QMenu* graphs = view->findChild<QMenu*>(QStringLiteral("Graphs"));
  ASSERT_TRUE(graphs);
  graphs->popup(QPoint(0, 0));
  graphs->hide();
  view->hide();
  qsizetype numbers = 0;
  for (CXProperty* property : site->agent()->properties())
    if (property->type() != kCXStringPropertyType) ++numbers;
  const QList<QAction*> items = graphs->actions();
  ASSERT_EQ(items.size(), 3 + numbers);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Today's Temperatures"));
  EXPECT_TRUE(items[2]->isSeparator());
  const qsizetype before = site->windowsOfClass("PlotWindowController").size();
  items[3]->trigger();
  EXPECT_EQ(site->windowsOfClass("PlotWindowController").size(), before + 1);
  closeAndWait(site);
}

// File > Save As (Ctrl+Shift+S) writes the whole site to the place the save panel gives and the
// site lives there from then on; a cancelled panel writes nothing and the site stays where it was.
TEST_F(AppWiringTest, SaveAsWritesTheSiteToTheChosenPlaceAndACancelWritesNothing) {
  CXAppController controller;
  CXDocument* site = makeSite(panel, sitePath("Original"));
  ASSERT_TRUE(site && site->agent());
  site->agent()->setSiteName(QStringLiteral("Ridge <b>&</b>"));
  QMainWindow window;
  controller.installMenuBar(window, site);
  QAction* saveAs = window.menuBar()->findChild<QAction*>(QStringLiteral("saveAs"));
  ASSERT_TRUE(saveAs);
  EXPECT_EQ(saveAs->text(), QStringLiteral("Save &As..."));
  EXPECT_EQ(saveAs->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+S")));
  EXPECT_TRUE(saveAs->isEnabled());

  panel.path.clear();  // cancelled
  saveAs->trigger();
  EXPECT_EQ(QFileInfo(site->fileName()).canonicalFilePath(), QFileInfo(sitePath("Original")).canonicalFilePath());
  EXPECT_TRUE(alerts.alerts.isEmpty());

  panel.path = sitePath("Copy");
  saveAs->trigger();
  EXPECT_EQ(panel.proposed.last(), QStringLiteral("Original"));
  EXPECT_EQ(QFileInfo(site->fileName()).canonicalFilePath(), QFileInfo(sitePath("Copy")).canonicalFilePath());
  EXPECT_TRUE(QFileInfo(sitePath("Copy") + "/weather.db").isFile());
  EXPECT_TRUE(QFileInfo(sitePath("Original") + "/weather.db").isFile()) << "the first place keeps its site";
  EXPECT_TRUE(alerts.alerts.isEmpty());
  closeAndWait(site);

  OptionalError error;
  CXDocument* copy = CXDocumentController::sharedDocumentController().openDocument(sitePath("Copy"), true, &error);
  ASSERT_TRUE(copy && copy->agent()) << (error ? error->localizedDescription().toStdString() : "");
  EXPECT_EQ(copy->agent()->siteName().value_or(QString()), QStringLiteral("Ridge <b>&</b>"));
  closeAndWait(copy);

  QMainWindow empty;
  controller.installMenuBar(empty, nullptr);
  QAction* none = empty.menuBar()->findChild<QAction*>(QStringLiteral("saveAs"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->isEnabled());
}

}  // namespace
