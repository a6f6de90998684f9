// The settings panes with a serial port menu open without listing the ports on the main thread:
// while the process has no list yet they ask a worker thread, leave the agent's port alone and
// fill the menu when the listing arrives, keeping what was chosen meanwhile. Each pane is the
// real one on a new site's agent; the port listed is one registered for the test.

#include <gtest/gtest.h>

#include <QComboBox>
#include <functional>
#include <memory>

#include "Kestrel/KestrelAgent.h"
#include "Kestrel/ui/KestrelViewController.h"
#include "PeetBros/PeetBrosAgent.h"
#include "PeetBros/ui/PeetBrosViewController.h"
#include "QVLog.h"
#include "QVSerialManager.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWise/ui/RainWiseCC3000ViewController.h"
#include "RainWise/ui/RainWiseWS2000ViewController.h"
#include "TestSupport.h"
#include "ui/StationUITestSupport.h"

namespace {

using station_ui_test::AgentOnDisk;

const QString kListedPort = QStringLiteral("ttyCXList0");
const QString kEmulation = QStringLiteral("Emulation Serial Port");

// A computer with the CC-3000's serial driver, so that its pane shows the port menu.
class CC3000PaneWithDriver : public RainWiseCC3000ViewController {
 protected:
  bool ftdiDriverInstalled() const override { return true; }
};

class PanePortListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    QVSerialManager::registerPortForTesting(kListedPort, QStringLiteral("/dev/null"));
  }
  void TearDown() override {
    QVSerialManager::unregisterPortForTesting(kListedPort);
    WeatherAgent::forgetPortNamesForTesting();
  }

  // One pane on its agent: how to make it and which menu offers the ports.
  struct Pane {
    std::unique_ptr<AgentViewController> controller;
    SerialNetworkAgent* agent;
    std::function<QComboBox*()> menu;
  };
  struct Case {
    const char* name;
    std::function<Pane()> make;
  };

  AgentOnDisk<KestrelAgent> kestrel;
  AgentOnDisk<PeetBrosAgent> peetBros;
  AgentOnDisk<RainWiseWS2000Agent> ws2000;
  AgentOnDisk<RainWiseCC3000Agent> cc3000;

  // A case of the pane `Controller` on `agent`, its ports offered by the menu `portMenu` gives.
  template <typename Controller>
  static Case paneCase(const char* name, SerialNetworkAgent* agent, QComboBox* (Controller::*portMenu)() const) {
    return {name, [agent, portMenu] {
              auto pane = std::make_unique<Controller>();
              Controller* menu = pane.get();
              return Pane{std::move(pane), agent, [menu, portMenu] { return (menu->*portMenu)(); }};
            }};
  }

  std::vector<Case> cases() {
    return {
        paneCase<KestrelViewController>("Kestrel", kestrel.agent.get(), &KestrelViewController::portBox),
        paneCase<PeetBrosViewController>("Peet Bros", peetBros.agent.get(), &PeetBrosViewController::serialPortBox),
        paneCase<RainWiseWS2000ViewController>("WS-2000", ws2000.agent.get(),
                                               &RainWiseWS2000ViewController::serialPortBox),
        paneCase<CC3000PaneWithDriver>("CC-3000", cc3000.agent.get(), &CC3000PaneWithDriver::serialPortBox),
    };
  }
};

TEST_F(PanePortListingTest, APaneOpensBeforeThePortsArriveAndKeepsThePortChosenMeanwhile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Pane pane = c.make();
    pane.agent->setConnectionType(pane.agent->serialConnectionName());
    pane.agent->setPortName(kEmulation);
    WeatherAgent::forgetPortNamesForTesting();
    {
      // Gone before its listing arrives: nothing of it is called then.
      Pane gone = c.make();
      gone.controller->initWithAgent(pane.agent);
      ASSERT_TRUE(gone.controller->isListingPorts());
    }
    pane.controller->initWithAgent(pane.agent);
    // Set up without the listing: the menu is empty and the agent's port untouched.
    ASSERT_TRUE(pane.controller->isListingPorts());
    EXPECT_EQ(pane.menu()->count(), 0);
    EXPECT_EQ(pane.agent->portName(), kEmulation);
    // Chosen before the ports arrive.
    pane.agent->setPortName(kListedPort);
    ASSERT_TRUE(testing_support::waitUntil([&pane] { return !pane.controller->isListingPorts(); }));
    EXPECT_GE(pane.menu()->findText(kListedPort), 0);
    EXPECT_GE(pane.menu()->findText(kEmulation), 0);
    EXPECT_EQ(pane.menu()->currentText(), kListedPort);
    EXPECT_EQ(pane.agent->portName(), kListedPort);
    // The process has the names now: the next pane fills its menu at once.
    Pane next = c.make();
    next.controller->initWithAgent(pane.agent);
    EXPECT_FALSE(next.controller->isListingPorts());
    EXPECT_EQ(next.menu()->count(), pane.menu()->count());
    EXPECT_EQ(next.menu()->currentText(), kListedPort);
  }
}

TEST_F(PanePortListingTest, AConnectionTypeChosenBeforeThePortsArriveStaysChosen) {
  PeetBrosAgent& station = *peetBros.agent;
  station.setConnectionType(station.serialConnectionName());
  station.setPortName(kListedPort);
  WeatherAgent::forgetPortNamesForTesting();
  PeetBrosViewController pane;
  pane.initWithAgent(&station);
  ASSERT_TRUE(pane.isListingPorts());
  // The serial view waits with its empty menu.
  EXPECT_EQ(pane.shownConnectionView(), pane.serialView());
  QComboBox* types = pane.connectionTypeBox();
  const int network = types->findText(station.ipConnectionName());
  ASSERT_GE(network, 0);
  types->setCurrentIndex(network);
  emit types->activated(network);
  ASSERT_TRUE(testing_support::waitUntil([&pane] { return !pane.isListingPorts(); }));
  EXPECT_EQ(station.connectionType(), station.ipConnectionName());
  EXPECT_EQ(pane.shownConnectionView(), pane.ipView());
  // Back to the serial link: the listed port, as the agent had it.
  station.setConnectionType(station.serialConnectionName());
  EXPECT_EQ(pane.shownConnectionView(), pane.serialView());
  EXPECT_EQ(pane.serialPortBox()->currentText(), kListedPort);
  EXPECT_EQ(station.portName(), kListedPort);
}

}  // namespace
