// The agent window: the web addresses it opens (map, service pages, help), start and stop through
// its toolbar and scripts, the view swap, and its archive keys in a real site package made and
// reopened as a user does. Pictures of each view and of the sharing panes go into the build
// folder.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include "Agents/SerialNetworkAgent.h"
#include "Agents/UploadServiceDescriptor.h"
#include "DBManager.h"
#include "PictureProbes.h"
#include "QuietAgent.h"
#include "LocalFtpServer.h"
#include "ServiceTestSupport.h"
#include "Services/CWOPServiceController.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "Services/ui/StatusViewController.h"
#include "ShellTestSupport.h"
#include "Site/CXSitePackage.h"
#include "UserDefaults.h"
#include "ui/AgentStatusViewController.h"
#include "ui/AgentViewControllerRegistry.h"
#include "ui/AgentWindowController.h"
#include "ui/SharingServices.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "Widgets/ui/CXIdentifierFormatters.h"
#include "Widgets/ui/CXLedImage.h"

using namespace shell_test;

namespace {

QString screenshotFolder() {
  // The folder sits under the directory named by the CIRROLUX_BUILD_DIR environment variable.
  // mkpath makes missing parents too and succeeds when the folder exists already, so calling this
  // for each picture does no harm.
  const QString folder = QString::fromUtf8(qgetenv("CIRROLUX_BUILD_DIR")) + "/screenshots";
  QDir().mkpath(folder);
  return folder;
}

// Writes the picture of the window into the build folder and checks that it shows `shown` (the
// view or page just chosen) drawn in its place, and the texts of the window's controls.
void expectPictured(QWidget& window, const QWidget& shown, const QString& name) {
  QApplication::processEvents();  // the layout that follows the switch
  // The conversion gives both probes one pixel format, whatever format the grab comes in.
  const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // ASSERT_TRUE returns from this helper, not from the test that called it. A picture that cannot
  // be saved skips the two checks below, is reported as a failure, and the calling test goes on
  // with its next view.
  ASSERT_TRUE(picture.save(screenshotFolder() + "/" + name + ".png")) << name.toStdString();
  EXPECT_TRUE(showsDrawn(picture, window, shown)) << name.toStdString();
  EXPECT_TRUE(showsTexts(picture, window)) << name.toStdString();
}

// Comparing the encoded bytes keeps the percent signs visible. A %23 that had turned into a plain
// # would mean another address, and here it fails the comparison.
QByteArray encoded(const QUrl& url) { return url.toEncoded(); }

// A station whose start fails, as one whose port cannot be opened.
class RefusingAgent : public QuietAgent {
 public:
  QString archiveClassName() const override { return QStringLiteral("RefusingAgent"); }
  // The base class's start is not called, so nothing begins to run. The attempt is counted before
  // the error is returned, which lets a test tell a refused start from one that was never tried.
  OptionalError start() override {
    ++starts;
    return Error(QStringLiteral("org.cirrolux.Cirrolux.ErrorDomain"), -101, QStringLiteral("The port is busy."));
  }
  OptionalError stop() override {
    // Counts the call and then stops as the base does, so the window sees ordinary behaviour while
    // the test can check whether a stop followed the refused start.
    ++stops;
    return QuietAgent::stop();
  }
  int starts = 0;
  int stops = 0;
};

// A settings pane registered as a driver's would be.
class RegisteredPane : public AgentViewController {
 public:
  QString archiveClassName() const override { return QStringLiteral("RegisteredPane"); }
  void helpButtonAction() override { ++helpRequests; }
  int helpRequests = 0;
};
// A namespace-scope object, so the pane is registered during static initialization, before a test
// runs. The name given here has to equal the one PanedAgent::viewControllerClass returns, or the
// window would not find this class.
const AgentViewControllerRegistration<RegisteredPane> kPaneRegistration(QStringLiteral("RegisteredPane"));

// Names the registered pane as its settings pane. Tests that need the agent view filled with a
// driver's pane use this class; the others make do with the plain QuietAgent.
class PanedAgent : public QuietAgent {
 public:
  QString viewControllerClass() const override { return QStringLiteral("RegisteredPane"); }
};

// Shared ground for the window tests. Opened addresses are recorded instead of reaching a browser,
// and alerts and save panels are answered by the helpers held here. Agents are given a pointer to
// db, so it has to outlive them: windows and agents that are locals of a test body are destroyed
// before TearDown and before these members.
class AgentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // From here on an address the window opens is appended to `opened`. Tests count that list as
    // well as read it, so an unexpected opening shows up as a wrong size.
    CXDesktopServices::setOpenerForTesting([this](const QUrl& url) { opened.append(url); });
    AgentWindowController::registerDefaults();
    // Values left in the user defaults would win over the registered ones. Removing the three
    // addresses lets each test start from the defaults and set only what it means to change.
    for (const char* key : {"UserGuideAddress", "MapServiceAddress", "WUWebSiteAddress"})
      UserDefaults::standard().removeValue(QString::fromLatin1(key));
  }
  void TearDown() override {
    // Closes documents that a test left open, such as the last one in ArchiveKeysInARealPackage or
    // those of a test cut short by a failed ASSERT. This happens while the recording opener is
    // still installed, so closing cannot open a real page.
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) closeAndWait(document);
    CXDesktopServices::setOpenerForTesting({});
  }

  // An agent with its seven services on an in-memory database.
  template <typename Agent = QuietAgent>
  std::unique_ptr<Agent> newAgent() {
    // The caller owns the agent until it moves it into a window's initWithAgent. After that the
    // local pointer is null, and tests reach the agent through window.agent().
    auto agent = std::make_unique<Agent>();
    agent->initWithDB(&db);
    return agent;
  }

  QTemporaryDir dir;
  DBManager db;
  AlertRecorder alerts;
  SavePanel panel;
  QList<QUrl> opened;
};

