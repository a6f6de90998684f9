// The sharing status panes and the agent status pane: their set-up texts, how they follow a
// service and the agent, and the stopped look every service pane takes the moment the agent
// stops, whatever its service was doing. Pictures of the panes go into the build folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <cstring>
#include <memory>
#include <vector>

#include "Agents/UploadServiceDescriptor.h"
#include "DBManager.h"
#include "PictureProbes.h"
#include "QuietAgent.h"
#include "Services/ServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/ui/StatusViewController.h"
#include "TestSupport.h"
#include "ui/AgentStatusViewController.h"
#include "Widgets/ui/CXLedImage.h"

namespace {

QString screenshotFolder() {
  const QString folder = QString::fromUtf8(qgetenv("CIRROLUX_BUILD_DIR")) + "/screenshots";
  QDir().mkpath(folder);
  return folder;
}

// The colour at the centre of `part` in a picture of `top`.
QColor colourAtCentreOf(const QImage& picture, const QWidget& top, const QWidget& part) {
  return picture.pixelColor(part.mapTo(&top, part.rect().center()));
}

// The colour at the centre of a pane's light, as drawn.
QColor ledColour(QLabel* led) {
  const QImage image = led->grab().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

class StatusPanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent.initWithDB(&db);
    // A pane for each service, made as the agent window makes them, in the table's order.
    for (const UploadServiceDescriptor& row : uploadServices())
      panes.push_back(StatusViewController::create(row.statusViewControllerClass(), &agent));
  }
  void TearDown() override {
    panes.clear();
    agent.stop();
  }

  void expectStoppedLook(const StatusViewController& pane, const char* when) {
    EXPECT_EQ(pane.ledImageName(), QStringLiteral("LED-Red")) << pane.nibName().toStdString() << " " << when;
    EXPECT_EQ(pane.indicator()->value(), 0) << pane.nibName().toStdString() << " " << when;
  }

  DBManager db;
  QuietAgent agent;
  std::vector<std::unique_ptr<StatusViewController>> panes;
};

TEST_F(StatusPanesTest, SetUpTextsAndTheServiceEachPaneShows) {
  // The program's own services have these panes; a service added later has "<Name>StatusView".
  const QMap<QString, QString> nibs{{"wuService", "WUStatusView"},   {"wbService", "WBStatusView"},
                                    {"weathercloudService", "WeathercloudStatusView"},
                                    {"wowService", "WOWStatusView"}, {"pwsService", "PWSStatusView"},
                                    {"cwopService", "CWOPStatusView"}, {"ftpService", "FTPStatusView"}};
  const QList<ServiceController*> services = agent.services<ServiceController>();
  ASSERT_EQ(services.size(), qsizetype(uploadServices().size()));
  ASSERT_EQ(panes.size(), uploadServices().size());
  for (size_t i = 0; i < panes.size(); ++i) {
    const UploadServiceDescriptor& row = uploadServices()[i];
    ASSERT_TRUE(panes[i]) << row.className.toStdString() << " has no pane";
    const StatusViewController& pane = *panes[i];
    const QString nib =
        nibs.value(row.archiveKey, row.className.chopped(int(strlen("ServiceController"))) + QStringLiteral("StatusView"));
    EXPECT_EQ(pane.nibName(), nib);
    EXPECT_EQ(pane.view()->objectName(), nib);
    EXPECT_EQ(pane.service(), services[qsizetype(i)]) << pane.nibName().toStdString();
    EXPECT_EQ(pane.status()->text(), QString());
    EXPECT_EQ(pane.uploads()->text(), QStringLiteral("No uploads have happened yet."));
    EXPECT_EQ(pane.lastUploadTime()->text(), QString());
    expectStoppedLook(pane, "at set-up");
    EXPECT_EQ(ledColour(pane.ledImage()), CXLedImage::colorForName("LED-Red"));
  }
}

