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

#include "DBManager.h"
#include "FakeRainWiseLink.h"
#include "RainWise/RainWiseAgent.h"
#include "SmallDisk.h"
#include "TestSupport.h"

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

  // What a logger of either kind is for the full-disk script below.
  struct DiskFillsDuringTheListing {
    QByteArray listingCommand;                            // as the logger receives it, without CR
    std::function<int()> clears;                          // memory clears the logger has taken
    std::function<void(double temperature)> liveReading;  // the current record's temperature
    std::function<void()> expectEveryRecordOnce;
    std::function<void()> logUntilNow;  // the logger logs its records up to the computer's clock
  };
  // The site's disk (mounted over the fixture's folder) fills while `logger` lists its memory:
  // the status says so in orange while later polls ask for the memory again, nothing is cleared;
  // with room again one poll stores the memory and then clears it. Then the disk fills during
  // live polls, which say so, and live rows go in again once there is room; what the logger
  // logged meanwhile is asked for at the next poll and stored once. The agent is set up
  // (archive and clear on) and its logger has records up to the computer's clock.
  void runDiskFillsDuringTheListing(RainWiseAgent& agent, FakeLoggerEngine& logger, SmallDisk& disk,
                                    const DiskFillsDuringTheListing& script);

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