TEST_F(AgentWindowTest, MapAddressOfTheSite) {
  auto agent = newAgent();
  struct Case {
    const char* what;
    std::optional<QString> name, latitude, longitude;
    QByteArray expected;
  };
  // Coordinates are texts, read as numbers and written with six decimals: "47.5" becomes
  // 47.500000. The name goes into brackets, percent-encoded, so the & and # of "A&B #1" become %26
  // and %23 and neither starts a new parameter nor a fragment. A missing or unreadable coordinate
  // counts as 0, and the home page stands in when both are 0.
  const std::vector<Case> cases{
      {"named", "Home", "47.5", "-122.25", "https://maps.google.com/maps?q=47.500000,+-122.250000+(Home)&iwloc=A&hl=en"},
      {"no name", std::nullopt, "47.5", "-122.25",
       "https://maps.google.com/maps?q=47.500000,+-122.250000+(Unnamed%20Site)&iwloc=A&hl=en"},
      {"empty name", "", "1", "2", "https://maps.google.com/maps?q=1.000000,+2.000000+(Unnamed%20Site)&iwloc=A&hl=en"},
      {"a name with query characters stays one value", "A&B #1", "10", "20",
       "https://maps.google.com/maps?q=10.000000,+20.000000+(A%26B%20%231)&iwloc=A&hl=en"},
      {"latitude 0 still gets a map", "Equator", "0", "-78.5",
       "https://maps.google.com/maps?q=0.000000,+-78.500000+(Equator)&iwloc=A&hl=en"},
      {"at 0, 0 the map's home page", "Null Island", "0", "0", "https://maps.google.com/"},
      {"no place at all is 0, 0", "Nowhere", std::nullopt, "garbage", "https://maps.google.com/"},
  };
  // One agent serves all the cases, so each round sets all three values, including the absent
  // ones. Otherwise a case without a name would inherit the name of the case before it.
  for (const Case& c : cases) {
    agent->setSiteName(c.name);
    agent->setSiteLatitude(c.latitude);
    agent->setSiteLongitude(c.longitude);
    EXPECT_EQ(encoded(AgentWindowController::siteMapURL(*agent)), c.expected) << c.what;
  }
  // The map button opens it.
  agent->setSiteName(QStringLiteral("Home"));
  // The loop ends on the row without a place, so the first row's values are set again before the
  // window takes the agent. The button's address can then be compared with cases[0].
  agent->setSiteLatitude(QStringLiteral("47.5"));
  agent->setSiteLongitude(QStringLiteral("-122.25"));
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  window.window();
  // The site view is made when it is first shown. Without this call the search below would find no
  // mapButton and the click would go through a null pointer.
  window.showSiteView();
  window.window()->findChild<QPushButton*>("mapButton")->click();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(encoded(opened[0]), cases[0].expected);
}

// The page a button of a service's sharing tab opens, by the service and the button's label.
QUrl servicePage(const char* serviceKey, const char* label, const WeatherAgent* agent) {
  // Follows the same way a button does: the tab of the service, then the link with this label,
  // then webPageURL with the agent's identifiers filled in. An unknown service or label gives an
  // empty address, which matches none of the expected ones, so a renamed label fails the
  // comparison instead of passing unseen.
  const SharingTabDescriptor* tab = sharingTabForService(QLatin1String(serviceKey));
  if (!tab) return {};
  for (const SharingLink& link : tab->links)
    if (QLatin1String(link.label) == QLatin1String(label))
      return AgentWindowController::webPageURL(link, tab->serviceKey, agent);
  return {};
}

