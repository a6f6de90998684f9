// The WS-2000 settings pane: the connection view that follows the agent's connection type (and
// not its running state), the port it gives the agent, its controls writing the agent's
// settings, and its web pages.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include "RainWiseUITestSupport.h"

namespace {

using namespace rainwise_ui_test;

class RainWiseWS2000PaneTest : public RainWiseUIFixture {
 protected:
  void SetUp() override {
    RainWiseUIFixture::SetUp();
    agent_ = makeAgent<RainWiseWS2000Agent>();
  }
  void TearDown() override {
    if (agent_) agent_->stop();
    agent_.reset();
    RainWiseUIFixture::TearDown();
  }
  static QString shown(const RainWiseWS2000ViewController& pane) {
    return pane.shownConnectionView() ? pane.shownConnectionView()->objectName() : QStringLiteral("none");
  }
  std::unique_ptr<RainWiseWS2000Agent> agent_;
};

TEST_F(RainWiseWS2000PaneTest, TheConnectionViewFollowsTheConnectionType) {
  agent_->setPortName(QStringLiteral("ttyS1"));
  TestWS2000Pane pane({QStringLiteral("ttyS0"), QStringLiteral("ttyS1")});
  pane.initWithAgent(agent_.get());
  EXPECT_EQ(shown(pane), QStringLiteral("serialView"));
  EXPECT_EQ(agent_->portName(), QStringLiteral("ttyS1"));

  choose(*pane.connectionTypeBox(), 1);
  EXPECT_EQ(agent_->connectionType(), agent_->ipConnectionName());
  EXPECT_EQ(shown(pane), QStringLiteral("ipView"));
  // One view at a time in the connection view.
  EXPECT_EQ(pane.connectionView()->layout()->count(), 1);
  EXPECT_NE(pane.serialView()->parentWidget(), pane.connectionView());

  // Back to serial: the port selected in the menu becomes the agent's.
  pane.serialPortBox()->setCurrentIndex(0);
  agent_->setConnectionType(agent_->serialConnectionName());
  EXPECT_EQ(shown(pane), QStringLiteral("serialView"));
  EXPECT_EQ(agent_->portName(), QStringLiteral("ttyS0"));
  EXPECT_EQ(pane.connectionTypeBox()->currentText(), agent_->serialConnectionName());

  // The running state never replaces the connection view.
  agent_->setConnectionType(agent_->ipConnectionName());
  agent_->setNetworkAddress(QStringLiteral("127.0.0.1:9"));
  ASSERT_FALSE(agent_->start().has_value());
  EXPECT_EQ(shown(pane), QStringLiteral("ipView"));
  agent_->stop();
  EXPECT_EQ(shown(pane), QStringLiteral("ipView"));
}

TEST_F(RainWiseWS2000PaneTest, WithoutPortsTheSerialConnectionSaysSoAndKeepsThePort) {
  agent_->setPortName(QStringLiteral("ttyS1"));
  TestWS2000Pane pane({});
  pane.initWithAgent(agent_.get());
  EXPECT_EQ(shown(pane), QStringLiteral("serialViewNoDriver"));
  EXPECT_EQ(agent_->portName(), QStringLiteral("ttyS1"));
}

TEST_F(RainWiseWS2000PaneTest, AnUnlistedPortGivesWayToTheFirstDiscoveredPort) {
  agent_->setPortName(QStringLiteral("ttyGone"));
  TestWS2000Pane pane({QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")});
  pane.initWithAgent(agent_.get());
  EXPECT_EQ(agent_->portName(), QStringLiteral("ttyUSB0"));
  EXPECT_EQ(pane.serialPortBox()->currentText(), QStringLiteral("ttyUSB0"));
  choose(*pane.serialPortBox(), 1);
  EXPECT_EQ(agent_->portName(), QStringLiteral("ttyUSB1"));
}

TEST_F(RainWiseWS2000PaneTest, TheControlsWriteTheAgentsSettingsAndTheButtonsOpenPages) {
  TestWS2000Pane pane({QStringLiteral("ttyS0")});
  pane.initWithAgent(agent_.get());
  choose(*pane.connectionTypeBox(), 1);
  pane.networkAddressField()->setText(QStringLiteral("[fe80::1]:4001"));
  emit pane.networkAddressField()->editingFinished();
  EXPECT_EQ(agent_->networkAddress(), QStringLiteral("[fe80::1]:4001"));

  [[maybe_unused]] const auto [obtain, clear, sync] = expectTheLogSwitchesTurnTheirSettings(pane, *agent_);
  agent_->setSyncTimeToMac(sync);
  EXPECT_EQ(pane.syncTimeCheckBox()->isChecked(), sync);

  // The Log tab says when "clear" cannot clear: only with the clock not set by this computer.
  const struct {
    bool clear;
    bool sync;
    bool noted;
  } notes[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
  for (const auto& n : notes) {
    agent_->setClearArchive(n.clear);
    agent_->setSyncTimeToMac(n.sync);
    EXPECT_EQ(pane.clearNeedsClockNote()->isVisibleTo(pane.clearArchiveCheckBox()->parentWidget()), n.noted)
        << n.clear << n.sync;
  }

  UserDefaults::standard().setValue(QStringLiteral("UserGuideAddress"), QStringLiteral("https://guide.test"));
  UserDefaults::standard().setValue(QStringLiteral("RainWiseWebSiteAddress"), QStringLiteral("https://maker.test/"));
  pane.helpButton()->click();
  pane.manufacturerButton()->click();
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl("https://guide.test/doku.php?id=rainwise_ws2000"), QUrl("https://maker.test")}));
  UserDefaults::standard().removeValue(QStringLiteral("UserGuideAddress"));
  UserDefaults::standard().removeValue(QStringLiteral("RainWiseWebSiteAddress"));
}

// A memory the agent keeps, and why, is said on the Log tab for as long as it is kept, in the
// pane open when it is decided and in a pane opened later.
TEST_F(RainWiseWS2000PaneTest, TheLogTabSaysAMemoryKeptUntilItChanges) {
  const QString kept = QStringLiteral("The logger's memory holds records its listings did not; it keeps its memory.");
  for (const bool openedLater : {false, true}) {
    SCOPED_TRACE(openedLater ? "a pane opened later" : "the pane open");
    agent_->setStandingNotice(openedLater ? kept : QString());
    TestWS2000Pane pane({QStringLiteral("ttyS0")});
    pane.initWithAgent(agent_.get());
    auto* notice = pane.view()->findChild<QLabel*>(QStringLiteral("memoryNotice"));
    ASSERT_TRUE(notice);
    QWidget* logTab = pane.clearArchiveCheckBox()->parentWidget();
    EXPECT_EQ(notice->isVisibleTo(logTab), openedLater);
    agent_->setStandingNotice(kept);
    EXPECT_TRUE(notice->isVisibleTo(logTab));
    EXPECT_EQ(notice->text(), kept);
    agent_->setStandingNotice(QString());
    EXPECT_FALSE(notice->isVisibleTo(logTab));
  }
}

TEST_F(RainWiseWS2000PaneTest, APaneGoneBeforeItsAgentLeavesTheAgentUnobserved) {
  {
    TestWS2000Pane pane({QStringLiteral("ttyS0")});
    pane.initWithAgent(agent_.get());
  }
  // Nothing is left listening to the agent's connection type.
  agent_->setConnectionType(agent_->ipConnectionName());
  agent_->setConnectionType(agent_->serialConnectionName());
  EXPECT_EQ(agent_->portName(), QStringLiteral("ttyS0"));
}

}  // namespace
