#pragma once
// What the RainWise agents' tests share: a site on a real database file in a temporary folder, a
// pinned clock (14 March 2024, 15:00 UTC: 11:00 in New York, where the logger is) and time zone,
// a scripted logger behind a TCP listener on 127.0.0.1, and a record of the statuses the agent
// showed with their progress.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "DBManager.h"
#include "FakeRainWiseLink.h"
#include "RainWise/RainWiseAgent.h"
#include "TestSupport.h"

// A parameterised case's name (its `name`), for the test's own name.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Each wait ("Waiting ...") the agent shows while this lives, with the logger's clock when it was
// shown.
class ShownWaits {
 public:
  ShownWaits(WeatherAgent& agent, const FakeLoggerEngine& logger);
  ~ShownWaits();
  ShownWaits(const ShownWaits&) = delete;
  ShownWaits& operator=(const ShownWaits&) = delete;

  bool isEmpty() const { return waits_.isEmpty(); }
  // Expects each wait that names a record ("record of HH:mm") to name one the logger logs at its
  // interval, later than the moment the wait was shown; returns how many named one.
  int expectNamedRecordsStillToCome(int intervalMinutes) const;

 private:
  QList<QPair<QString, QDateTime>> waits_;
  QMetaObject::Connection listening_;
};

class RainWiseFixture : public ::testing::Test {
 protected:
  static QDateTime fixedNow();

  void SetUp() override;
  void TearDown() override;

  // Makes the site's database and its credential store; call before creating the agent.
  void makeSite();
  // Points the agent at `server` as a network-to-serial adapter, records its statuses and
  // shortens the read time-out.
  void attach(RainWiseAgent& agent, const FakeLoggerServer& server);
  bool runTransactions(RainWiseAgent& agent, quint64 count, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool waitUntilIdle(RainWiseAgent& agent, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs the event loop until `done` holds, the timers' clock in the test's hands
  // (TimerClock::setManual()): whenever the agent waits for a time, both that clock and the
  // date's (Clock) move on to it.
  static bool runMovingTheClocks(const std::function<bool()>& done);

  // Starts `agent` with the archive download on and waits until the archive is in and the
  // exchange is over.
  bool downloadOnce(RainWiseAgent& agent);

  // Whether `received` is `first` followed by nothing but `repeated`, any number of times: what
  // the later polls of a run send. The poll timer runs on the system's clock, so a busy machine
  // may have begun more polls than the test waited for before it looks (never one that is still
  // under way once the agent is idle).
  static bool thenOnly(const QByteArray& received, const QByteArray& first, const QByteArray& repeated);

  // Rows of one table as "time=value" texts in time order, read through a second manager.
  QStringList storedRows(const QString& table) const;
  QString databasePath() const { return dir_.filePath(QStringLiteral("weather.db")); }
  static qint64 epoch(const QDateTime& time) { return time.toSecsSinceEpoch(); }

  testing_support::ScopedTimeZone timeZone_{"America/New_York"};
  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  QStringList statuses_;
  QList<QPair<QString, double>> progressSteps_;
};

// The fixture of one logger's agent tests: the scripted logger behind its listener, and an agent
// of a new site attached to it.
template <typename Agent, typename Logger>
class RainWiseAgentFixture : public RainWiseFixture {
 protected:
  void SetUp() override {
    RainWiseFixture::SetUp();
    ASSERT_TRUE(server_.listen());
    makeAgent();
  }
  void TearDown() override {
    if (agent_) agent_->stop();
    agent_.reset();
    RainWiseFixture::TearDown();
  }
  // A new agent of the site, attached to the logger, in place of the one before (stopped).
  void makeAgent() {
    if (agent_) agent_->stop();
    agent_ = std::make_unique<Agent>();
    ASSERT_TRUE(agent_->initWithDB(db_.get()));
    attach(*agent_, server_);
  }
  bool downloadOnce() { return RainWiseFixture::downloadOnce(*agent_); }

  Logger logger_;
  FakeLoggerServer server_{logger_};
  std::unique_ptr<Agent> agent_;
};