TEST_F(AgentWindowTest, ServicePagesWithAndWithoutIdentifiers) {
  auto agent = newAgent();
  // `without` is the address while the agent has no identifier for the service, `with` the one
  // after it is set. The Sign Up rows carry the same address twice, since an identifier must not
  // change them.
  struct Case {
    const char* serviceKey;
    const char* label;
    QByteArray without, with;
  };
  const std::vector<Case> cases{
      {"wuService", "Station Page", "https://www.wunderground.com/weatherstation/index.asp",
       "https://www.wunderground.com/weatherstation/WXDailyHistory.asp?ID=KWASEATT%26X%231"},
      {"wuService", "Sign Up", "https://www.wunderground.com/weatherstation/index.asp",
       "https://www.wunderground.com/weatherstation/index.asp"},
      {"wbService", "Station Page", "https://www.earthnetworks.com/main/authorization/signUp?",
       "https://weather.weatherbug.com/data/ecv.aspx?ID=p123"},
      {"wbService", "Sign Up", "https://www.earthnetworks.com/main/authorization/signUp?",
       "https://www.earthnetworks.com/main/authorization/signUp?"},
      {"weathercloudService", "Device Page", "https://app.weathercloud.net", "https://app.weathercloud.net/wab%2Fc%3Fd"},
      {"weathercloudService", "Sign Up", "https://app.weathercloud.net/signup", "https://app.weathercloud.net/signup"},
      {"wowService", "Site Page",
       "https://register.metoffice.gov.uk/WaveRegistrationClient/public/newaccount.do?service=weatherobservations",
       "https://wow.metoffice.gov.uk/weather/view?siteID=1234%2B5"},
      {"wowService", "Sign Up",
       "https://register.metoffice.gov.uk/WaveRegistrationClient/public/newaccount.do?service=weatherobservations",
       "https://register.metoffice.gov.uk/WaveRegistrationClient/public/newaccount.do?service=weatherobservations"},
      {"pwsService", "Station Page", "https://www.pwsweather.com/", "https://www.pwsweather.com/obs/MY%20STATION.html"},
      {"pwsService", "Sign Up", "https://www.pwsweather.com/register.php", "https://www.pwsweather.com/register.php"},
      {"cwopService", "Station Page", "http://www.wxqa.com/", "http://www.wxqa.com/cgi-bin/search1.cgi?keyword=CW1234"},
      {"cwopService", "Sign Up", "http://www.wxqa.com/SIGN-UP.html", "http://www.wxqa.com/SIGN-UP.html"},
  };
  EXPECT_EQ(encoded(AgentWindowController::sqlitePageURL()), "https://www.sqlite.org/");
  const auto trace = [](const Case& c) { return std::string(c.serviceKey) + " " + c.label; };
  // This pass has to come before the identifiers are set below, because both passes use the same
  // agent.
  for (const Case& c : cases)
    EXPECT_EQ(encoded(servicePage(c.serviceKey, c.label, agent.get())), c.without) << trace(c);
  // Four of the identifiers hold characters with a meaning in an address, to show that each is
  // encoded as one value: & and # become %26 and %23, the / and ? of the Weathercloud ID become
  // %2F and %3F, + becomes %2B and the space %20.
  agent->service<WUServiceController>()->setStationID(QStringLiteral("KWASEATT&X#1"));
  agent->service<WBServiceController>()->setPublisherID(QStringLiteral("p123"));
  agent->service<WeathercloudServiceController>()->setID(QStringLiteral("ab/c?d"));
  agent->service<WOWServiceController>()->setSiteID(QStringLiteral("1234+5"));
  agent->service<PWSServiceController>()->setStationID(QStringLiteral("MY STATION"));
  agent->service<CWOPServiceController>()->setNumber(QStringLiteral("CW1234"));
  for (const Case& c : cases)
    EXPECT_EQ(encoded(servicePage(c.serviceKey, c.label, agent.get())), c.with) << trace(c);

  // A site address set by the user may end in a slash; it is not doubled.
  UserDefaults::standard().setValue("WUWebSiteAddress", "https://wu.example.org/");
  EXPECT_EQ(encoded(servicePage("wuService", "Sign Up", agent.get())), "https://wu.example.org/weatherstation/index.asp");
  // The setting has to go before the button is tried, because the expected address in cases[0] is
  // built on the default site.
  UserDefaults::standard().removeValue("WUWebSiteAddress");

  // The station page button of the sharing view.
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  window.window();
  window.showSharingView();
  // The Weather Underground tab is the first one. Its button is looked for by its text among the
  // tab's buttons, and the assertion below stops the test if none carries it.
  QWidget* wuTab = window.sharingTabView()->widget(0);
  QPushButton* stationPage = nullptr;
  for (QPushButton* button : wuTab->findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("Station Page")) stationPage = button;
  ASSERT_TRUE(stationPage);
  stationPage->click();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(encoded(opened[0]), cases[0].with);
}

TEST_F(AgentWindowTest, HelpPagesOpenOnlyWebAddresses) {
  // Every tab of the sharing table has a help page of its own in the sharing chapter: one per
  // upload service row and the web server's, whatever services the tables hold.
  const QString chapter = QStringLiteral("sharing_your_weather_data#");
  // Collects the topics seen so far. Each tab's topic is looked up before it is added, so two tabs
  // that share a help page fail at the second one.
  QStringList topics;
  for (const UploadServiceDescriptor& service : uploadServices())
    EXPECT_TRUE(sharingTabForService(service.archiveKey)) << service.archiveKey.toStdString();
  for (const SharingTabDescriptor& tab : sharingTabs()) {
    SCOPED_TRACE(tab.name.toStdString());
    // The size check rejects a topic that is just the chapter with nothing behind the #, which
    // would open the chapter's top and not the tab's own section.
    EXPECT_TRUE(tab.helpTopic.startsWith(chapter) && tab.helpTopic.size() > chapter.size());
    EXPECT_FALSE(topics.contains(tab.helpTopic)) << "shared with another tab";
    topics.append(tab.helpTopic);
    // The # is left out of the encoding because it separates the page from its section. Encoded as
    // %23 it would become part of the page's id.
    EXPECT_EQ(encoded(AgentWindowController::helpPageURL(tab.helpTopic)),
              "https://www.cirrolux.org/guide/doku.php?id=" + QUrl::toPercentEncoding(tab.helpTopic, "#"));
  }
  EXPECT_TRUE(topics.contains(chapter + "http"));  // the web server's tab
  EXPECT_EQ(encoded(AgentWindowController::helpPageURL(QStringLiteral("setting_up_your_site#site_location"))),
            "https://www.cirrolux.org/guide/doku.php?id=setting_up_your_site#site_location");

  // The guide's address is a setting; one that is no web address opens nothing.
  UserDefaults::standard().setValue("UserGuideAddress", "http://127.0.0.1:8123/guide/");
  AgentWindowController window;
  window.initWithAgent(newAgent());
  window.helpPageAction(QStringLiteral("sharing_your_weather_data#wow"));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(encoded(opened[0]), "http://127.0.0.1:8123/guide/doku.php?id=sharing_your_weather_data#wow");
  // None of these four may be opened: three have a scheme other than http or https, and the last
  // is empty. The size check after the loop covers them and the map address together, since
  // `opened` must still hold the single page from before.
  for (const char* base : {"file:///etc", "javascript:alert(1)//", "ftp://127.0.0.1/guide", ""}) {
    UserDefaults::standard().setValue("UserGuideAddress", QString::fromLatin1(base));
    window.helpPageAction(QStringLiteral("sharing_your_weather_data#wow"));
  }
  UserDefaults::standard().setValue("MapServiceAddress", "file:///tmp/");
  // This agent has no coordinates, so the map address is the bare base address. With a file
  // address as the base it is refused in the same way as the guide's.
  window.showSiteMap();
  EXPECT_EQ(opened.size(), 1);
  UserDefaults::standard().removeValue("UserGuideAddress");
  UserDefaults::standard().removeValue("MapServiceAddress");
}

