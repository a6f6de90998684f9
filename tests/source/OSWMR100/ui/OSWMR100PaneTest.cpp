// The WMR100 pane: made by the agent's pane class name, the connection view following the agent
// and the console on the bus, its texts and logo, the help page and the maker's web site.

#include <gtest/gtest.h>

#include "OSWMR100/OSWMR100Agent.h"
#include "OSWMR100/ui/OSWMR100ViewController.h"
#include "TestSupport.h"
#include "USB/ui/USBUiTestSupport.h"
#include "UserDefaults.h"
#include "ui/AgentViewControllerRegistry.h"

namespace {

class OSWMR100PaneTest : public USBStationUiFixture {};

TEST_F(OSWMR100PaneTest, ConnectionViewFollowsTheConsoleAndTheButtonsOpenTheirPages) {
  auto* agent = makeAgent<OSWMR100Agent>("OSWMR100Agent");
  ASSERT_TRUE(agent);
  std::unique_ptr<AgentViewController> made = AgentViewControllerRegistry::instance().create(agent->viewControllerClass());
  auto* pane = dynamic_cast<OSWMR100ViewController*>(made.get());
  ASSERT_TRUE(pane);
  pane->initWithAgent(agent);
  EXPECT_EQ(pane->stationNameBanner()->text(), "Oregon Scientific WMR100");
  EXPECT_EQ(pane->logoButton()->property("logoImageName").toString(), "OregonScientificLogo");
  EXPECT_FALSE(pane->logoButton()->icon().isNull());
  EXPECT_EQ(pane->shownSubPane(), pane->agentStoppedView());

  ASSERT_FALSE(agent->start().has_value());
  EXPECT_EQ(pane->shownSubPane(), pane->stationNotConnectedView());
  // The manager's report of the consoles attached at the start goes first.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  // A Fine Offset console on the bus is not the WMR100's.
  bus_.plug(8, 0x1941, 0x8021);
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(pane->shownSubPane(), pane->stationNotConnectedView());
  ScriptedHIDDevice& console = bus_.plug(8, agent->vendorID(), agent->productID());
  ASSERT_TRUE(testing_support::waitUntil([&] { return pane->shownSubPane() == pane->stationConnectedView(); }));
  bus_.unplug(console);
  ASSERT_TRUE(testing_support::waitUntil([&] { return pane->shownSubPane() == pane->stationNotConnectedView(); }));
  agent->stop();
  EXPECT_EQ(pane->shownSubPane(), pane->agentStoppedView());

  pane->helpButton()->click();
  ASSERT_TRUE(pane->webSiteButton());
  pane->webSiteButton()->click();
  ASSERT_EQ(opened_.size(), 2);
  EXPECT_EQ(opened_[0], QUrl("https://www.cirrolux.org/guide/doku.php?id=oswmr100"));
  EXPECT_EQ(opened_[1], QUrl(UserDefaults::standard().stringForKey(OSWMR100ViewController::kWebSiteKey)));
  EXPECT_EQ(opened_[1].scheme(), "https");

  // The maker's address is a setting; one that is no web address opens nothing.
  UserDefaults::standard().setValue(OSWMR100ViewController::kWebSiteKey, QStringLiteral("ftp://example.org/"));
  pane->webSiteButton()->click();
  UserDefaults::standard().removeValue(OSWMR100ViewController::kWebSiteKey);
  EXPECT_EQ(opened_.size(), 2);

  const QByteArray archive = KeyedArchiver::archivedData(*pane);
  KeyedUnarchiver reader(archive);
  auto restored = reader.decodeRoot<AgentViewController>();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->archiveClassName(), "OSWMR100ViewController");
  ASSERT_TRUE(restored->agent());
  EXPECT_EQ(restored->agent()->archiveClassName(), "OSWMR100Agent");
}

}  // namespace
