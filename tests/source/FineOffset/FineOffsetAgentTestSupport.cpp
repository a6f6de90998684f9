#include "FineOffsetAgentTestSupport.h"

#include "Clock.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"
#include "StoredRows.h"
#include "TimerClock.h"

QDateTime FineOffsetAgentFixture::fixedNow() { return QDateTime(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC); }

void FineOffsetAgentFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  QVLog::setLogStandardError(false);
  Clock::setFixed(fixedNow());
  // The agent's timers and the console's delays run on the test's clock, which moves on only
  // when nothing else can happen.
  TimerClock::setManual();
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
  USBAgent::setHIDDeviceManagerFactoryForTesting([this] { return bus_.makeManager(); });
  db_ = std::make_unique<DBManager>();
  ASSERT_EQ(db_->writeToPath(databasePath()), 0);
  agent_ = std::make_unique<FineOffsetAgent>();
  ASSERT_TRUE(agent_->initWithDB(db_.get()));
  agent_->setResponseTimeoutSecondsForTesting(kResponseTimeoutSeconds);
  // Only the poll at plug-in time and the ones a test asks for.
  agent_->setPollIntervalSecondsForTesting(3600.0);
  ASSERT_FALSE(agent_->start().has_value());
}

void FineOffsetAgentFixture::TearDown() {
  if (agent_) agent_->stop();
  agent_.reset();
  db_.reset();
  USBAgent::setHIDDeviceManagerFactoryForTesting({});
  CredentialStore::setShared(nullptr);
  TimerClock::reset();
  Clock::reset();
}

FakeFineOffsetConsole& FineOffsetAgentFixture::plugConsole(std::unique_ptr<FakeFineOffsetConsole> console,
                                                           std::chrono::milliseconds timeout) {
  // The manager reports attached devices from the event loop; let that report go first.
  EXPECT_TRUE(testing_support::waitForPostedWork());
  console_ = &bus_.plug(std::move(console));
  EXPECT_TRUE(waitUntilPollEnds(timeout));
  return *console_;
}

void FineOffsetAgentFixture::restartAgent(FakeFineOffsetConsole& console) {
  agent_->stop();
  agent_ = std::make_unique<FineOffsetAgent>();
  ASSERT_TRUE(agent_->initWithDB(db_.get()));
  agent_->setResponseTimeoutSecondsForTesting(kResponseTimeoutSeconds);
  agent_->setPollIntervalSecondsForTesting(3600.0);
  const qsizetype readsBefore = console.reads.size();
  ASSERT_FALSE(agent_->start().has_value());
  ASSERT_TRUE(testing_support::waitUntilMovingTimers([&] { return console.reads.size() > readsBefore; }));
  ASSERT_TRUE(waitUntilPollEnds());
}

bool FineOffsetAgentFixture::waitUntilPollEnds(std::chrono::milliseconds timeout) {
  return testing_support::waitUntilMovingTimers([this] { return !agent_->isPolling(); }, timeout);
}

bool FineOffsetAgentFixture::pollAndWait() {
  agent_->poll();
  return waitUntilPollEnds();
}

void FineOffsetAgentFixture::setLiveRecord(FakeFineOffsetConsole& console, const FakeFineOffsetRecord& record) {
  console.setCurrentAddress(0x0200);
  console.setRecordCount(1);
  console.writeRecord(0x0200, record.bytes());
}

QList<QPair<qint64, double>> FineOffsetAgentFixture::storedValues(const QString& table) const {
  return stored_rows::values(databasePath(), table);
}