TEST_F(AgentWindowTest, StartStopItemScriptsAndTheStopWarning) {
  AgentWindowController window;
  window.initWithAgent(newAgent());
  WeatherAgent* agent = window.agent();
  window.showWindow();
  QAction* item = window.startStopToolbarItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), QStringLiteral("Stopped"));
  // startAgentAtStartup follows the user's or a script's last start or stop. It is checked beside
  // isRunning throughout this test because both have to change together.
  EXPECT_FALSE(window.startAgentAtStartup());

  item->trigger();
  EXPECT_TRUE(agent->isRunning());
  EXPECT_TRUE(window.startAgentAtStartup());
  EXPECT_EQ(item->text(), QStringLiteral("Running"));
  // The light is recognised by the colour of the pixel in the middle of the 24 by 24 icon, (12,
  // 12), which is compared with the colour CXLedImage gives for that name.
  EXPECT_EQ(item->icon().pixmap(24).toImage().pixelColor(12, 12), CXLedImage::colorForName("LED-Green"));
  // A script's start of a running agent changes nothing; its stop stops it.
  window.handleStartScriptCommand();
  EXPECT_TRUE(agent->isRunning());
  window.handleStopScriptCommand();
  EXPECT_FALSE(agent->isRunning());
  // A stop by script also withdraws the start at startup, just as a stop through the toolbar or
  // the warning does.
  EXPECT_FALSE(window.startAgentAtStartup());
  EXPECT_EQ(item->text(), QStringLiteral("Stopped"));
  EXPECT_EQ(item->icon().pixmap(24).toImage().pixelColor(12, 12), CXLedImage::colorForName("LED-Red"));
  window.handleStopScriptCommand();  // stopped already: nothing
  EXPECT_FALSE(agent->isRunning());
  window.handleStartScriptCommand();
  EXPECT_TRUE(agent->isRunning());

  // The stop warning, spelled right: "Don't Stop" keeps the agent running, "Stop" stops it.
  EXPECT_EQ(AgentWindowController::stopWarningText("Downloading."),
            QStringLiteral("Downloading.\n\nIf you wish to go ahead and stop the agent (at the risk of losing some "
                           "data), click the Stop button.\n\nIf you would rather not risk losing any data, click the "
                           "Don't Stop button and wait for the operations to complete."));
  // The answer is the index of the button pressed in the alert, in the order of the button list
  // checked below: 0 is "Don't Stop" and 1 is "Stop".
  alerts.answer = 0;
  window.alertUserOfRisksOfStoppingAgentWithTitle("Stop?", "Downloading.");
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts[0].buttons, (QStringList{"Don't Stop", "Stop"}));
  EXPECT_TRUE(alerts.alerts[0].critical);
  EXPECT_TRUE(agent->isRunning());
  alerts.answer = 1;
  window.alertUserOfRisksOfStoppingAgentWithTitle("Stop?", "Downloading.");
  EXPECT_FALSE(agent->isRunning());
  EXPECT_FALSE(window.startAgentAtStartup());

  // A start that fails is shown, and from the toolbar the agent is stopped again.
  AgentWindowController refusing;
  refusing.initWithAgent(newAgent<RefusingAgent>());
  // The cast holds because this window was given a RefusingAgent just above. It reaches the two
  // counters, which the WeatherAgent interface does not have.
  auto* station = static_cast<RefusingAgent*>(refusing.agent());
  refusing.window();
  refusing.startStopToolbarItem()->trigger();
  EXPECT_EQ(station->starts, 1);
  EXPECT_EQ(station->stops, 1);
  // The recorder has kept the two stop warnings from above, so the refused start is the third
  // alert, at index 2.
  ASSERT_EQ(alerts.alerts.size(), 3);
  EXPECT_EQ(alerts.alerts[2].title, QStringLiteral("The port is busy."));
  EXPECT_FALSE(refusing.startAgentAtStartup());
  // From a script the failure is shown and nothing more happens.
  refusing.handleStartScriptCommand();
  EXPECT_EQ(station->starts, 2);
  EXPECT_EQ(station->stops, 1);
}

