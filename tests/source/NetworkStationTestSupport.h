#pragma once
// What the tests of the HTTP-polled stations share: a site on a real database file in a
// temporary folder, a station agent on it pointed at a fake station web server on 127.0.0.1, a
// pinned clock, and a record of every status the agent showed with the light and progress
// shown with it.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <vector>

#include "Agents/HTTPStationAgent.h"
#include "DBManager.h"
#include "FakeStationWebServer.h"
#include "HTTPTestClient.h"

struct ShownStatus {
  QString status;
  double progress;
  QString led;

  bool operator==(const ShownStatus&) const = default;
};
void PrintTo(const ShownStatus& shown, std::ostream* out);

class NetworkStationFixture : public ::testing::Test {
 protected:
  // 14 March 2024, 15:00:00 UTC.
  static QDateTime fixedNow();

  void SetUp() override;
  void TearDown() override;

  // Creates the agent for a new site on the database (initWithDB), with a long poll interval
  // (the tests poll through start() and the timer only where they say so) and a time-out longer
  // than the tests wait: an answer a loaded machine delivers late is still an answer, not a
  // time-out. A test of the time-out sets a short one itself.
  template <typename Agent>
  Agent* makeAgent() {
    auto agent = std::make_unique<Agent>();
    Agent* raw = agent.get();
    adopt(std::move(agent));
    return raw;
  }
  void adopt(std::unique_ptr<HTTPStationAgent> agent);

  // Starts the agent and runs until `count` transactions (good or failed) have been counted and
  // no request is in flight.
  bool runTransactions(quint64 count, std::chrono::milliseconds timeout = http_test::kEventually);
  quint64 transactions() const;

  QStringList storedRows(const QString& table) const;
  int storedRowCount(const QString& table) const { return int(storedRows(table).size()); }
  // Rows of every property table of the agent.
  int storedRowsOfAllTables() const;
  QString databasePath() const { return dir_.filePath(QStringLiteral("weather.db")); }

  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  FakeStationWebServer server_;
  std::unique_ptr<HTTPStationAgent> agent_;
  std::vector<ShownStatus> shown_;
};
