#pragma once
// What the Fine Offset agent's tests share: a site on a real database file in a temporary
// folder, a Fine Offset agent on it with the scripted USB bus in place of the system's, a
// console to plug in, a pinned clock, the timers' clock in the test's hands, and readers of the
// stored rows.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "DBManager.h"
#include "FakeFineOffsetConsole.h"
#include "FineOffset/FineOffsetAgent.h"
#include "TestSupport.h"
#include "USBTestSupport.h"

class FineOffsetAgentFixture : public ::testing::Test {
 protected:
  // 14 March 2024, 15:00 UTC.
  static QDateTime fixedNow();

  void SetUp() override;
  void TearDown() override;

  // Plugs the console in (the agent polls at once) and runs until that poll has ended.
  FakeFineOffsetConsole& plugConsole(std::unique_ptr<FakeFineOffsetConsole> console,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // A new agent object on the same site (the program started again), which polls the console
  // it finds at once; runs until that poll has ended.
  void restartAgent(FakeFineOffsetConsole& console);
  // Polls once more and runs until the poll has ended.
  bool pollAndWait();
  bool waitUntilPollEnds(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // One record being filled at 0x0200 and nothing before it: a poll reads just that one.
  static void setLiveRecord(FakeFineOffsetConsole& console, const FakeFineOffsetRecord& record);

  QList<QPair<qint64, double>> storedValues(const QString& table) const;
  int storedRowCount(const QString& table) const { return int(storedValues(table).size()); }
  QString databasePath() const { return dir_.filePath(QStringLiteral("weather.db")); }
  // On the test's clock: an answer on its way always comes first.
  static constexpr double kResponseTimeoutSeconds = 1.0;
  static qint64 seconds(const QDateTime& when) { return when.toSecsSinceEpoch(); }

  QTemporaryDir dir_;
  ScriptedUSBBus bus_;
  std::unique_ptr<DBManager> db_;
  std::unique_ptr<FineOffsetAgent> agent_;
  FakeFineOffsetConsole* console_ = nullptr;
};