TEST_F(AgentWindowTest, ViewsSwapInTheHostAreaAndArePictured) {
  auto agent = newAgent<PanedAgent>();
  agent->setStationName(QStringLiteral("Backyard Station"));
  agent->setSiteName(QStringLiteral("Home"));
  agent->service<WUServiceController>()->setStationID(QStringLiteral("KWASEATT12"));
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  // The driver's pane came from the registry by the agent's class name.
  auto* pane = dynamic_cast<RegisteredPane*>(window.viewController());
  ASSERT_TRUE(pane);
  window.showWindow();
  EXPECT_EQ(window.shownView(), window.agentView());
  EXPECT_TRUE(window.toolbarItem("Agent")->isChecked());
  EXPECT_TRUE(window.agentSettingsView()->isAncestorOf(pane->view()));
  EXPECT_TRUE(window.agentStatusView()->isAncestorOf(window.agentStatusViewController()->view()));
  // The window hands the help request on to the driver's pane, whose counter goes from 0 to 1.
  window.helpButtonAction();
  EXPECT_EQ(pane->helpRequests, 1);
  // The station's picture comes once the window has been painted.
  QLabel* stationPicture = window.agentStatusViewController()->agentImage();
  // Waiting here also matters for the picture taken next: grabbed earlier, it could lack the
  // station's image.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !stationPicture->pixmap().isNull(); }));
  expectPictured(*window.window(), *window.shownView(), "agent-window-agent");

  window.toolbarItem("Sharing")->trigger();
  EXPECT_EQ(window.shownView(), window.shareView());
  EXPECT_EQ(window.lastSelectedToolbarItemIdentifier(), QStringLiteral("Sharing"));
  EXPECT_EQ(window.sharingTabView()->count(), sharingTabs().size());
  // The stored station ID shows in its field, which upper-cases what is typed.
  auto* wuField = window.window()->findChild<QLineEdit*>("wuStationID");
  ASSERT_TRUE(wuField);
  EXPECT_EQ(wuField->text(), QStringLiteral("KWASEATT12"));
  EXPECT_TRUE(dynamic_cast<const WUStationIDFormatter*>(wuField->validator()));
  // clear empties the field and insert runs the validator over the new text, so "kxyz" is already
  // KXYZ when it reaches the service. Leaving out the clear would put the letters behind the
  // stored KWASEATT12.
  wuField->clear();
  wuField->insert("kxyz");
  EXPECT_EQ(window.agent()->service<WUServiceController>()->stationID(), QStringLiteral("KXYZ"));
  expectPictured(*window.window(), *window.shownView(), "agent-window-sharing");
  for (int tab = 0; tab < window.sharingTabView()->count(); ++tab) {
    // The page has to be the current one before the picture is taken, because expectPictured looks
    // for it drawn in the window. The walk also leaves the last tab selected, which the check
    // after the loop compares with the remembered index.
    window.sharingTabView()->setCurrentIndex(tab);
    QWidget* page = window.sharingTabView()->widget(tab);
    expectPictured(*window.window(), *page, "sharing-pane-" + page->objectName());
  }
  EXPECT_EQ(window.sharingLastTabSelected(), sharingTabs().size() - 1);

  // Choosing the view that is shown changes nothing.
  QWidget* before = window.shownView();
  window.showSharingView();
  EXPECT_EQ(window.shownView(), before);

  window.toolbarItem("Site")->trigger();
  EXPECT_EQ(window.shownView(), window.siteView());
  auto* siteName = window.window()->findChild<QLineEdit*>("siteName");
  ASSERT_TRUE(siteName);
  EXPECT_EQ(siteName->text(), QStringLiteral("Home"));
  // Replaces the name the way typing does, and the agent's site name has to follow at once,
  // without a save or a change of view.
  siteName->clear();
  siteName->insert("Hill");
  EXPECT_EQ(window.agent()->siteName(), QStringLiteral("Hill"));
  expectPictured(*window.window(), *window.shownView(), "agent-window-site");
  // An identifier of no view shows the agent view.
  window.showView("Bogus");
  EXPECT_EQ(window.shownView(), window.agentView());
  EXPECT_TRUE(window.toolbarItem("Agent")->isChecked());
}

