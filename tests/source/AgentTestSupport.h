#pragma once
// What the agent's tests share: a site with a real database file in a temporary folder and a
// test driver on it, a private credential store, a fixed clock, and a log of the SQL statements
// the site database runs, for telling transactions from bare inserts.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

#include "DBManager.h"
#include "TestAgent.h"

// Records the statements that SQLite connections of this process run while recording is on:
// every connection gets SQLite's statement trace when it opens (an automatic extension), so the
// database manager is observed through SQLite itself, without a hook of its own.
class SqlStatementLog {
 public:
  // Installs the automatic extension; connections opened before this are not traced.
  static void install();

  SqlStatementLog();
  ~SqlStatementLog();
  SqlStatementLog(const SqlStatementLog&) = delete;
  SqlStatementLog& operator=(const SqlStatementLog&) = delete;

  QStringList statements() const { return statements_; }
  // The transactions and inserts in order: "[" for BEGIN, "]" for COMMIT, "i" for an INSERT,
  // so ten inserts in a transaction and two bare ones read "[iiiiiiiiii]ii".
  QString insertPattern() const;
  // How many statements began with `keyword` (any case).
  int count(const QString& keyword) const;
  void clear() { statements_.clear(); }

 private:
  friend struct SqlStatementTrace;
  static SqlStatementLog* active_;
  QStringList statements_;
};

// The log's messages while it lives (each with its " #component" end); records every level.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QStringList messages() const;
  bool contains(const QString& text) const;
  // The messages of this level or a graver one (the system log's numbering: lower is graver).
  QStringList messagesAtLeast(int level) const;

 private:
  quint64 observer_ = 0;
  int previousLevel_ = 7;
  // The log is posted on the thread that logs: a serial port's reader logs on its own.
  mutable std::mutex mutex_;
  QStringList messages_;
  QList<int> levels_;
};

class AgentFixture : public ::testing::Test {
 protected:
  // 14 March 2024, 15:00 UTC.
  static QDateTime fixedNow();

  void SetUp() override;
  void TearDown() override;

  QString databasePath() const { return dir_.filePath(QStringLiteral("weather.db")); }
  // Rows of one table as "time=value" texts in time order, read through a second manager on the
  // same file, so only committed rows count.
  QStringList storedRows(const QString& table) const;
  int storedRowCount(const QString& table) const { return int(storedRows(table).size()); }

  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  std::unique_ptr<TestAgent> agent_;
};