TEST_F(StatusPanesTest, APaneFollowsItsServiceAndTurnsRedTheMomentTheAgentStops) {
  agent.setShareSwitch(QStringLiteral("shareViaWU"), true);
  ASSERT_FALSE(agent.start());
  StatusViewController& wu = *panes[0];
  EXPECT_EQ(wu.status()->text(), QStringLiteral("Waiting for agent to begin downloading data."));
  EXPECT_EQ(wu.ledImageName(), QStringLiteral("LED-Green"));
  EXPECT_EQ(ledColour(wu.ledImage()), CXLedImage::colorForName("LED-Green"));
  // A service switched off stays as it was.
  EXPECT_EQ(panes[1]->status()->text(), QString());

  ServiceController* service = agent.service<WUServiceController>();
  service->setStatus(QStringLiteral("Sending data to Weather Underground..."));
  service->setProgress(0.5);
  service->setSuccessfulTransactions(3);
  service->setFailedTransactions(1);
  service->setLastSuccessfulTransaction(QDateTime(QDate(2024, 3, 9), QTime(14, 5), Qt::UTC));
  EXPECT_EQ(wu.status()->text(), QStringLiteral("Sending data to Weather Underground..."));
  EXPECT_EQ(wu.indicator()->value(), wu.indicator()->maximum() / 2);
  EXPECT_EQ(wu.uploads()->text(), QStringLiteral("3 of 4 uploads succeeded (75%)"));
  EXPECT_EQ(wu.lastUploadTime()->text(), QStringLiteral("3/9/24 2:05 PM"));
  service->setFailedTransactions(2);
  EXPECT_EQ(wu.uploads()->text(), QStringLiteral("3 of 5 uploads succeeded (60%)"));
  service->setSuccessfulTransactions(1);
  EXPECT_EQ(wu.uploads()->text(), QStringLiteral("1 of 3 uploads succeeded (33.3%)"));
  for (const auto& pane : panes) {
    SCOPED_TRACE(pane->nibName().toStdString());
    pane->view()->resize(360, 120);
    pane->view()->show();
    const QImage picture = pane->view()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_TRUE(picture.save(screenshotFolder() + "/status-pane-" + pane->nibName() + ".png"));
    // The light in its colour at its place, and the texts.
    EXPECT_EQ(colourAtCentreOf(picture, *pane->view(), *pane->ledImage()),
              CXLedImage::colorForName(pane->ledImageName()));
    EXPECT_TRUE(showsTexts(picture, *pane->view()));
    pane->view()->hide();
  }
  // The Weather Underground pane's indicator is drawn half full: its left end differs from its
  // right end.
  {
    QWidget& view = *wu.view();
    view.show();
    const QImage picture = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QProgressBar& bar = *wu.indicator();
    const QPoint left = bar.mapTo(&view, QPoint(bar.width() / 8, bar.height() / 2));
    const QPoint right = bar.mapTo(&view, QPoint(bar.width() * 7 / 8, bar.height() / 2));
    EXPECT_NE(picture.pixelColor(left), picture.pixelColor(right));
    view.hide();
  }

  // Every service busy and lit, then the agent's running flag drops: all seven go red with an
  // empty indicator before any service has said it stopped.
  for (ServiceController* s : agent.services<ServiceController>()) {
    s->setLedStatus(QStringLiteral("LED-Orange"));
    s->setProgress(0.75);
  }
  agent.setIsRunning(false);
  for (const auto& pane : panes) {
    expectStoppedLook(*pane, "after the stop");
    EXPECT_EQ(ledColour(pane->ledImage()), CXLedImage::colorForName("LED-Red"));
  }
  EXPECT_EQ(wu.status()->text(), QStringLiteral("Sending data to Weather Underground..."));
  // The statistics stay; the services' own stop texts follow.
  EXPECT_EQ(wu.uploads()->text(), QStringLiteral("1 of 3 uploads succeeded (33.3%)"));
  agent.setIsRunning(true);
  agent.stop();
  EXPECT_EQ(wu.status()->text(), QStringLiteral("Service stopped."));
  for (const auto& pane : panes) expectStoppedLook(*pane, "after the services stopped");
}

