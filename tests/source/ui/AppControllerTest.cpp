// The application controller: reopening the last run's sites, the welcome-window rule, quit, and
// plug-in installation with real bundle folders.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <QPointer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>

#include "Agents/WeatherAgent.h"
#include "Application/CXAppEnvironment.h"
#include "Application/CXSingleInstance.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "PlugInSupport/CXPlugIn.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "ShellTestSupport.h"
#include "SitePanelDriving.h"
#include "TypedKeys.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXWindowController.h"
#include "ui/AboutWindowController.h"
#include "ui/CXAppController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "ui/CXSupportWindowController.h"
#include "ui/NewIntroWindowController.h"
#include "ui/PreferencesWindowController.h"
#include "ChildProgramWait.h"

using namespace shell_test;

namespace {

class AppControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    UserDefaults::standard().removeValue("OpenDocuments");
    CXAppController::setURLOpener([this](const QString& url) { openedURLs.append(url); });
  }
  void TearDown() override {
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) closeAndWait(document);
    CXAppController::setAskBeforeReopeningForTesting({});
    CXAppController::setURLOpener({});
    UserDefaults::standard().removeValue("OpenDocuments");
    QDir(CXAppEnvironment::cxPluginsFolder()).removeRecursively();
  }

  QString site(const QString& name) {
    const QString path = dir.path() + "/" + name + ".cxsite";
    CXDocument* document = makeSite(panel, path);
    EXPECT_TRUE(document && document->agent());
    if (document) closeAndWait(document);
    return path;
  }

  // A bundle folder as a plug-in's build leaves it: the information file and a library file.
  QString bundle(const QString& folder, qint64 version, const QString& identifier = "org.example.Almanac") {
    const QString path = dir.path() + "/" + folder + "/Almanac.cx3plugin";
    QDir().mkpath(path);
    QFile info(path + "/Info.json");
    info.open(QIODevice::WriteOnly);
    info.write(QJsonDocument(QJsonObject{{"CXPlugInAPIVersion", 5},
                                         {"CFBundleVersion", version},
                                         {"CFBundleIdentifier", identifier},
                                         {"CFBundleExecutable", "libAlmanac.so"}})
                   .toJson());
    info.close();
    QFile library(path + "/libAlmanac.so");
    library.open(QIODevice::WriteOnly);
    library.write("not really a library");
    library.close();
    for (const QString& p : {path, path + "/Info.json", path + "/libAlmanac.so"})
      QFile::setPermissions(p, QFile::permissions(p) & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther));
    return path;
  }

  QTemporaryDir dir;
  AlertRecorder alerts;
  SavePanel panel;
  QStringList openedURLs;
};

TEST_F(AppControllerTest, ReopeningAsksOnlyWithTheKeyHeldAndSkipsMissingSites) {
  const QString a = site("A");
  const QString b = site("B");
  UserDefaults::standard().setValue("OpenDocuments", QStringList{a, dir.path() + "/Gone.cxsite", b});
  CXAppController controller;
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();

  CXAppController::setAskBeforeReopeningForTesting([] { return true; });
  alerts.answer = 1;  // "No"
  controller.openPreviouslyOpenedFiles();
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Open Previously Opened Documents?"));
  EXPECT_EQ(alerts.alerts[0].text, QStringLiteral("There are 3 documents ready to be opened."));
  EXPECT_EQ(alerts.alerts[0].buttons, (QStringList{"Yes", "No"}));
  EXPECT_TRUE(documents.documents().isEmpty());

  CXAppController::setAskBeforeReopeningForTesting([] { return false; });
  controller.openPreviouslyOpenedFiles();
  EXPECT_EQ(alerts.alerts.size(), 1);  // no question, and no alert for the missing one
  ASSERT_EQ(documents.documents().size(), 2);
  EXPECT_EQ(documents.documents()[0]->fileName(), a);
  EXPECT_EQ(documents.documents()[1]->fileName(), b);

  // Quit saves both and remembers them; the next quit with none open removes the key.
  ASSERT_TRUE(controller.applicationShouldTerminate());
  EXPECT_EQ(UserDefaults::standard().stringListForKey("OpenDocuments"), (QStringList{a, b}));
  testing_support::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return documents.documents().isEmpty();
  });
  CXAppController second;
  ASSERT_TRUE(second.applicationShouldTerminate());
  EXPECT_FALSE(UserDefaults::standard().contains("OpenDocuments"));
}

