// The agent's status while its readings cannot be stored, on a site whose disk fills and then has
// room again: what was not stored and why leads the status, whatever the driver reports
// meanwhile, the indicator stays orange, and the driver's own word comes back with the first
// store that goes in. The archive road's problem outlasts a live store that goes in.

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "Agents/ArchiveStore.h"
#include "CXProperty.h"
#include "Clock.h"
#include "SmallDisk.h"

namespace {

const QString kLiveProblem = QStringLiteral("Readings are not being stored (database or disk is full).");
const QString kArchiveProblem =
    QStringLiteral("Archived records could not be stored (database or disk is full); the station's memory is kept.");

class WeatherAgentStoreFailureTest : public OnSmallDisk<AgentFixture> {
 protected:
  void SetUp() override {
    OnSmallDisk::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(agent_->start());
    agent_->setStatus(QStringLiteral("LOOP data received."));
    agent_->setLedStatus(QStringLiteral("LED-Green"));
  }
  void TearDown() override {
    if (agent_) agent_->stop();
    OnSmallDisk::TearDown();
  }
  // One live reading a minute after the last.
  void pushReading(double value) {
    Clock::advance(60);
    agent_->outdoorTemperature()->setValue(value);
    agent_->push();
  }
  // One archive download of a record of `value`, a minute after the last.
  bool downloadRecord(double value) {
    Clock::advance(60);
    ArchiveStore& store = agent_->archiveStore();
    store.beginDownload();
    CXProperty* twin = agent_->outdoorTemperature();
    twin->setValue(value, Clock::now());
    store.store(StationStamp::fromDateTime(Clock::now()), {twin});
    return store.finishDownload();
  }
};

TEST_F(WeatherAgentStoreFailureTest, WhatIsNotStoredLeadsTheStatusUntilAStoreGoesIn) {
  LogCapture log;
  disk_.fill();
  pushReading(50.0);
  EXPECT_EQ(agent_->status(), kLiveProblem + QStringLiteral(" LOOP data received."));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  // What the driver reports meanwhile follows the problem; green stays orange.
  agent_->setStatus(QStringLiteral("Requesting <b>real-time</b> data."));
  agent_->setLedStatus(QStringLiteral("LED-Green"));
  pushReading(51.0);
  EXPECT_EQ(agent_->status(), kLiveProblem + QStringLiteral(" Requesting <b>real-time</b> data."));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_EQ(log.messages().filter(kLiveProblem + QStringLiteral(" #Weather Agent [")).size(), 1)
      << log.messages().join('\n').toStdString();

  disk_.makeRoom();
  pushReading(52.0);
  EXPECT_EQ(agent_->status(), QStringLiteral("Requesting <b>real-time</b> data."));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            QStringList{QStringLiteral("%1=52").arg(Clock::now().toSecsSinceEpoch())});
}

TEST_F(WeatherAgentStoreFailureTest, AnArchiveNotStoredIsNotObtainedAndOutlastsALiveStoreThatGoesIn) {
  disk_.fill();
  EXPECT_FALSE(downloadRecord(40.0));
  agent_->willEndObtainingArchivedData();
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_EQ(agent_->status(), kArchiveProblem + QStringLiteral(" LOOP data received."));
  pushReading(50.0);
  EXPECT_EQ(agent_->status(), kArchiveProblem + QStringLiteral(" LOOP data received."));

  disk_.makeRoom();
  pushReading(51.0);
  // Live rows go in, but the station's records still wait.
  EXPECT_EQ(agent_->status(), kArchiveProblem + QStringLiteral(" LOOP data received."));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_TRUE(downloadRecord(41.0));
  agent_->willEndObtainingArchivedData();
  EXPECT_TRUE(agent_->archiveSuccessfullyObtained());
  EXPECT_EQ(agent_->status(), QStringLiteral("LOOP data received."));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
}

TEST_F(WeatherAgentStoreFailureTest, AStoreThatFailedHasTheStationsLogAskedForAgain) {
  // Each after a download that went in: the driver asks for the log again only when it is not
  // obtained.
  const struct {
    const char* name;
    bool live;  // a live push failed (else a download)
  } cases[] = {{"a download that fails", false}, {"live readings refused, then stored again", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(downloadRecord(40.0));
    agent_->willEndObtainingArchivedData();
    ASSERT_TRUE(agent_->archiveSuccessfullyObtained());
    disk_.fill();
    if (c.live) {
      pushReading(50.0);
      // The station keeps logging what the site cannot take; once readings go in again, its log
      // holds the records of the time they did not.
      disk_.makeRoom();
      pushReading(51.0);
    } else {
      // Cut off before its end (its batch fails at the commit): the driver never tells the agent
      // that the download is over.
      Clock::advance(60);
      ArchiveStore& store = agent_->archiveStore();
      store.beginDownload();
      CXProperty* twin = agent_->outdoorTemperature();
      twin->setValue(41.0, Clock::now());
      store.store(StationStamp::fromDateTime(Clock::now()), {twin});
      store.abandonDownload();
      EXPECT_TRUE(store.hasFailed());
      disk_.makeRoom();
    }
    EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  }
}

TEST_F(WeatherAgentStoreFailureTest, StoppedSaysOnlyStoppedAndAStartBeginsAfresh) {
  disk_.fill();
  pushReading(50.0);
  ASSERT_TRUE(agent_->isStoreFailing());
  agent_->stop();
  EXPECT_EQ(agent_->status(), QStringLiteral("Agent stopped."));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Red"));
  // A failure while stopped changes nothing.
  agent_->noteStoreFailed(WeatherAgent::StoredReadings::Live, QStringLiteral("database or disk is full"));
  EXPECT_EQ(agent_->status(), QStringLiteral("Agent stopped."));
  disk_.makeRoom();
  ASSERT_FALSE(agent_->start());
  EXPECT_FALSE(agent_->isStoreFailing());
  agent_->setLedStatus(QStringLiteral("LED-Green"));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
}

}  // namespace
