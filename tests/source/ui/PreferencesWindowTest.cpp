// The Preferences window: the pane it opens on for each stored text, what a pane switch stores
// and how it resizes the window, the pre-release feed switch, the web server's page, and a
// picture of the window in the build folder.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QToolBar>

#include "QVUpdateController.h"
#include "UiTestSupport.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "ui/PreferencesWindowController.h"

namespace {

using Pane = PreferencesWindowController::Pane;

// Runs the real PreferencesWindowController against the shared user defaults and checks what it
// reads from them, writes to them and shows. The fixture empties the defaults these tests depend
// on before and after each test, and puts a recorder in place of the desktop's URL opener, so a
// page the controller opens lands in a list. Tests that depend on a stored value write it first,
// then build a controller or call its action, and read the result from the controller, the
// defaults, the list or a grabbed picture.
class PreferencesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared here as well as in TearDown, because the defaults outlive a test: a pane or feed
    // stored earlier would change what a new controller starts with.
    for (const QString& key : keys_) UserDefaults::standard().removeValue(key);
    // The opener captures this fixture, so TearDown has to replace it before the fixture is
    // destroyed.
    CXDesktopServices::setOpenerForTesting([this](const QUrl& url) { opened_ << url; });
  }
  void TearDown() override {
    for (const QString& key : keys_) UserDefaults::standard().removeValue(key);
    CXDesktopServices::setOpenerForTesting({});
  }

  // A test that makes the controller store under a further key must add that key here, or the
  // value leaks into later tests.
  const QStringList keys_ = {PreferencesWindowController::kLastPaneKey, PreferencesWindowController::kCheckForPreFlightBuildsKey,
                             PreferencesWindowController::kHTTPPortKey, QVUpdateController::kFeedURLKey};
  QList<QUrl> opened_;
};

TEST_F(PreferencesWindowTest, OpensOnThePaneOfTheStoredText) {
  struct Case {
    const char* stored;  // nullptr: nothing stored (a fresh installation)
    Pane pane;
    const char* toolbarItem;
  };
  // The stored text and the toolbar identifier differ for one pane: "Log" is stored, "Logging" is
  // the toolbar item. So "Logging" as stored text is unknown and, like "Quit" and the empty text,
  // falls back to the web server pane.
  const Case cases[] = {
      {nullptr, Pane::WebServer, "WebServer"}, {"WebServer", Pane::WebServer, "WebServer"},
      {"Graph", Pane::Graph, "Graph"},         {"Log", Pane::Log, "Logging"},
      {"Update", Pane::Update, "Update"},      {"Logging", Pane::WebServer, "WebServer"},
      {"Quit", Pane::WebServer, "WebServer"},  {"", Pane::WebServer, "WebServer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(nothing stored)");
    if (c.stored)
      UserDefaults::standard().setValue(PreferencesWindowController::kLastPaneKey, QString::fromLatin1(c.stored));
    else
      UserDefaults::standard().removeValue(PreferencesWindowController::kLastPaneKey);
    PreferencesWindowController controller;
    EXPECT_EQ(controller.currentPane(), c.pane);
    EXPECT_EQ(controller.selectedToolbarItemIdentifier(), QString::fromLatin1(c.toolbarItem));
    // Direct children only, since a recursive search would also return the controls inside the
    // pane. The list must hold exactly one widget, so a pane left behind from elsewhere fails too.
    EXPECT_EQ(controller.containerView()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly),
              QList<QWidget*>{controller.paneView(c.pane)});
  }
}

TEST_F(PreferencesWindowTest, EachPaneStoresItsOwnTextAndKeepsTheTopEdge) {
  PreferencesWindowController controller;
  QMainWindow* window = controller.window();
  struct Step {
    Pane pane;
    const char* stored;
  };
  // With nothing stored the window starts on the web server pane, so each step is a real change.
  // Log comes up twice, reached from the web server pane and then from Graph, which checks the
  // height difference from two starting points.
  for (const Step& step : {Step{Pane::Log, "Log"}, Step{Pane::Update, "Update"}, Step{Pane::Graph, "Graph"},
                           Step{Pane::Log, "Log"}, Step{Pane::WebServer, "WebServer"}}) {
    // The frame and both pane heights are read before the action is triggered, because the switch
    // changes the frame and the current pane.
    const QRect before = window->geometry();
    const int oldPaneHeight = controller.paneView(controller.currentPane())->height();
    const int newPaneHeight = controller.paneView(step.pane)->height();
    // Through the toolbar, as the user does it.
    for (QAction* action : controller.toolbar()->actions())
      if (action->objectName() == PreferencesWindowController::info(step.pane).toolbarIdentifier) action->trigger();
    EXPECT_EQ(UserDefaults::standard().stringForKey(PreferencesWindowController::kLastPaneKey), QString::fromLatin1(step.stored));
    EXPECT_EQ(window->geometry().top(), before.top());
    EXPECT_EQ(window->geometry().height() - before.height(), newPaneHeight - oldPaneHeight) << step.stored;
    EXPECT_EQ(controller.containerView()->height(), newPaneHeight);
    // The window fits the pane: besides it, only the toolbar.
    QCoreApplication::sendPostedEvents();
    // What neither the pane nor the toolbar takes up. The posted events are delivered first so
    // that pending layout work has settled the toolbar's height.
    const int rest = window->height() - newPaneHeight - controller.toolbar()->height();
    EXPECT_GE(rest, 0);
    EXPECT_LE(rest, 8);
  }
}