// Every site that does not open is named in its alert (a start may be given several, a file
// manager one the user never saw named); a name that is not there is said to be missing whatever
// it ends with, and a file that is there but no site is left alone.
TEST_F(AppControllerTest, ASiteThatDoesNotOpenIsNamedInItsAlert) {
  QDir().mkpath(dir.path() + "/Empty Site wört.cxsite");
  QFile notes(dir.path() + "/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.close();
  struct Case {
    QString name;
    QString title;  // empty: no alert
  };
  const Case cases[] = {
      {"Gone Site.cxsite", "File Doesn't Exist"},
      {"Gone Site", "File Doesn't Exist"},
      {"Gone Notes.txt", "File Doesn't Exist"},
      {"Empty Site wört.cxsite", "Cannot Open Database"},
      {"notes.txt", ""},
  };
  CXAppController controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    alerts.alerts.clear();
    const QString path = dir.path() + "/" + c.name;
    EXPECT_FALSE(controller.openFile(path));
    if (c.title.isEmpty()) {
      EXPECT_TRUE(alerts.alerts.isEmpty());
      continue;
    }
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].title, c.title);
    EXPECT_TRUE(alerts.alerts[0].text.contains(path)) << alerts.alerts[0].text.toStdString();
  }
  EXPECT_TRUE(CXDocumentController::sharedDocumentController().documents().isEmpty());
}

// A full disk at quit (every write beyond 0 bytes refused, as a file-size limit does): the quit
// tells of the failed save once, with the agent already stopped, and ends; the package on disk
// and the readings stored before stay as they were.
TEST_F(AppControllerTest, QuitWithAFullDiskShowsTheFailureOnceAndEnds) {
  const QString path = site("Full");
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  QPointer<CXDocument> document = documents.openDocument(path, true, nullptr);
  ASSERT_TRUE(document && document->agent());
  const QString table = document->agent()->properties().first()->propertyName();
  ASSERT_TRUE(document->db()->insertValue(table, 1700000123, QStringLiteral("61.25")).isOK());
  if (!document->agent()->isRunning()) {
    ASSERT_FALSE(document->agent()->start().has_value());
  }
  ASSERT_TRUE(document->agent()->isRunning());
  // The window moved since the last save, so a save would change the package.
  CXWindowController* window = document->myWindowControllers().first();
  window->setFrame(window->frame().translated(37, 23));

  QMap<QString, QByteArray> before;
  for (const QString& entry : {QStringLiteral("VersionInfo"), QStringLiteral("Windows"), QStringLiteral("WindowFrames")}) {
    QFile file(path + "/" + entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    before.insert(entry, file.readAll());
  }
  QList<bool> runningWhileAlerted;
  WeatherAgent* agent = document->agent();
  alerts.onAlert = [&](const CXAlert::Request&) { runningWhileAlerted.append(agent->isRunning()); };

  CXAppController controller;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = saved;
  full.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  const bool mayTerminate = controller.applicationShouldTerminate();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  EXPECT_TRUE(mayTerminate);
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_TRUE(alerts.alerts[0].title.contains(QStringLiteral("could not be saved"))) << alerts.alerts[0].title.toStdString();
  EXPECT_EQ(runningWhileAlerted, QList<bool>{false});
  EXPECT_TRUE(testing_support::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return document.isNull();
  }));
  EXPECT_EQ(UserDefaults::standard().stringListForKey("OpenDocuments"), QStringList{path});
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    QFile file(path + "/" + it.key());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
  }
  EXPECT_EQ(packageListing(path).filter(QStringLiteral("weather.db")).first(), QStringLiteral("weather.db"));

  QPointer<CXDocument> reopened = documents.openDocument(path, true, nullptr);
  ASSERT_TRUE(reopened);
  QStringList stored;
  reopened->db()->executeSQL(QStringLiteral("SELECT time, value FROM \"%1\"").arg(table), [&](const DBRowReader& row) {
    stored.append(QStringLiteral("%1=%2").arg(row.integerValue(0)).arg(row.textValue(1)));
    return true;
  });
  EXPECT_TRUE(stored.contains(QStringLiteral("1700000123=61.25"))) << stored.join(' ').toStdString();
}