TEST_F(StatusPanesTest, APaneMadeForAWorkingServiceShowsItsStatistics) {
  agent.service<WUServiceController>()->setSuccessfulTransactions(2);
  agent.service<WUServiceController>()->setLastSuccessfulTransaction(QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC));
  const std::unique_ptr<StatusViewController> late = StatusViewController::create(QStringLiteral("WUStatusViewController"), &agent);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->uploads()->text(), QStringLiteral("2 of 2 uploads succeeded (100%)"));
  EXPECT_EQ(late->lastUploadTime()->text(), QStringLiteral("1/2/24 3:04 AM"));
  // Stopped agent: the stopped look whatever the service last showed.
  agent.service<WUServiceController>()->setLedStatus(QStringLiteral("LED-Green"));
  const std::unique_ptr<StatusViewController> stopped = StatusViewController::create(QStringLiteral("WUStatusViewController"), &agent);
  EXPECT_EQ(stopped->ledImageName(), QStringLiteral("LED-Red"));
}

TEST(AgentStatusPaneTest, FollowsTheAgent) {
  DBManager db;
  QuietAgent agent;
  agent.initWithDB(&db);
  agent.setStationName(QStringLiteral("Backyard"));
  AgentStatusViewController pane(&agent);
  EXPECT_EQ(pane.agentBox()->title(), QStringLiteral("Backyard"));
  for (QLabel* field : {pane.agentRunningTimeField(), pane.agentStatus(), pane.agentConnections(),
                        pane.agentLastConnectionTime()})
    EXPECT_EQ(field->text(), QString()) << field->objectName().toStdString();
  EXPECT_EQ(pane.agentIndicator()->value(), 0);
  EXPECT_EQ(pane.ledImageName(), QStringLiteral("LED-Red"));

  ASSERT_FALSE(agent.start());
  EXPECT_TRUE(pane.agentRunningTimeField()->text().startsWith("0:00:0")) << pane.agentRunningTimeField()->text().toStdString();
  agent.setStatus(QStringLiteral("Data received from station."));
  agent.setProgress(1.0);
  agent.setLedStatus(QStringLiteral("LED-Green"));
  agent.setSuccessfulTransactions(2);
  agent.setFailedTransactions(1);
  EXPECT_EQ(pane.agentStatus()->text(), QStringLiteral("Data received from station."));
  EXPECT_EQ(pane.agentIndicator()->value(), pane.agentIndicator()->maximum());
  EXPECT_EQ(pane.agentConnections()->text(), QStringLiteral("2 of 3 connections succeeded (66.7%)"));
  EXPECT_EQ(ledColour(pane.ledImage()), CXLedImage::colorForName("LED-Green"));
  pane.view()->resize(460, 150);
  pane.view()->show();
  // The station's picture comes once the window has been painted.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !pane.agentImage()->pixmap().isNull(); }));
  const QImage picture = pane.view()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_TRUE(picture.save(screenshotFolder() + "/status-pane-AgentStatusView.png"));
  EXPECT_EQ(colourAtCentreOf(picture, *pane.view(), *pane.ledImage()), CXLedImage::colorForName("LED-Green"));
  // The console's body, left of the screen's foot (the picture is drawn at 160 and shown at 96).
  const QPoint body = pane.agentImage()->mapTo(pane.view(), QPoint(20, 60));
  EXPECT_EQ(picture.pixelColor(body), QColor(70, 80, 96));
  EXPECT_TRUE(showsTexts(picture, *pane.view()));
  pane.view()->hide();
  agent.stop();
  EXPECT_EQ(pane.agentRunningTimeField()->text(), QString());
  EXPECT_EQ(pane.agentStatus()->text(), QStringLiteral("Agent stopped."));
  EXPECT_EQ(pane.ledImageName(), QStringLiteral("LED-Red"));

  const std::vector<std::pair<qint64, QString>> times{
      {0, "0:00:00"}, {59, "0:00:59"}, {3725, "1:02:05"}, {86399, "23:59:59"}, {90061, "1 day, 1:01:01"},
      {2 * 86400 + 5, "2 days, 0:00:05"}, {-4, "0:00:00"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(AgentStatusViewController::runningTimeText(seconds), text);
  EXPECT_EQ(AgentStatusViewController::connectionsText(0, 0, 0), QString());
  EXPECT_EQ(AgentStatusViewController::connectionsText(4, 4, 100), QStringLiteral("4 of 4 connections succeeded (100%)"));
}

}  // namespace