TEST_F(PreferencesWindowTest, ASwapToASmallerPaneShrinksTheWindowByTheDifference) {
  // A window of 400 with a 300 container (the rest is the toolbar) takes a 200 pane.
  const QRect frame = PreferencesWindowController::resizedWindowFrame(QRect(100, 50, 520, 400), 300, 200);
  // 400 + (200 - 300) = 300. Left, top and width pass through, so the bottom edge moves.
  EXPECT_EQ(frame, QRect(100, 50, 520, 300));
}

TEST_F(PreferencesWindowTest, ThePreReleaseSwitchSetsTheFeedAtOnceAndAgainAtTheNextOpening) {
  {
    // The inner scope destroys this controller before the next one is built, which therefore knows
    // the switch only from the defaults.
    PreferencesWindowController controller;
    EXPECT_FALSE(controller.checkForPreFlightBuilds());
    // SetUp removed the feed, so building the controller is enough to store the release feed.
    EXPECT_EQ(UserDefaults::standard().stringForKey(QVUpdateController::kFeedURLKey), PreferencesWindowController::kReleaseFeedURL);
    auto* box = controller.updateView()->findChild<QCheckBox*>(PreferencesWindowController::kCheckForPreFlightBuildsKey);
    ASSERT_NE(box, nullptr);
    // A click toggles the box and sends its signals as a user's click does.
    box->click();
    EXPECT_TRUE(controller.checkForPreFlightBuilds());
    EXPECT_EQ(UserDefaults::standard().stringForKey(QVUpdateController::kFeedURLKey),
              PreferencesWindowController::kPreReleaseFeedURL);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(PreferencesWindowController::kCheckForPreFlightBuildsKey));
  }
  // Someone else reset the feed; opening the window sets it again.
  UserDefaults::standard().removeValue(QVUpdateController::kFeedURLKey);
  PreferencesWindowController again;
  EXPECT_TRUE(again.checkForPreFlightBuilds());
  EXPECT_TRUE(again.updateView()->findChild<QCheckBox*>(PreferencesWindowController::kCheckForPreFlightBuildsKey)->isChecked());
  EXPECT_EQ(UserDefaults::standard().stringForKey(QVUpdateController::kFeedURLKey), PreferencesWindowController::kPreReleaseFeedURL);
}

TEST_F(PreferencesWindowTest, VisitServerOpensTheLocalPageOnTheServersPort) {
  PreferencesWindowController controller;
  struct Case {
    const char* stored;
    const char* url;
  };
  // Text that is not wholly a number, and a number above the highest port, 65535, both give port
  // 8000.
  for (const Case& c : {Case{"8080", "http://localhost:8080"}, Case{"80/../evil", "http://localhost:8000"},
                        Case{"70000", "http://localhost:8000"}}) {
    // Stored after the controller was built, so the port has to be read at each visit.
    UserDefaults::standard().setValue(PreferencesWindowController::kHTTPPortKey, QString::fromLatin1(c.stored));
    opened_.clear();
    controller.visitServer();
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0], QUrl(QString::fromLatin1(c.url))) << c.stored;
  }
  opened_.clear();
  controller.httpHelpButtonAction();
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_TRUE(opened_[0].toString().endsWith(QStringLiteral("/doku.php?id=application_preferences")));
}

TEST_F(PreferencesWindowTest, Screenshot) {
  // Stored before the controller is built, as the pane is chosen during construction.
  UserDefaults::standard().setValue(PreferencesWindowController::kLastPaneKey, QStringLiteral("Log"));
  PreferencesWindowController controller;
  QWidget& window = *controller.window();
  window.show();
  const QString path = screenshotPath(QStringLiteral("preferences-logging.png"));
  const QImage logging = grabImage(window);
  ASSERT_TRUE(logging.save(path)) << path.toStdString();
  EXPECT_GT(QFileInfo(path).size(), 0);
  // The picture shows the log pane, drawn with its texts.
  ASSERT_EQ(controller.currentPane(), PreferencesWindowController::Pane::Log);
  EXPECT_TRUE(controller.logView()->isVisible());
  EXPECT_TRUE(showsDrawn(logging, window, *controller.logView()));
  EXPECT_TRUE(showsTexts(logging, window));
  controller.showWebServerView();
  const QString web = screenshotPath(QStringLiteral("preferences-web-server.png"));
  const QImage server = grabImage(window);
  ASSERT_TRUE(server.save(web));
  EXPECT_GT(QFileInfo(web).size(), 0);
  // Now the web server pane, and the log pane is gone from the picture.
  EXPECT_TRUE(controller.webServerView()->isVisible());
  EXPECT_FALSE(controller.logView()->isVisible());
  EXPECT_TRUE(showsDrawn(server, window, *controller.webServerView()));
  EXPECT_TRUE(showsTexts(server, window));
  window.hide();
}

}  // namespace
