#pragma once
// What the Davis agent's tests share: a site on a real database file in a temporary folder, a
// Davis agent on it pointed at the scripted console on 127.0.0.1 (as a WeatherLinkIP logger), a
// pinned clock and time zone, and a record of the statuses the agent showed.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "DavisTestWaits.h"
#include "FakeVantageConsole.h"
#include "TestSupport.h"

class DavisAgentFixture : public ::testing::Test {
 protected:
  // 14 March 2024, 15:00 UTC: 10:00 in Chicago, where the console is.
  static QDateTime fixedNow();

  void SetUp() override;
  void TearDown() override;

  FakeVantageEngine& console() { return console_->engine(); }
  int connectionCount() const { return console_->connectionCount(); }
  // Points the agent at the console and records its statuses; reads time out after
  // kReadTimeoutSeconds.
  void attachAgentToConsole();
  // Longer than any wait of these tests: an answer that a loaded machine delivers late is still
  // an answer, never a time-out.
  static constexpr double kReadTimeoutSeconds = 30.0;
  // For the step a test leaves unanswered: while the agent shows `status`, its reads time out
  // after `seconds`; from its next status on after kReadTimeoutSeconds again, so the steps the
  // console answers never race that short time-out.
  void timeOutReadsQuicklyDuring(const QString& status, double seconds = 0.3);
  // Starts the agent and runs until `count` transactions (good or failed) have been counted
  // (moving the polls on when they are moved by hand).
  bool runTransactions(quint64 count, std::chrono::milliseconds timeout = davis_test::kEventually);
  // Runs until the agent has no connection open.
  bool waitUntilIdle(std::chrono::milliseconds timeout = davis_test::kEventually);
  // Takes the clock of the poll timer in hand: from now on the agent polls again only when the
  // test moves that clock (the read time-outs stay on the system's clock).
  void movePollsByHand();
  // Runs until pred() holds; whenever the agent has no connection open, the poll timer's clock
  // moves on to the timer's next tick, as nothing else would start a connection.
  bool waitUntilPolling(const std::function<bool()>& pred, std::chrono::milliseconds timeout = davis_test::kEventually);

  // Rows of one table as "time=value" texts in time order, read through a second manager.
  QStringList storedRows(const QString& table) const;
  // The same rows as numbers.
  QList<QPair<qint64, double>> storedValues(const QString& table) const;
  QString databasePath() const { return dir_.filePath(QStringLiteral("weather.db")); }
  // The statuses since the last call.
  QStringList takeStatuses();
  // Each status with the progress shown with it.
  QList<QPair<QString, double>> statusesWithProgress() const { return statusesWithProgress_; }

  // `count` archive records five minutes apart from `first` (console time), each with its own
  // outside temperature (-2.0 F, -2.1 F, ...) and humidity.
  static QList<QByteArray> archiveRecords(const DavisProtocol::ArchiveStamp& first, int count, int firstIndex = 0);

  testing_support::ScopedTimeZone timeZone_{"America/Chicago"};
  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  std::unique_ptr<FakeVantageConsole> console_;
  std::unique_ptr<DavisAgent> agent_;
  QStringList statuses_;
  QList<QPair<QString, double>> statusesWithProgress_;
};
