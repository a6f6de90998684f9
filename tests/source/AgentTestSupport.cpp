#include "AgentTestSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "Clock.h"
#include "NotificationCenter.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"
#include "StoredRows.h"

SqlStatementLog* SqlStatementLog::active_ = nullptr;

struct SqlStatementTrace {
  static int onStatement(unsigned type, void*, void*, void* sql) {
    if (type != SQLITE_TRACE_STMT || !SqlStatementLog::active_ || !sql) return 0;
    const QString text = QString::fromUtf8(static_cast<const char*>(sql)).simplified();
    // Statements of triggers come as comments; only the application's own are wanted.
    if (!text.startsWith(QLatin1String("--"))) SqlStatementLog::active_->statements_.append(text);
    return 0;
  }

  static int onOpen(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &SqlStatementTrace::onStatement, nullptr);
    return SQLITE_OK;
  }
};

void SqlStatementLog::install() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SqlStatementTrace::onOpen)); });
}

SqlStatementLog::SqlStatementLog() {
  install();
  active_ = this;
}

SqlStatementLog::~SqlStatementLog() {
  if (active_ == this) active_ = nullptr;
}

QString SqlStatementLog::insertPattern() const {
  QString pattern;
  for (const QString& statement : statements_) {
    if (statement.startsWith(QLatin1String("BEGIN"), Qt::CaseInsensitive))
      pattern += QLatin1Char('[');
    else if (statement.startsWith(QLatin1String("COMMIT"), Qt::CaseInsensitive))
      pattern += QLatin1Char(']');
    else if (statement.startsWith(QLatin1String("ROLLBACK"), Qt::CaseInsensitive))
      pattern += QLatin1Char('!');
    else if (statement.startsWith(QLatin1String("INSERT"), Qt::CaseInsensitive))
      pattern += QLatin1Char('i');
  }
  return pattern;
}

int SqlStatementLog::count(const QString& keyword) const {
  int n = 0;
  for (const QString& statement : statements_)
    if (statement.startsWith(keyword, Qt::CaseInsensitive)) ++n;
  return n;
}

LogCapture::LogCapture() {
  // Every level, the traffic at Debug too, whatever the log's default.
  previousLevel_ = QVLog::sharedLog()->logLevel();
  QVLog::sharedLog()->setLogLevel(QVLog::kDebug);
  observer_ = NotificationCenter::defaultCenter().addObserver(
      QStringLiteral("QVLogNotification"), nullptr,
      [this](const Notification& note) {
        const QString message = note.userInfo.value(QStringLiteral("message")).toString();
        const int level = note.userInfo.value(QStringLiteral("level")).toInt();
        const std::lock_guard<std::mutex> lock(mutex_);
        messages_.append(message);
        levels_.append(level);
      });
}

LogCapture::~LogCapture() {
  NotificationCenter::defaultCenter().removeObserver(observer_);
  QVLog::sharedLog()->setLogLevel(previousLevel_);
}

QStringList LogCapture::messages() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

QStringList LogCapture::messagesAtLeast(int level) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  QStringList graver;
  for (qsizetype i = 0; i < messages_.size(); ++i)
    if (levels_.at(i) <= level) graver.append(messages_.at(i));
  return graver;
}

bool LogCapture::contains(const QString& text) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(messages_.begin(), messages_.end(), [&](const QString& message) { return message.contains(text); });
}

// ---------------------------------------------------------------------------------------------

QDateTime AgentFixture::fixedNow() { return QDateTime(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC); }

void AgentFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  // Connections opened from here on are traced when a test records.
  SqlStatementLog::install();
  Clock::setFixed(fixedNow());
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
  db_ = std::make_unique<DBManager>();
  ASSERT_EQ(db_->writeToPath(databasePath()), 0);
  agent_ = std::make_unique<TestAgent>();
  agent_->initWithDB(db_.get());
}

void AgentFixture::TearDown() {
  agent_.reset();
  db_.reset();
  CredentialStore::setShared(nullptr);
  Clock::reset();
}

QStringList AgentFixture::storedRows(const QString& table) const {
  return stored_rows::texts(databasePath(), table);
}