// Each sharing tab's buttons open its own service's pages and its own help page, its fields and
// switch reach its own service, and its status pane shows that service: a row of the tabs' table
// wired to another service fails here.
TEST_F(AgentWindowTest, EachSharingTabReachesItsOwnServiceAndPages) {
  // The identifiers differ from service to service. A Station Page button wired to the wrong
  // service then builds an address with another identifier and does not match.
  auto agent = newAgent<PanedAgent>();
  agent->service<WUServiceController>()->setStationID(QStringLiteral("KWU1"));
  agent->service<WBServiceController>()->setPublisherID(QStringLiteral("p22"));
  agent->service<WeathercloudServiceController>()->setID(QStringLiteral("wc3"));
  agent->service<WOWServiceController>()->setSiteID(QStringLiteral("44"));
  agent->service<PWSServiceController>()->setStationID(QStringLiteral("PWS5"));
  agent->service<CWOPServiceController>()->setNumber(QStringLiteral("CW6"));
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  window.showWindow();
  window.showSharingView();
  WeatherAgent* a = window.agent();
  // One expected row of the sharing table. The names are the strings the program looks things up
  // by: the tab's object name, the service's archive key, its share switch and the property behind
  // the tab's first field.
  struct TabCase {
    const char* name;
    const char* serviceKey;  // none for the web server's tab
    const char* shareKey;
    const char* firstSetting;  // the setting of the tab's first field
    QList<const char*> links;  // the labels of its buttons to the service's pages
    const char* helpTopic;
  };
  const QList<TabCase> tabs{
      {"wu", "wuService", "shareViaWU", "stationID", {"Station Page", "Sign Up"},
       "sharing_your_weather_data#weather_underground"},
      {"wb", "wbService", "shareViaWB", "publisherID", {"Station Page", "Sign Up"}, "sharing_your_weather_data#weatherbug"},
      {"weathercloud", "weathercloudService", "shareViaWeathercloud", "ID", {"Device Page", "Sign Up"},
       "sharing_your_weather_data#weathercloud"},
      {"wow", "wowService", "shareViaWOW", "siteID", {"Site Page", "Sign Up"}, "sharing_your_weather_data#wow"},
      {"pws", "pwsService", "shareViaPWS", "stationID", {"Station Page", "Sign Up"}, "sharing_your_weather_data#pws"},
      {"cwop", "cwopService", "shareViaCWOP", "number", {"Station Page", "Sign Up"},
       "sharing_your_weather_data#citizens_weather_observer_program"},
      {"http", nullptr, nullptr, nullptr, {}, "sharing_your_weather_data#http"},
      {"ftp", "ftpService", "shareViaFTP", "server", {}, "sharing_your_weather_data#ftp"},
  };
  ASSERT_EQ(window.sharingTabView()->count(), tabs.size());
  const QList<StatusViewController*> panes = window.statusViewControllers();
  // Counts the upload services passed so far and runs apart from the tab index, because the web
  // server's tab has no service and no status pane. The http tab is number 6, so the ftp tab is
  // tab 7 but pane 6.
  int paneIndex = 0;
  for (int i = 0; i < tabs.size(); ++i) {
    const TabCase& c = tabs[i];
    SCOPED_TRACE(c.name);
    QWidget* tab = window.sharingTabView()->widget(i);
    ASSERT_EQ(tab->objectName(), QLatin1String(c.name));
    // Cleared for each tab, so that the list compared below holds just this tab's pages.
    opened.clear();
    QList<QUrl> expected;
    for (const char* label : c.links) expected.append(servicePage(c.serviceKey, label, a));
    expected.append(AgentWindowController::helpPageURL(QLatin1String(c.helpTopic)));
    // Clicks all the buttons of the tab. The lists are compared whole, so the order counts,
    // service pages first and help last, and a button too many or too few fails as well.
    for (QPushButton* button : tab->findChildren<QPushButton*>()) button->click();
    EXPECT_EQ(opened, expected);
    // The web server's tab ends here, its buttons checked. The continue also skips the ++paneIndex
    // at the foot of the loop.
    if (!c.serviceKey) continue;
    auto* share = tab->findChild<QCheckBox*>("share");
    ASSERT_TRUE(share);
    share->click();
    // Expects the full list of switches with one of them on, at this service's place, so a box
    // that also turns on a neighbour's switch fails. The second click turns it off again, which
    // keeps the list clean for the next tab.
    EXPECT_EQ(a->shareSwitches(), [&] {
      QList<bool> only(qsizetype(uploadServices().size()), false);
      only[paneIndex] = true;
      return only;
    }());
    share->click();
    EXPECT_FALSE(a->shareSwitch(QLatin1String(c.shareKey)));
    UploadService* service = a->service(QLatin1String(c.serviceKey));
    // The first field shows the service's setting, and what is typed there reaches that service.
    auto* field = tab->findChildren<QLineEdit*>().value(0);
    ASSERT_TRUE(field && service);
    EXPECT_EQ(field->text(), service->property(c.firstSetting).toString());
    // The typed text carries the tab's number, T0 for the first and T7 for the last, so a value
    // that reached another service cannot be mistaken for the right one.
    const QString typed = QStringLiteral("T%1").arg(i);
    field->setText(typed);
    // Qt sends textEdited for a user's typing but not for setText, so the signal is sent by hand
    // to act as the keyboard would.
    emit field->textEdited(typed);
    EXPECT_EQ(service->property(c.firstSetting).toString(), typed);
    ASSERT_LT(paneIndex, panes.size());
    EXPECT_EQ(panes[paneIndex]->service(), service);
    EXPECT_TRUE(tab->isAncestorOf(panes[paneIndex]->view()));
    ++paneIndex;
  }
  // Equal counts mean that no upload service was left without a tab in the table above.
  EXPECT_EQ(paneIndex, qsizetype(uploadServices().size()));
}

// The FTP tab's boxes are the FTP service's choices: a document unticked there does not reach
// the server (a real one on 127.0.0.1), one ticked does; and a choice a script changes by the
// agent's name moves its box.
TEST_F(AgentWindowTest, TheFTPTabsChoicesDecideWhatTheUploadSends) {
  testing_support::LocalFtpServer& server = testing_support::LocalFtpServer::shared();
  ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
  const QString folder = server.home() + QStringLiteral("/www/wx/");
  // Files from an earlier run would spoil the final checks. An old JSON file would pass for an
  // upload that never happened, and an old XML file would look like one that should not have been
  // sent.
  for (const QString& file : {FTPServiceController::kXMLFileName, FTPServiceController::kJSONFileName})
    QFile::remove(folder + file);
  MemoryCredentialStore::install();
  // Puts the credential store back on every way out of the test, including the early return of a
  // failed ASSERT. Locals are destroyed in reverse order, so the window and its agent go first and
  // the guard runs after them.
  const auto forgetStore = qScopeGuard([] { CredentialStore::setShared(nullptr); });

  auto agent = newAgent<PanedAgent>();
  // This pointer stays valid after the agent is moved into the window, since the move passes on
  // ownership and leaves the agent and its services where they are.
  FTPServiceController* ftp = agent->service<FTPServiceController>();
  ASSERT_TRUE(ftp);
  ftp->setServer(server.server());
  ftp->setUsername(testing_support::LocalFtpServer::kUser);
  ftp->setPassword(testing_support::LocalFtpServer::kPassword);
  ftp->setPassive(true);
  ftp->setPath(QStringLiteral("www/wx"));
  ftp->setUpdateInterval(3600.0);
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  window.showWindow();
  window.showSharingView();
  // Scripts reach the settings by property name on the agent, so the test uses the plain QObject
  // interface. The agent's name for a choice has the service's prefix: ftpSendXML stands for the
  // service's sendXML.
  QObject* scripted = window.agent();
  QWidget* tab = window.sharingTabView()->findChild<QWidget*>(QStringLiteral("ftp"));
  ASSERT_TRUE(tab);
  auto* instruments = tab->findChild<QCheckBox*>(QStringLiteral("sendInstruments"));
  auto* xml = tab->findChild<QCheckBox*>(QStringLiteral("sendXML"));
  auto* json = tab->findChild<QCheckBox*>(QStringLiteral("sendJSON"));
  ASSERT_TRUE(instruments && xml && json);
  EXPECT_FALSE(instruments->isChecked());
  EXPECT_TRUE(xml->isChecked());
  EXPECT_TRUE(json->isChecked());

  xml->click();
  EXPECT_FALSE(ftp->sendXML());
  EXPECT_FALSE(scripted->property("ftpSendXML").toBool());
  scripted->setProperty("ftpSendInstruments", true);
  EXPECT_TRUE(instruments->isChecked());
  // Turned off by the script and on again by the click, JSON ends ticked. Together with the XML
  // box unticked above, that is the state the upload is judged by.
  scripted->setProperty("ftpSendJSON", false);
  EXPECT_FALSE(json->isChecked());
  json->click();
  EXPECT_TRUE(ftp->sendJSON());
  // TLS is the service's own setting: off for a new site, and the box follows it both ways.
  auto* tls = tab->findChild<QCheckBox*>(QStringLiteral("requiresTLS"));
  ASSERT_TRUE(tls);
  EXPECT_FALSE(tls->isChecked());
  tls->click();
  EXPECT_TRUE(ftp->requiresTLS());
  // Besides checking the box, this leaves TLS off for the upload that follows.
  ftp->setRequiresTLS(false);
  EXPECT_FALSE(tls->isChecked());

  ftp->start();
  // A failed transaction ends the wait too, so a refused upload is reported at once with the
  // service's status text by the check below and does not run into the 30 second limit.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return ftp->successfulTransactions() + ftp->failedTransactions() >= 1 && ftp->progress() == 1.0; },
      std::chrono::seconds(30)));
  ftp->stop();
  EXPECT_EQ(ftp->successfulTransactions(), 1u) << ftp->status().toStdString();
  // Both files are needed as evidence. The JSON file shows that the upload reached this folder,
  // and without it the missing XML file would prove nothing.
  EXPECT_TRUE(QFile::exists(folder + FTPServiceController::kJSONFileName));
  EXPECT_FALSE(QFile::exists(folder + FTPServiceController::kXMLFileName));
}

