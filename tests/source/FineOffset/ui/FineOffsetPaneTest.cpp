// The Fine Offset pane and the five brands' panes: made by the agent's pane class name, the
// connection view following the agent and the console on the bus, the logging interval written to
// the agent, the help and web-site buttons, each brand's texts and logo, and the archive.

#include <gtest/gtest.h>

#include <QSpinBox>

#include "FineOffset/FineOffsetAgent.h"
#include "FineOffset/ui/FineOffsetViewController.h"
#include "TestSupport.h"
#include "USB/ui/USBUiTestSupport.h"
#include "UserDefaults.h"
#include "ui/AgentViewControllerRegistry.h"

namespace {

// Makes panes by way of the registry and agents that stay quiet while a scripted console is
// plugged in and out of the fixture's bus.
class FineOffsetPaneTest : public USBStationUiFixture {
 protected:
  // The pane the agent window would make for `agent`, given its agent.
  std::unique_ptr<FineOffsetViewController> paneFor(WeatherAgent& agent) {
    // The agent supplies just a class name; the registry turns it into a pane. A name that is not
    // registered, or a pane of another family, ends in a failed expectation and a null result.
    std::unique_ptr<AgentViewController> made = AgentViewControllerRegistry::instance().create(agent.viewControllerClass());
    auto* pane = dynamic_cast<FineOffsetViewController*>(made.get());
    EXPECT_TRUE(pane) << agent.viewControllerClass().toStdString();
    if (!pane) return nullptr;
    // From here the typed pointer below is the sole owner. Letting go before the cast was checked
    // would leak a pane of the wrong type.
    made.release();
    std::unique_ptr<FineOffsetViewController> owned(pane);
    owned->initWithAgent(&agent);
    return owned;
  }

  // Makes an agent whose response timeout and poll interval are both an hour, so neither runs out
  // during a test. Returns null if the class cannot be made.
  FineOffsetAgent* quietConsoleAgent(const QString& className) {
    auto* agent = makeAgent<FineOffsetAgent>(className);
    if (!agent) return nullptr;
    // The poll at plug-in time waits for answers the scripted device never gives.
    agent->setResponseTimeoutSecondsForTesting(3600.0);
    // With the next poll an hour away, no further requests go to the scripted device while the
    // sub-panes are being checked.
    agent->setPollIntervalSecondsForTesting(3600.0);
    return agent;
  }
};

// Walks the pane through its states in order: stopped, started without a console, console
// attached, console removed, stopped again. After start() and stop() the sub-pane is checked at
// once; after a change on the bus the test waits for it.
TEST_F(FineOffsetPaneTest, ConnectionViewFollowsTheAgentAndTheConsoleOnTheBus) {
  FineOffsetAgent* agent = quietConsoleAgent("FineOffsetAgent");
  ASSERT_TRUE(agent);
  auto pane = paneFor(*agent);
  ASSERT_TRUE(pane);
  QWidget* connection = pane->connectionView();
  ASSERT_TRUE(connection);
  EXPECT_EQ(pane->shownSubPane(), pane->agentStoppedView());
  EXPECT_EQ(pane->shownSubPane()->parentWidget(), connection);
  EXPECT_EQ(pane->shownSubPane()->objectName(), "agentStoppedView");

  // An empty optional is the good result here; one holding a value ends the test.
  ASSERT_FALSE(agent->start().has_value());
  EXPECT_EQ(pane->shownSubPane(), pane->stationNotConnectedView());

  // The manager's report of the consoles attached at the start goes first.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  // The ids are those the agents report as their vendor and product. The returned reference is
  // kept because unplugging needs it.
  ScriptedHIDDevice& console = bus_.plug(8, 0x1941, 0x8021);
  // The bus reports the arrival through the event loop, so the sub-pane is awaited and not read
  // straight away.
  ASSERT_TRUE(testing_support::waitUntil([&] { return pane->shownSubPane() == pane->stationConnectedView(); }));
  EXPECT_EQ(pane->stationConnectedView()->parentWidget(), connection);
  // Only the sub-pane shown sits in the connection view.
  EXPECT_FALSE(pane->stationNotConnectedView()->isVisibleTo(pane->view()));
  // Visibility is asked relative to the pane's view, which gives a true answer even though the
  // pane is not on screen.
  EXPECT_FALSE(pane->agentStoppedView()->isVisibleTo(pane->view()));

  // The reference to the device is not used again after this call.
  bus_.unplug(console);
  ASSERT_TRUE(testing_support::waitUntil([&] { return pane->shownSubPane() == pane->stationNotConnectedView(); }));
  agent->stop();
  EXPECT_EQ(pane->shownSubPane(), pane->agentStoppedView());
}

// Here the console is attached before the pane exists. The pane sees no arrival, so it must take
// its first sub-pane from the agent's present state.
TEST_F(FineOffsetPaneTest, ARunningAgentWithTheConsoleAttachedOpensOnTheConnectedSubPane) {
  FineOffsetAgent* agent = quietConsoleAgent("MaplinAgent");
  ASSERT_TRUE(agent);
  ASSERT_FALSE(agent->start().has_value());
  // The manager's report of the consoles attached at the start goes first.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  bus_.plug(8, 0x1941, 0x8021);
  // Without this wait the pane could be made before the agent knows of its console, and would open
  // on another sub-pane.
  ASSERT_TRUE(testing_support::waitUntil([&] { return agent->devicePluggedIn(); }));
  auto pane = paneFor(*agent);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->shownSubPane(), pane->stationConnectedView());
}

