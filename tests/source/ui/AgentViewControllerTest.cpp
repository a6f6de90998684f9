// The settings-pane base: which of its three connection sub-panes it shows for a USB agent that
// starts, gets its device plugged in and unplugged and stops, for a pane made while the agent
// runs, and for an agent without a USB device.

#include <gtest/gtest.h>

#include "QVLog.h"
#include "QuietAgent.h"
#include "TestSupport.h"
#include "USBTestSupport.h"
#include "Widgets/ui/AgentViewController.h"

namespace {

using testing_support::waitUntil;

class PlainPane : public AgentViewController {
 public:
  QString archiveClassName() const override { return QStringLiteral("PlainPane"); }
  void helpButtonAction() override { ++helpRequests; }
  int helpRequests = 0;
};

class AgentViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    USBAgent::setHIDDeviceManagerFactoryForTesting([this] { return bus_.makeManager(); });
    agent_.setVendorID(0x1941);
    agent_.setProductID(0x8021);
    agent_.initCommon();
  }
  void TearDown() override {
    agent_.stop();
    USBAgent::setHIDDeviceManagerFactoryForTesting({});
  }

  // Which sub-pane `pane` shows, by name.
  static QString shown(const AgentViewController& pane) {
    const QWidget* view = pane.shownSubPane();
    if (!view) return QStringLiteral("none");
    if (view == pane.agentStoppedView()) return QStringLiteral("stopped");
    if (view == pane.stationConnectedView()) return QStringLiteral("connected");
    if (view == pane.stationNotConnectedView()) return QStringLiteral("not connected");
    return QStringLiteral("other");
  }

  ScriptedUSBBus bus_;
  StubUSBAgent agent_;
};

TEST_F(AgentViewControllerTest, AUSBAgentsPaneFollowsItsStateAndItsDevice) {
  PlainPane pane;
  pane.initWithAgent(&agent_);
  EXPECT_EQ(shown(pane), QStringLiteral("stopped"));
  EXPECT_EQ(pane.shownSubPane()->parentWidget(), pane.connectionView());

  ASSERT_FALSE(agent_.start().has_value());
  // The manager's report of the devices attached at the start has run: there are none.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(shown(pane), QStringLiteral("not connected"));

  ScriptedHIDDevice& device = bus_.plug();
  ASSERT_TRUE(waitUntil([&] { return agent_.devicePluggedIn(); }));
  EXPECT_EQ(shown(pane), QStringLiteral("connected"));

  bus_.unplug(device);
  EXPECT_EQ(shown(pane), QStringLiteral("not connected"));

  agent_.stop();
  EXPECT_EQ(shown(pane), QStringLiteral("stopped"));
  // One sub-pane in the connection view at a time; the others wait out of sight.
  int visibleSubPanes = 0;
  for (QWidget* subPane : {pane.agentStoppedView(), pane.stationConnectedView(), pane.stationNotConnectedView()})
    if (subPane->parentWidget() == pane.connectionView()) ++visibleSubPanes;
  EXPECT_EQ(visibleSubPanes, 1);
}

TEST_F(AgentViewControllerTest, APaneMadeWhileTheStationIsPluggedInShowsConnectedAtOnce) {
  bus_.plug();
  ASSERT_FALSE(agent_.start().has_value());
  ASSERT_TRUE(waitUntil([&] { return agent_.devicePluggedIn(); }));
  PlainPane pane;
  pane.initWithAgent(&agent_);
  EXPECT_EQ(shown(pane), QStringLiteral("connected"));
}

TEST_F(AgentViewControllerTest, AnAgentWithoutUSBGetsItsFirstSubPaneAtItsFirstStart) {
  QuietAgent serial;
  serial.initCommon();
  PlainPane pane;
  pane.initWithAgent(&serial);
  EXPECT_EQ(shown(pane), QStringLiteral("none"));
  ASSERT_FALSE(serial.start().has_value());
  EXPECT_EQ(shown(pane), QStringLiteral("not connected"));
  serial.stop();
  EXPECT_EQ(shown(pane), QStringLiteral("stopped"));
  EXPECT_EQ(pane.portNames(), WeatherAgent::portNames());
}

TEST_F(AgentViewControllerTest, APaneThatGoesAwayStopsFollowingItsAgent) {
  auto pane = std::make_unique<PlainPane>();
  pane->initWithAgent(&agent_);
  QPointer<QWidget> view = pane->view();
  pane.reset();
  EXPECT_TRUE(view.isNull());
  // Changes of the agent after the pane has gone reach nothing.
  ASSERT_FALSE(agent_.start().has_value());
  agent_.stop();
}

}  // namespace