TEST_F(AgentWindowTest, TheSharingAndSiteViewsAreMadeWhenFirstShownWithTheirContents) {
  auto agent = newAgent<PanedAgent>();
  agent->setSiteName(QStringLiteral("Home"));
  agent->setSiteLatitude(QStringLiteral("47.5"));
  agent->service<WUServiceController>()->setStationID(QStringLiteral("KWASEATT12"));
  // Set before the sharing view exists, so the ticked box and the filled field found later must
  // come from the agent's state at the moment the view is made.
  agent->setShareSwitch(QStringLiteral("shareViaWU"), true);
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  window.showWindow();
  // The window opens on the agent view with nothing of the other two made.
  EXPECT_FALSE(window.isShareViewLoaded());
  EXPECT_FALSE(window.isSiteViewLoaded());
  // The host area's count follows the making of the views: 1 with the agent view, 2 once sharing
  // has been shown, 3 with the site view as well.
  EXPECT_EQ(window.hostView()->count(), 1);
  EXPECT_FALSE(window.window()->findChild<QLineEdit*>("wuStationID"));

  window.toolbarItem("Sharing")->trigger();
  // Checked before the status panes are asked for, because that request makes the sharing view by
  // itself, as the end of this test shows, and would hide a view that the toolbar had failed to
  // make.
  ASSERT_TRUE(window.isShareViewLoaded());
  EXPECT_EQ(window.shownView(), window.shareView());
  EXPECT_EQ(window.hostView()->count(), 2);
  ASSERT_EQ(window.sharingTabView()->count(), sharingTabs().size());
  auto* wuField = window.shareView()->findChild<QLineEdit*>("wuStationID");
  ASSERT_TRUE(wuField);
  EXPECT_EQ(wuField->text(), QStringLiteral("KWASEATT12"));
  auto* share = window.sharingTabView()->widget(0)->findChild<QCheckBox*>("share");
  ASSERT_TRUE(share);
  EXPECT_TRUE(share->isChecked());
  // A pane for each service sits in its holder of the view just made.
  const QList<StatusViewController*> panes = window.statusViewControllers();
  ASSERT_EQ(panes.size(), qsizetype(uploadServices().size()));
  for (StatusViewController* pane : panes) EXPECT_TRUE(window.shareView()->isAncestorOf(pane->view()));
  expectPictured(*window.window(), *window.shownView(), "agent-window-sharing-first-shown");
  // Shown again, the same view.
  QWidget* made = window.shareView();
  // Going away and back has to give the same widget. A view made anew would lose its selected tab
  // and leave the pointers of its status panes behind.
  window.showAgentView();
  window.showSharingView();
  EXPECT_EQ(window.shownView(), made);

  window.toolbarItem("Site")->trigger();
  ASSERT_TRUE(window.isSiteViewLoaded());
  EXPECT_EQ(window.shownView(), window.siteView());
  EXPECT_EQ(window.hostView()->count(), 3);
  auto* siteName = window.siteView()->findChild<QLineEdit*>("siteName");
  auto* latitude = window.siteView()->findChild<QLineEdit*>("siteLatitude");
  ASSERT_TRUE(siteName && latitude);
  EXPECT_EQ(siteName->text(), QStringLiteral("Home"));
  EXPECT_EQ(latitude->text(), QStringLiteral("47.5"));
  expectPictured(*window.window(), *window.shownView(), "agent-window-site-first-shown");

  // Asked for before it was shown, a view is made too, and shows when chosen.
  AgentWindowController asked;
  asked.initWithAgent(newAgent<PanedAgent>());
  asked.window();
  EXPECT_FALSE(asked.isShareViewLoaded());
  // Asking for the status panes makes the view they sit in, but it must not switch to it: the
  // agent view stays the one shown until showSharingView is called.
  ASSERT_EQ(asked.statusViewControllers().size(), qsizetype(uploadServices().size()));
  EXPECT_TRUE(asked.isShareViewLoaded());
  EXPECT_EQ(asked.shownView(), asked.agentView());
  asked.showSharingView();
  EXPECT_EQ(asked.shownView(), asked.shareView());
}