// Follows the interval in both directions: from the agent into the box when the pane is made, then
// from the box into the agent with each change, with no separate save step.
TEST_F(FineOffsetPaneTest, LoggingIntervalIsTheAgentsSetting) {
  FineOffsetAgent* agent = makeAgent<FineOffsetAgent>("TyconAgent");
  ASSERT_TRUE(agent);
  // Set before the pane is made, so the 5 in the box shows that it was filled from the agent.
  agent->setRecordingIntervalInMinutes(5);
  auto pane = paneFor(*agent);
  ASSERT_TRUE(pane);
  QSpinBox* box = pane->loggingIntervalBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->value(), 5);
  // QSpinBox announces a value only when it differs from the one it holds. The steps here do
  // change it each time: 5 to 30, then 255, then 1.
  box->setValue(30);
  EXPECT_EQ(agent->recordingIntervalInMinutes(), 30);
  // The console keeps the interval in one byte, and 0 would stop its logging.
  box->setValue(1000);
  EXPECT_EQ(agent->recordingIntervalInMinutes(), 255);
  // The box limits what it is given to its range, so 1000 became 255 and 0 becomes 1.
  box->setValue(0);
  EXPECT_EQ(agent->recordingIntervalInMinutes(), 1);
  // The setting travels with the agent into the site's archive.
  const QByteArray archive = KeyedArchiver::archivedData(*agent);
  KeyedUnarchiver reader(archive);
  auto reopened = reader.decodeRoot<FineOffsetAgent>();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->recordingIntervalInMinutes(), 1);
}

// Covers the help button with its normal setting first, then with four settings that must not open
// anything. opened_ collects the addresses the pane asks to have opened.
TEST_F(FineOffsetPaneTest, HelpOpensTheFineOffsetPageOfTheGuideAndNothingElse) {
  FineOffsetAgent* agent = makeAgent<FineOffsetAgent>("FineOffsetAgent");
  ASSERT_TRUE(agent);
  auto pane = paneFor(*agent);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->archiveClassName(), "FineOffsetViewController");
  EXPECT_FALSE(pane->webSiteButton());  // the plain Fine Offset pane names no maker's site
  pane->helpButton()->click();
  // Fatal, because the next line reads the first entry.
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0], QUrl("https://www.cirrolux.org/guide/doku.php?id=fine_offset"));

  // A setting that is no web address opens nothing.
  UserDefaults& defaults = UserDefaults::standard();
  // Two entries have a scheme other than a web one, and the last has the right scheme but no host.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "", "https://"}) {
    // The pane already exists at this point, so the button must read the setting at each click for
    // the change to take effect.
    defaults.setValue(USBStationViewController::kUserGuideKey, QString::fromLatin1(bad));
    pane->helpButton()->click();
  }
  // The defaults are shared by the whole process; removing the override lets later tests see the
  // normal address again.
  defaults.removeValue(USBStationViewController::kUserGuideKey);
  // The single entry is the one from the first click.
  EXPECT_EQ(opened_.size(), 1);
}

// What a brand's pane must show. A null banner or description means the brand leaves the common
// form's text alone, and the test then compares with a plain pane.
struct Brand {
  const char* agentClass;
  const char* paneClass;
  const char* banner;       // nullptr: the Fine Offset form's own
  const char* description;  // nullptr: the Fine Offset form's own
  const char* logo;
  const char* webSiteKey;
};

// The first brand keeps both common texts; the others replace both. The last column is a settings
// key and not an address, so the test looks the site up where it is stored.
const Brand kBrands[] = {
    {"AmbientWeatherAgent", "AmbientWeatherViewController", nullptr, nullptr, "AmbientWeatherLogo", "AmbientWeatherWebSite"},
    {"WeatherwiseAgent", "WeatherwiseViewController", "WeatherWise Solar Pro",
     "The Weatherwise Solar Pro family of weather stations connects to your computer via the USB port.", "WeatherwiseLogo",
     "WeatherwiseWebSite"},
    {"MaplinAgent", "MaplinViewController", "Maplin N96GY/N96FY",
     "Maplin is an electronics company in the United Kingdom which sells the USB Wireless Touchscreen Weather Forecaster "
     "models N96GY and N96FY. These stations connect to your directly to your computer via the USB port.",
     "MaplinLogo", "MaplinWebSite"},
    {"TyconAgent", "TyconViewController", "Tycon TP1080WC",
     "The ProWeatherStation TP1080WC from Tycon Power Systems connects to your directly to your computer via the USB port.",
     "TyconPowerSystems", "TyconWebSite"},
    {"NG256NCAgent", "NG256NCViewController", "National Geographic 256NC",
     "The National Geographic 256NC Wireless Weather Station connects to your directly to your computer via the USB port.",
     "NG", "NationalGeographicShopWebSite"},
};

