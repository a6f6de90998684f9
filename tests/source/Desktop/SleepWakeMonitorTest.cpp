// Sleep and wake from logind, played on a private bus by a connection that owns logind's name:
// a running agent stops before sleep and starts after wake, a stopped one stays stopped, and the
// same signal from any other client is ignored.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "Desktop/CXSleepWakeMonitor.h"
#include "PrivateSessionBus.h"
#include "QVLog.h"
#include "QuietAgent.h"
#include "TestSupport.h"

namespace {

using testing_support::waitUntil;

class SleepWakeMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    const QString why = bus_.start();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    logind_ = bus_.connect(QStringLiteral("logind"));
    ASSERT_TRUE(logind_.registerService(CXSleepWakeMonitor::kLogindService));
    running_.initCommon();
    stopped_.initCommon();
    ASSERT_FALSE(running_.start().has_value());
  }
  void TearDown() override { running_.stop(); }

  static void prepareForSleep(QDBusConnection& from, bool starting) {
    QDBusMessage signal = QDBusMessage::createSignal(CXSleepWakeMonitor::kLogindPath,
                                                     CXSleepWakeMonitor::kLogindManagerInterface,
                                                     QStringLiteral("PrepareForSleep"));
    signal << starting;
    ASSERT_TRUE(from.send(signal));
  }

  PrivateSessionBus bus_;
  QDBusConnection logind_{QString()};
  QuietAgent running_;
  QuietAgent stopped_;
};

TEST_F(SleepWakeMonitorTest, SleepStopsRunningAgentsAndWakeRestartsThem) {
  CXSleepWakeMonitor monitor(bus_.connect(QStringLiteral("app")));
  ASSERT_TRUE(monitor.isWatching());
  monitor.addAgent(&running_);
  monitor.addAgent(&stopped_);
  monitor.addAgent(&running_);
  EXPECT_EQ(monitor.agents().size(), 2);
  int slept = 0;
  int woke = 0;
  QObject::connect(&monitor, &CXSleepWakeMonitor::willSleep, [&] { ++slept; });
  QObject::connect(&monitor, &CXSleepWakeMonitor::didWake, [&] { ++woke; });

  prepareForSleep(logind_, true);
  ASSERT_TRUE(waitUntil([&] { return slept == 1; }));
  EXPECT_FALSE(running_.isRunning());
  EXPECT_TRUE(running_.startOnWake());
  EXPECT_FALSE(stopped_.startOnWake());

  prepareForSleep(logind_, false);
  ASSERT_TRUE(waitUntil([&] { return woke == 1; }));
  EXPECT_TRUE(running_.isRunning());
  EXPECT_FALSE(stopped_.isRunning());
}

TEST_F(SleepWakeMonitorTest, OnlyLogindCanPutTheAgentsToSleep) {
  CXSleepWakeMonitor monitor(bus_.connect(QStringLiteral("app")));
  monitor.addAgent(&running_);
  int slept = 0;
  int woke = 0;
  QObject::connect(&monitor, &CXSleepWakeMonitor::willSleep, [&] { ++slept; });
  QObject::connect(&monitor, &CXSleepWakeMonitor::didWake, [&] { ++woke; });
  QDBusConnection stranger = bus_.connect(QStringLiteral("stranger"));
  prepareForSleep(stranger, true);
  // The bus takes a connection's messages in order: once it has answered the stranger's next
  // call, it has passed the stranger's signal on. A signal that logind sends afterwards then
  // arrives after it (two connections' messages could otherwise reach the bus in either order),
  // so once logind's is in, the stranger's has been seen and dropped.
  ASSERT_TRUE(stranger.interface()->isServiceRegistered(CXSleepWakeMonitor::kLogindService).value());
  QDBusConnection logind = logind_;
  prepareForSleep(logind, false);
  ASSERT_TRUE(waitUntil([&] { return woke == 1; }));
  EXPECT_EQ(slept, 0);
  EXPECT_TRUE(running_.isRunning());
}

TEST_F(SleepWakeMonitorTest, AgentsThatGoAwayAreForgottenAndNoBusMeansNoWatch) {
  CXSleepWakeMonitor monitor(bus_.connect(QStringLiteral("app")));
  {
    QuietAgent closing;
    closing.initCommon();
    monitor.addAgent(&closing);
  }
  monitor.addAgent(&running_);
  EXPECT_EQ(monitor.agents(), QList<WeatherAgent*>{&running_});
  monitor.removeAgent(&running_);
  EXPECT_TRUE(monitor.agents().isEmpty());

  CXSleepWakeMonitor unconnected(QDBusConnection(QStringLiteral("no-such-connection")));
  EXPECT_FALSE(unconnected.isWatching());
}

}  // namespace