TEST_F(AppControllerTest, TheWelcomeWindowAtAFirstStartAndWhenTheLastSiteCloses) {
  {
    CXAppController controller;
    EXPECT_FALSE(controller.applicationShouldOpenUntitledFile());
    ASSERT_TRUE(controller.introWindowController());  // nothing was ever remembered
  }
  UserDefaults::standard().setValue("OpenDocuments", QStringList{dir.path() + "/Some.cxsite"});
  CXAppController controller;
  EXPECT_FALSE(controller.applicationShouldOpenUntitledFile());
  EXPECT_FALSE(controller.introWindowController());
  EXPECT_FALSE(controller.applicationShouldOpenUntitledFile());  // later calls always show it
  ASSERT_TRUE(controller.introWindowController());
  NewIntroWindowController* intro = controller.introWindowController();
  EXPECT_TRUE(intro->window()->isVisible());
  intro->readTheUserGuide();
  EXPECT_EQ(openedURLs, QStringList{UserDefaults::standard().stringForKey("UserGuideAddress")});
  EXPECT_TRUE(intro->window()->isVisible());  // the guide leaves the window up

  // A site opens from the welcome window; when it closes, the welcome window comes back.
  intro->openNewDocument();
  EXPECT_FALSE(intro->window()->isVisible());
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  ASSERT_EQ(documents.documents().size(), 1);
  CXDocument* document = documents.documents().first();
  panel.path = dir.path() + "/FromWelcome.cxsite";
  document->docController()->nextButton()->click();
  document->docController()->nextButton()->click();
  ASSERT_TRUE(testing_support::waitUntil([&] { return document->agent() != nullptr; }));
  NewIntroWindowController* before = controller.introWindowController();
  document->agentWindowController()->window()->close();
  ASSERT_TRUE(testing_support::waitUntil([&] { return controller.introWindowController() != before; }));
  EXPECT_TRUE(controller.introWindowController()->window()->isVisible());
  EXPECT_EQ(controller.introWindowController()->recentDocuments().value(0), panel.path);
  EXPECT_TRUE(controller.introWindowController()->openButton()->isEnabled());
}

