// The Kestrel 4000's settings pane on a real agent: the base's connection view by the running
// state, the settings it writes into the agent, and the pages its buttons open.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "Kestrel/KestrelAgent.h"
#include "Kestrel/ui/KestrelViewController.h"
#include "QVLog.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "ui/AgentViewControllerRegistry.h"
#include "ui/StationUITestSupport.h"

namespace {

using station_ui_test::AgentOnDisk;
using station_ui_test::OpenedPages;

class KestrelPaneTest : public ::testing::Test {
 protected:
  void SetUp() override { QVLog::setLogStandardError(false); }
  AgentOnDisk<KestrelAgent> site;
  KestrelAgent& meter = *site.agent;
  const QStringList ports{"rfcomm0", "rfcomm1", "Emulation Serial Port"};
};

TEST_F(KestrelPaneTest, TheConnectionViewShowsTheAgentsRunningState) {
  meter.setPortName(QStringLiteral("Emulation Serial Port"));
  KestrelViewController pane;
  pane.setPortNames(ports);
  pane.initWithAgent(&meter);
  ASSERT_TRUE(pane.connectionView());
  ASSERT_FALSE(meter.start().has_value());
  EXPECT_EQ(pane.shownSubPane(), pane.stationNotConnectedView());
  EXPECT_EQ(pane.shownSubPane()->parentWidget(), pane.connectionView());
  meter.stop();
  EXPECT_EQ(pane.shownSubPane(), pane.agentStoppedView());
}

TEST_F(KestrelPaneTest, ThePaneWritesTheAgentsSettingsAndFollowsThem) {
  meter.setPortName(QStringLiteral("rfcomm1"));
  KestrelViewController pane;
  pane.setPortNames(ports);
  pane.initWithAgent(&meter);
  EXPECT_EQ(pane.portBox()->currentText(), QStringLiteral("rfcomm1"));
  EXPECT_FALSE(pane.clearArchiveCheckBox()->isEnabled());

  const int first = pane.portBox()->findText(QStringLiteral("rfcomm0"));
  pane.portBox()->setCurrentIndex(first);
  emit pane.portBox()->activated(first);
  EXPECT_EQ(meter.portName(), QStringLiteral("rfcomm0"));

  pane.obtainArchiveCheckBox()->click();
  EXPECT_TRUE(meter.obtainArchive());
  EXPECT_TRUE(pane.clearArchiveCheckBox()->isEnabled());
  pane.clearArchiveCheckBox()->click();
  pane.syncTimeCheckBox()->click();
  EXPECT_TRUE(meter.clearArchive());
  EXPECT_TRUE(meter.syncTimeToMac());

  meter.setSyncTimeToMac(false);
  EXPECT_FALSE(pane.syncTimeCheckBox()->isChecked());

  // A stored port that is not listed stays the agent's until the user picks another.
  meter.setPortName(QStringLiteral("rfcomm7"));
  KestrelViewController other;
  other.setPortNames(ports);
  other.initWithAgent(&meter);
  EXPECT_EQ(other.portBox()->currentIndex(), -1);
  EXPECT_EQ(meter.portName(), QStringLiteral("rfcomm7"));
}

// A log the agent keeps, and why, is said beside the log switches for as long as it is kept.
TEST_F(KestrelPaneTest, ThePaneSaysALogKeptUntilItChanges) {
  const QString kept = QStringLiteral("The meter's log holds records its listings did not; it keeps its memory.");
  meter.setStandingNotice(kept);
  KestrelViewController pane;
  pane.initWithAgent(&meter);
  auto* notice = pane.view()->findChild<QLabel*>(QStringLiteral("memoryNotice"));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->isVisibleTo(pane.view()));
  EXPECT_EQ(notice->text(), kept);
  meter.setStandingNotice(QString());
  EXPECT_FALSE(notice->isVisibleTo(pane.view()));
  const QString forced = QStringLiteral("The meter's log was cleared before it could fill.");
  meter.setStandingNotice(forced);
  EXPECT_TRUE(notice->isVisibleTo(pane.view()));
  EXPECT_EQ(notice->text(), forced);
}

TEST_F(KestrelPaneTest, ButtonsOpenTheMakersPagesAndTheGuidePage) {
  UserDefaults::standard().removeValue(QStringLiteral("UserGuideAddress"));
  OpenedPages pages;
  KestrelViewController pane;
  pane.initWithAgent(&meter);
  pane.visitManufacturerWebSiteButton()->click();
  pane.meterSupportButton()->click();
  pane.helpButton()->click();
  ASSERT_EQ(pages.urls.size(), 3);
  EXPECT_EQ(pages.urls[0], QUrl(QStringLiteral("https://kestrelinstruments.com")));
  EXPECT_EQ(pages.urls[1], QUrl(QStringLiteral("https://kestrelinstruments.com/warranty")));
  EXPECT_EQ(pages.urls[2], QUrl(QStringLiteral("https://www.cirrolux.org/guide/doku.php?id=kestrel_agent")));
}

TEST_F(KestrelPaneTest, TheAgentsPaneClassIsRegistered) {
  std::unique_ptr<AgentViewController> made = AgentViewControllerRegistry::instance().create(meter.viewControllerClass());
  ASSERT_TRUE(made);
  EXPECT_TRUE(qobject_cast<KestrelViewController*>(made.get()));
  EXPECT_TRUE(ClassRegistry::instance().isRegistered(meter.viewControllerClass()));
}

TEST_F(KestrelPaneTest, Screenshot) {
  KestrelViewController pane;
  pane.setPortNames(ports);
  meter.setPortName(QStringLiteral("Emulation Serial Port"));
  pane.initWithAgent(&meter);
  ASSERT_FALSE(meter.start().has_value());
  meter.stop();
  QWidget* view = pane.view();
  view->resize(460, 300);
  view->show();
  const QImage image = station_ui_test::grabbed(*view);
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(station_ui_test::screenshotPath(QStringLiteral("kestrel-pane"))));
  EXPECT_TRUE(pane.agentStoppedView()->isVisible());
  EXPECT_TRUE(showsDrawn(image, *view, *pane.agentStoppedView()));
  EXPECT_TRUE(showsTexts(image, *view));
}

}  // namespace