TEST_F(AgentWindowTest, APackageSavedOnTheSharingViewReopensWithItMadeOnItsTab) {
  const QString path = dir.path() + "/Sharing.cxsite";
  CXDocument* document = makeSite(panel, path);
  ASSERT_TRUE(document && document->agentWindowController());
  AgentWindowController* window = document->agentWindowController();
  EXPECT_FALSE(window->isShareViewLoaded());
  window->showSharingView();
  // Index 3 is neither the first tab nor the last, so a restored window that merely falls back to
  // either end is noticed.
  window->sharingTabView()->setCurrentIndex(3);

  CXDocument* reopened = saveCloseAndReopen(document, path);
  ASSERT_TRUE(reopened);
  // The earlier pointer belonged to the document just closed, so the window is fetched again from
  // the reopened one.
  window = reopened->agentWindowController();
  ASSERT_TRUE(window);
  // Restoring makes the view that was selected and no other: sharing is there, while the site view
  // still waits for its first showing.
  EXPECT_TRUE(window->isShareViewLoaded());
  EXPECT_FALSE(window->isSiteViewLoaded());
  EXPECT_EQ(window->shownView(), window->shareView());
  EXPECT_TRUE(window->toolbarItem("Sharing")->isChecked());
  EXPECT_EQ(window->sharingTabView()->currentIndex(), 3);
  closeAndWait(reopened);
}

TEST_F(AgentWindowTest, ArchiveKeysInARealPackage) {
  const QString path = dir.path() + "/Archived.cxsite";
  CXDocument* document = makeSite(panel, path);
  ASSERT_TRUE(document && document->agentWindowController());
  AgentWindowController* window = document->agentWindowController();
  EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Agent - Archived"));
  // A new site opens stopped, on the agent view.
  EXPECT_FALSE(document->agent()->isRunning());
  EXPECT_EQ(window->shownView(), window->agentView());
  // The Graphs pull-down holds the document's graph menu.
  auto* graphs = window->toolbar()->findChild<QToolButton*>("Graphs");
  ASSERT_TRUE(graphs && graphs->menu());
  // popup sends the menu's aboutToShow signal, on which a menu can be filled, so it is opened and
  // hidden once before its entries are read. The size check then guards the access to the first
  // entry.
  graphs->menu()->popup(QPoint(0, 0));
  graphs->menu()->hide();
  ASSERT_GE(graphs->menu()->actions().size(), 3);
  EXPECT_EQ(graphs->menu()->actions()[0]->text(), QStringLiteral("Today's Temperatures"));

  // A serial agent gets the emulation port, so the start below needs no station attached. An agent
  // of another kind has no port name and is left as it is.
  if (auto* serial = dynamic_cast<SerialNetworkAgent*>(document->agent()))
    serial->setPortName(WeatherAgent::kEmulationSerialPortName);
  window->startStopToolbarItem()->trigger();
  ASSERT_TRUE(document->agent()->isRunning());
  // Chosen before the save, so the reopened window has something other than its default agent view
  // to show.
  window->showSiteView();

  // Saved while running: reopens started, on the view it was saved with.
  CXDocument* reopened = saveCloseAndReopen(document, path);
  ASSERT_TRUE(reopened);
  window = reopened->agentWindowController();
  ASSERT_TRUE(window);
  EXPECT_TRUE(reopened->agent()->isRunning());
  EXPECT_EQ(window->shownView(), window->siteView());
  EXPECT_TRUE(window->toolbarItem("Site")->isChecked());
  EXPECT_EQ(window->startStopToolbarItem()->text(), QStringLiteral("Running"));
  // Stopped through the window and saved: reopens stopped.
  window->startStopToolbarItem()->trigger();
  EXPECT_FALSE(reopened->agent()->isRunning());
  // saveDocument reports an error when it fails, so a false result here means the package was
  // written. The file has to be saved and closed before it is opened again from the disk.
  ASSERT_FALSE(reopened->saveDocument());
  closeAndWait(reopened);
  reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->agent()->isRunning());
  closeAndWait(reopened);

  // A package whose window was archived without a selected item opens on the agent view.
  QFile windows(path + "/Windows");
  ASSERT_TRUE(windows.open(QIODevice::ReadOnly));
  QByteArray archive = windows.readAll();
  windows.close();
  // replace does nothing when the text is not found, so this makes sure there is a key to rename.
  // Without it a changed key name would leave the archive as it was.
  ASSERT_TRUE(archive.contains("\"lastSelectedToolbarItemIdentifier\""));
  // Renaming the key keeps the archive well formed while the reader finds no selected item. The
  // package was last saved on the site view, so opening on the agent view below can come only from
  // the missing key and not from the stored value.
  archive.replace("\"lastSelectedToolbarItemIdentifier\"", "\"somethingElse\"");
  ASSERT_TRUE(windows.open(QIODevice::WriteOnly | QIODevice::Truncate));
  windows.write(archive);
  windows.close();
  reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
  ASSERT_TRUE(reopened);
  window = reopened->agentWindowController();
  EXPECT_EQ(window->lastSelectedToolbarItemIdentifier(), QStringLiteral("Agent"));
  EXPECT_EQ(window->shownView(), window->agentView());
  EXPECT_TRUE(window->toolbarItem("Agent")->isChecked());
}

}  // namespace