// Every road from the welcome window that ends with no site open ends with the welcome window
// again, up and taking input; only its Cancel ends the program.
TEST_F(AppControllerTest, EveryRoadThatLeavesNoSiteOpenEndsWithTheWelcomeWindow) {
  const QString good = site("Good");
  // A site that does not open: its database is not one.
  const QString broken = dir.path() + "/Broken.cxsite";
  ASSERT_TRUE(QDir().mkpath(broken));
  {
    QFile db(broken + "/weather.db");
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write("not a database, <b>whatever it says</b>\n");
  }
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  auto newSiteChooser = [&documents]() -> NewDocumentWindowController* {
    const QList<CXDocument*> open = documents.documents();
    return open.size() == 1 ? open.first()->docController() : nullptr;
  };
  struct Road {
    const char* what;
    QString listed;  // the one recent site the welcome window lists
    std::function<void(NewIntroWindowController&)> take;
    int alerts;  // the alerts on the way
  };
  const std::vector<Road> roads{
      {"Open Another Site, Cancel", good,
       [](NewIntroWindowController& intro) {
         drivePanel([](CXSitePanel& shown) { shown.reject(); });
         intro.openExistingFile();
       },
       0},
      {"Open Another Site, a site that does not open", good,
       [&](NewIntroWindowController& intro) {
         drivePanel([&](CXSitePanel& shown) {
           auto* name = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
           ASSERT_TRUE(name);
           name->setText(broken);
           static_cast<QDialog&>(shown).accept();  // Return in the name field
         });
         intro.openExistingFile();
       },
       1},
      {"a listed site that does not open", broken, [](NewIntroWindowController& intro) { intro.openSelectedFile(); },
       1},
      {"Create a New Site, Back", good,
       [&](NewIntroWindowController& intro) {
         intro.openNewDocument();
         ASSERT_TRUE(newSiteChooser());
         newSiteChooser()->previousButton()->click();
       },
       0},
      {"Create a New Site, the save panel cancelled", good,
       [&](NewIntroWindowController& intro) {
         panel.path.clear();
         intro.openNewDocument();
         ASSERT_TRUE(newSiteChooser());
         newSiteChooser()->nextButton()->click();
         newSiteChooser()->nextButton()->click();
       },
       0},
      {"a listed site opened and its window closed", good,
       [&](NewIntroWindowController& intro) {
         intro.openSelectedFile();
         ASSERT_EQ(documents.documents().size(), 1);
         documents.documents().first()->agentWindowController()->window()->close();
       },
       0},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    alerts.alerts.clear();
    UserDefaults::standard().setValue("RecentDocuments", QStringList{road.listed});
    CXAppController controller;
    controller.showWelcomeWindow();
    QPointer<NewIntroWindowController> first = controller.introWindowController();
    ASSERT_TRUE(first);
    road.take(*first);
    auto welcomeIsBack = [&] {
      NewIntroWindowController* now = controller.introWindowController();
      return now && now != first && !now->hasEnded() && now->window()->isVisible();
    };
    EXPECT_TRUE(testing_support::waitUntil(welcomeIsBack));
    // Nothing meant for the window that went (its close, the quit check after it) ends this one.
    EXPECT_TRUE(testing_support::expectNothingWithin(std::chrono::milliseconds(400),
                                                     [&] { return !welcomeIsBack() || controller.isTerminating(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), controller.introWindowController()->window());
    EXPECT_TRUE(documents.documents().isEmpty());
    EXPECT_EQ(alerts.alerts.size(), road.alerts);
    controller.introWindowController()->dismiss();
    closeEveryDocument();
  }
}

// A file manager opening a site while the welcome window is up (the last site closed) starts the
// program again, which hands the site to the running one: the site opens, the welcome window
// goes, and the site's windows take input.
TEST_F(AppControllerTest, ASiteHandedOnByALaterStartEndsTheWelcomeWindow) {
  const QString path = site("Handed");
  CXAppController controller;
  EXPECT_FALSE(controller.applicationShouldOpenUntitledFile());
  ASSERT_TRUE(controller.introWindowController());
  QPointer<QDialog> welcome = controller.introWindowController()->window();
  ASSERT_TRUE(welcome->isVisible());
  ASSERT_EQ(QApplication::activeModalWidget(), welcome.data());

  const QString socket = dir.path() + "/cirrolux.socket";
  CXSingleInstance running(socket);
  ASSERT_TRUE(running.listen());
  QObject::connect(&running, &CXSingleInstance::pathsReceived, &controller, &CXAppController::openForwardedPaths);
  auto later = std::async(std::launch::async, [&] {
    CXSingleInstance second(socket);
    return second.forwardToRunningInstance({path});
  });
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  ASSERT_TRUE(testing_support::waitUntil([&] { return documents.documents().size() == 1; }));
  ASSERT_TRUE(
      testing_support::waitUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(later.get());
  CXDocument* document = documents.documents().first();
  EXPECT_EQ(document->fileName(), path);
  EXPECT_TRUE(!welcome || !welcome->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // nothing keeps input from the site
  QWidget* agentWindow = document->agentWindowController()->window();
  EXPECT_TRUE(agentWindow->isVisible());
  // A key pressed in the site's window reaches it.
  bool reached = false;
  auto* key = new QAction(agentWindow);
  key->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
  key->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(key, &QAction::triggered, [&] { reached = true; });
  agentWindow->addAction(key);
  ASSERT_TRUE(typed_keys::activate(*agentWindow));
  typed_keys::press(*agentWindow, Qt::Key_F12, Qt::ControlModifier);
  EXPECT_TRUE(reached);
  delete key;
}

// The windows without a menu bar take its keys: Ctrl+W closes them (the welcome window as its
// Cancel does), Ctrl+Q quits as from any other window.
TEST_F(AppControllerTest, CtrlWAndCtrlQWorkInTheWindowsWithoutAMenuBar) {
  struct Case {
    const char* window;
    std::function<QWidget*(CXAppController&)> show;
  };
  const std::vector<Case> cases{
      {"welcome",
       [](CXAppController& c) {
         c.applicationShouldOpenUntitledFile();
         return c.introWindowController() ? static_cast<QWidget*>(c.introWindowController()->window()) : nullptr;
       }},
      {"preferences",
       [](CXAppController& c) {
         c.showPreferencesWindow();
         return c.prefsWindow() ? static_cast<QWidget*>(c.prefsWindow()->window()) : nullptr;
       }},
      {"about",
       [](CXAppController& c) {
         c.showAboutWindow();
         return c.abouter() ? static_cast<QWidget*>(c.abouter()->window()) : nullptr;
       }},
      {"support",
       [](CXAppController& c) {
         c.showSupportFormMenuAction();
         return c.supportWindowController() ? c.supportWindowController()->window() : nullptr;
       }},
  };
  for (const Case& c : cases) {
    for (const Qt::Key key : {Qt::Key_W, Qt::Key_Q}) {
      SCOPED_TRACE(std::string(c.window) + (key == Qt::Key_W ? " Ctrl+W" : " Ctrl+Q"));
      UserDefaults::standard().removeValue("OpenDocuments");
      CXAppController controller;
      QWidget* window = c.show(controller);
      ASSERT_TRUE(window);
      // The quit's trace: it forgets the sites of the last run when none is open.
      UserDefaults::standard().setValue("OpenDocuments", QStringList{dir.path() + "/Remembered.cxsite"});
      ASSERT_TRUE(typed_keys::activate(*window));
      typed_keys::press(*window, key, Qt::ControlModifier);
      if (key == Qt::Key_W) {
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(UserDefaults::standard().contains("OpenDocuments"));  // no quit
      } else {
        EXPECT_FALSE(UserDefaults::standard().contains("OpenDocuments"));
      }
      if (window->isVisible()) window->close();
    }
  }
}

TEST_F(AppControllerTest, EveryWindowCarriesTheProgramsIcon) {
  CXAppController controller;
  EXPECT_FALSE(controller.applicationShouldOpenUntitledFile());
  ASSERT_TRUE(controller.introWindowController());
  const QIcon shown = controller.introWindowController()->window()->windowIcon();
  // The icon built in (this machine's icon theme does not name the program), at the sizes a
  // desktop asks for: the program's picture, not the platform's blank default.
  for (const int size : {16, 48, 256}) {
    const QImage expected = QImage(QStringLiteral(":/ApplicationIcon/%1.png").arg(size))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(expected.isNull()) << size;
    const QImage image = shown.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image, expected) << "at " << size << " px";
  }
}

TEST_F(AppControllerTest, PlugInInstallationAsksFirstComparesVersionsAndRefusesUntrustedBundles) {
  CXAppController controller;
  const QString installed = CXAppEnvironment::cxPluginsFolder() + "/Almanac.cx3plugin";

  // The user declines: nothing copied.
  alerts.answer = 1;
  const QString v2 = bundle("v2", 2);
  EXPECT_TRUE(controller.copyPlugInAndLoadIfPossible(v2));
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Install Plug-in?"));
  EXPECT_TRUE(alerts.alerts[0].text.contains("org.example.Almanac"));
  EXPECT_TRUE(alerts.alerts[0].text.contains("version 2"));
  EXPECT_TRUE(alerts.alerts[0].text.contains(v2));
  EXPECT_FALSE(QFileInfo::exists(installed));

  struct Case {
    const char* what;
    QString path;
    QString title;
    QString text;
  };
  alerts.answer = 0;
  const std::vector<Case> cases{
      {"first install", v2, "Plug-in Installed", "The plug-in is installed and ready to go!"},
      {"same version", bundle("again", 2), "Plug-in Not Installed", "A plug-in of the same name is already installed."},
      {"older one", bundle("v1", 1), "Plug-in Not Installed", "A newer plug-in of the same name is already installed."},
      {"newer one", bundle("v3", 3), "Plug-in Installed",
       "The older version of the plug-in has been overwritten, but you will need to restart Cirrolux in order to use "
       "the newer version."},
  };
  for (const Case& c : cases) {
    alerts.alerts.clear();
    EXPECT_TRUE(controller.copyPlugInAndLoadIfPossible(c.path)) << c.what;
    ASSERT_EQ(alerts.alerts.size(), 2) << c.what;
    EXPECT_EQ(alerts.alerts[1].title, c.title) << c.what;
    EXPECT_EQ(alerts.alerts[1].text, c.text) << c.what;
  }
  EXPECT_EQ(CXPlugInManager::plugInBundleVersion(installed), 3);

  // Code someone else could have changed is refused before anything is asked: a library others
  // may write, and a bundle of another user. Only the superuser may give a file to another user;
  // elsewhere that case cannot be laid out, and the test says so once the others have run.
  struct Untrusted {
    const char* what;
    QString path;
    const char* why;
  };
  std::vector<Untrusted> untrusted;
  const QString groupWritable = bundle("shared", 9);
  QFile::setPermissions(groupWritable + "/libAlmanac.so",
                        QFile::permissions(groupWritable + "/libAlmanac.so") | QFileDevice::WriteGroup);
  untrusted.push_back({"writable by its group", groupWritable, "is writable by group or others"});
  const QString foreign = bundle("foreign", 9);
  const bool mayGiveAway = ::chown(QFile::encodeName(foreign).constData(), 54321, 54321) == 0;
  const int whyNot = mayGiveAway ? 0 : errno;
  if (mayGiveAway) untrusted.push_back({"of another user", foreign, "belongs to another user (uid 54321)"});
  for (const Untrusted& c : untrusted) {
    alerts.alerts.clear();
    EXPECT_TRUE(controller.copyPlugInAndLoadIfPossible(c.path)) << c.what;
    ASSERT_EQ(alerts.alerts.size(), 1) << c.what;
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Plug-in Not Installed")) << c.what;
    EXPECT_TRUE(alerts.alerts[0].text.startsWith("The plug-in was not installed.  The error is: ")) << c.what;
    EXPECT_TRUE(alerts.alerts[0].text.contains(QLatin1String(c.why)))
        << c.what << ": " << alerts.alerts[0].text.toStdString();
  }
  EXPECT_EQ(CXPlugInManager::plugInBundleVersion(installed), 3);

  // A bundle lying in the plug-ins folder already is left alone.
  alerts.alerts.clear();
  EXPECT_TRUE(controller.copyPlugInAndLoadIfPossible(installed));
  EXPECT_TRUE(alerts.alerts.isEmpty());
  EXPECT_FALSE(controller.openFile(dir.path() + "/notes.txt"));
  if (!mayGiveAway)
    GTEST_SKIP() << "the bundle of another user needs the superuser (chown: " << std::strerror(whyNot)
                 << "); every other case ran";
}

// A plug-in installed as a link to the user's own build of it: a newer version replaces the
// link, never the folder it leads to, and nothing is left beside it in the plug-ins folder.
TEST_F(AppControllerTest, ANewerPlugInReplacesALinkAtItsNameAndLeavesTheLinkedFolderAsItWas) {
  CXAppController controller;
  const QString folder = CXAppEnvironment::cxPluginsFolder();
  const QString installed = folder + "/Almanac.cx3plugin";
  const QString own = bundle("own-build", 1);
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::link(own, installed));
  const QString newer = bundle("v4", 4);

  alerts.answer = 0;
  EXPECT_TRUE(controller.copyPlugInAndLoadIfPossible(newer));
  ASSERT_EQ(alerts.alerts.size(), 2);
  EXPECT_EQ(alerts.alerts[1].title, QStringLiteral("Plug-in Installed"));
  EXPECT_FALSE(QFileInfo(installed).isSymLink());
  EXPECT_EQ(CXPlugInManager::plugInBundleVersion(installed), 4);
  EXPECT_EQ(CXPlugInManager::plugInBundleVersion(own), 1);
  EXPECT_TRUE(QFileInfo::exists(own + "/libAlmanac.so"));
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Almanac.cx3plugin"});
}

// The program as a user has it: its start-up (the names main gives Qt, the launch steps), a
// plug-in bundle opened and installed, the plug-in working in the open site at once, and the real
// program started again with the site loading it from the same folder. Everything the program
// writes lies in the one application folder. Runs in a child process of this program (start-up
// installs the process's log and crash handler), the disabled test below run by name.
TEST(ApplicationStartUp, APlugInInstalledThroughTheProgramLoadsAtOnceAndAfterARestart) {
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=ApplicationStartUpUser.DISABLED_InstallsAPlugInAndStartsAgain")});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(child.waitForFinished(kChildProgramWaitMs)) << "the session did not end";
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

QString textOfLogs(const QString& folder) {
  QString text;
  for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
    QFile log(file.filePath());
    if (log.open(QIODevice::ReadOnly)) text += QString::fromUtf8(log.readAll());
  }
  return text;
}

TEST(ApplicationStartUpUser, DISABLED_InstallsAPlugInAndStartsAgain) {
  CXAppEnvironment::setApplicationIdentity(QStringLiteral("1"));
  const QString home = QDir::homePath();
  const QString applicationFolder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Cirrolux");
  AlertRecorder alerts;  // "Install", then "OK"
  SavePanel panel;
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  const QString sitePath = home + QStringLiteral("/Station.cxsite");
  const QString installed = applicationFolder + QStringLiteral("/Library/PlugIns/Almanac.cx3plugin");
  {
    auto controller = std::make_unique<CXAppController>();
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    CXDocument* document = makeSite(panel, sitePath);
    ASSERT_TRUE(document && document->agent() && document->agent()->plugInManager());

    // A bundle as a plug-in's build leaves it.
    const QString bundle = home + QStringLiteral("/Downloads/Almanac.cx3plugin");
    ASSERT_TRUE(QDir().mkpath(bundle));
    QFile info(bundle + QStringLiteral("/Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QJsonDocument(QJsonObject{{"CXPlugInAPIVersion", 5},
                                         {"CFBundleVersion", 1},
                                         {"CFBundleIdentifier", "org.cirrolux.test.Almanac"},
                                         {"CFBundleExecutable", "libAlmanac.so"}})
                   .toJson());
    info.close();
    ASSERT_TRUE(QFile::copy(QStringLiteral(CIRROLUX_TEST_PLUGIN_LIBRARY), bundle + QStringLiteral("/libAlmanac.so")));

    EXPECT_TRUE(controller->openFile(bundle));
    ASSERT_EQ(alerts.alerts.size(), 2);
    EXPECT_EQ(alerts.alerts[1].text, CXAppEnvironment::kPlugInReadyText);
    EXPECT_TRUE(QFileInfo(installed + QStringLiteral("/Info.json")).isFile());
    // Ready to go, as the user was told: working in the open site.
    const QList<CXPlugInInstance*> loaded = document->agent()->plugInManager()->availablePlugIns();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first()->bundleIdentifier(), QStringLiteral("org.cirrolux.test.Almanac"));

    ASSERT_TRUE(controller->applicationShouldTerminate());
    ASSERT_TRUE(testing_support::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return documents.documents().isEmpty();
    }));
  }

  // The real program, started again on the site.
  const QString program = QStringLiteral(CIRROLUX_BUILD_DIR) + QStringLiteral("/bin/Cirrolux");
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  QProcess cirrolux;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("CIRROLUX_QUIT_AFTER_FIRST_WINDOW"), QStringLiteral("1"));
  cirrolux.setProcessEnvironment(environment);
  cirrolux.setProcessChannelMode(QProcess::MergedChannels);
  const QString logsBefore = textOfLogs(applicationFolder + QStringLiteral("/Library/Logs"));
  cirrolux.start(program, {sitePath});
  ASSERT_TRUE(cirrolux.waitForStarted());
  ASSERT_TRUE(cirrolux.waitForFinished(kChildProgramWaitMs));
  const QString output = QString::fromUtf8(cirrolux.readAll());
  EXPECT_EQ(cirrolux.exitCode(), 0) << output.toStdString();
  const QString logs = textOfLogs(applicationFolder + QStringLiteral("/Library/Logs"));
  EXPECT_GT(logs.count(QStringLiteral("Test Plug-In v1 plug-in loaded")),
            logsBefore.count(QStringLiteral("Test Plug-In v1 plug-in loaded")))
      << output.toStdString() << logs.toStdString();

  // One root: the folders of the program and of its library are the same ones.
  for (const QString& folder : {QStringLiteral("Library/Logs"), QStringLiteral("Library/PlugIns"),
                                QStringLiteral("Temporary Items"), QStringLiteral("Documents")})
    EXPECT_TRUE(QFileInfo(applicationFolder + QLatin1Char('/') + folder).isDir()) << folder.toStdString();
  EXPECT_FALSE(QFileInfo::exists(applicationFolder + QStringLiteral("/Cirrolux")));
  const QStringList data = QDir(qEnvironmentVariable("XDG_DATA_HOME")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  EXPECT_EQ(data, QStringList{QStringLiteral("Cirrolux")});
}

}  // namespace