// Makes a plain pane once as the reference for inherited texts, then builds an agent and a pane
// for each row and compares them.
TEST_F(FineOffsetPaneTest, EachBrandsPaneShowsItsOwnTextsLogoAndWebSite) {
  FineOffsetAgent* plain = makeAgent<FineOffsetAgent>("FineOffsetAgent");
  ASSERT_TRUE(plain);
  auto plainPane = paneFor(*plain);
  ASSERT_TRUE(plainPane);
  for (const Brand& brand : kBrands) {
    SCOPED_TRACE(brand.agentClass);
    FineOffsetAgent* agent = makeAgent<FineOffsetAgent>(brand.agentClass);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->viewControllerClass(), brand.paneClass);
    auto pane = paneFor(*agent);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->archiveClassName(), brand.paneClass);
    // For the first row the banner is null, so the expected text is taken from the plain pane; the
    // other rows are compared with their own string.
    EXPECT_EQ(pane->stationNameBanner()->text(), brand.banner ? QString::fromUtf8(brand.banner) : plainPane->stationNameBanner()->text());
    EXPECT_EQ(pane->stationDescription()->text(),
              brand.description ? QString::fromUtf8(brand.description) : plainPane->stationDescription()->text());
    EXPECT_FALSE(pane->stationDescription()->text().contains("Mac"));
    // An icon does not tell which picture it came from, so the name is read from a property on the
    // button. The next check shows that the picture itself was loaded.
    EXPECT_EQ(pane->logoButton()->property("logoImageName").toString(), brand.logo);
    EXPECT_FALSE(pane->logoButton()->icon().isNull());

    // Cleared for each brand, so that index 0 is this brand's help page and index 1 its web site.
    opened_.clear();
    pane->helpButton()->click();
    ASSERT_TRUE(pane->webSiteButton());
    pane->webSiteButton()->click();
    ASSERT_EQ(opened_.size(), 2);
    EXPECT_EQ(opened_[0], QUrl("https://www.cirrolux.org/guide/doku.php?id=fine_offset"));
    // Checked for scheme and host before it is compared, since an unset key would otherwise give
    // an empty address as the expected value.
    const QUrl site(UserDefaults::standard().stringForKey(QString::fromLatin1(brand.webSiteKey)));
    EXPECT_TRUE(site.scheme() == "https" && !site.host().isEmpty()) << site.toString().toStdString();
    EXPECT_EQ(opened_[1], site);
  }
}

// Archives the pane itself, with its agent inside, and decodes it under the base class, so the
// concrete pane class has to come from the stored name.
TEST_F(FineOffsetPaneTest, AStoredBrandPaneComesBackOfItsClassWithItsAgent) {
  FineOffsetAgent* agent = makeAgent<FineOffsetAgent>("NG256NCAgent");
  ASSERT_TRUE(agent);
  auto pane = paneFor(*agent);
  ASSERT_TRUE(pane);
  const QByteArray archive = KeyedArchiver::archivedData(*pane);
  // The quotes around the name make this a match for the whole JSON string and not for part of a
  // longer one.
  EXPECT_TRUE(archive.contains("\"NG256NCViewController\""));
  KeyedUnarchiver reader(archive);
  auto restored = reader.decodeRoot<AgentViewController>();
  ASSERT_TRUE(restored) << reader.errorString().toStdString();
  auto* brandPane = dynamic_cast<FineOffsetViewController*>(restored.get());
  ASSERT_TRUE(brandPane);
  EXPECT_EQ(brandPane->archiveClassName(), "NG256NCViewController");
  // Fatal, because the agent is used on the next line. It was decoded along with the pane; no
  // initWithAgent call is made here.
  ASSERT_TRUE(brandPane->agent());
  EXPECT_EQ(brandPane->agent()->archiveClassName(), "NG256NCAgent");
  EXPECT_EQ(brandPane->stationNameBanner()->text(), "National Geographic 256NC");
  // The agent was not started before it was stored, so the restored pane opens on the stopped
  // sub-pane.
  EXPECT_EQ(brandPane->shownSubPane(), brandPane->agentStoppedView());
}

}  // namespace
