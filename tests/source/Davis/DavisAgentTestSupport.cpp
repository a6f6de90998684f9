/*
 * Builds and takes apart the site, scripted console and agent around each Davis test, and drives
 * the agent's polls. SetUp leaves the agent without an address; attachAgentToConsole supplies the
 * console's port and connects the two status lists, so it has to run before the agent starts.
 * runTransactions relies on waitUntilPolling, which moves the poll timer's clock between
 * connections. Stored rows are read back through the database path, not through db_.
 */
#include "DavisAgentTestSupport.h"

#include <QElapsedTimer>

#include "Clock.h"
#include "Services/CredentialStore.h"
#include "StoredRows.h"
#include "TimerClock.h"

QDateTime DavisAgentFixture::fixedNow() { return QDateTime(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC); }

void DavisAgentFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  Clock::setFixed(fixedNow());
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
  db_ = std::make_unique<DBManager>();
  ASSERT_EQ(db_->writeToPath(databasePath()), 0);
  // Some tests call TearDown and SetUp again on the same fixture object, so both lists must be
  // emptied here.
  statuses_.clear();
  statusesWithProgress_.clear();
  console_ = std::make_unique<FakeVantageConsole>();
  ASSERT_TRUE(console_->listen());
  agent_ = std::make_unique<DavisAgent>();
  ASSERT_TRUE(agent_->initWithDB(db_.get()));
}

void DavisAgentFixture::TearDown() {
  // The agent was given a bare pointer to db_ and talks to console_, so it stops and goes before
  // either of them.
  if (agent_) agent_->stop();
  agent_.reset();
  console_.reset();
  db_.reset();
  CredentialStore::setShared(nullptr);
  TimerClock::reset();
  Clock::reset();
}

void DavisAgentFixture::attachAgentToConsole() {
  agent_->setConnectionType(agent_->ipConnectionName());
  agent_->setNetworkAddress(QStringLiteral("127.0.0.1:%1").arg(console_->port()));
  // Only the tests that want a second poll shorten the interval.
  agent_->setPollInterval(60.0);
  agent_->setReadTimeout(kReadTimeoutSeconds);
  // With the agent as context object too, the connection ends with it, and a rebuilt agent must be
  // attached again.
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(),
                   [this](const QString& status) { statuses_.append(status); });
  QObject::connect(agent_.get(), &WeatherAgent::progressChanged, agent_.get(),
                   [this](double progress) { statusesWithProgress_.append({agent_->status(), progress}); });
}

void DavisAgentFixture::timeOutReadsQuicklyDuring(const QString& status, double seconds) {
  // The agent shows a step's status before it sends the step's command and waits for the answer.
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(),
                   [this, status, seconds](const QString& shown) {
                     agent_->setReadTimeout(shown == status ? seconds : kReadTimeoutSeconds);
                   });
}

bool DavisAgentFixture::runTransactions(quint64 count, std::chrono::milliseconds timeout) {
  // start() returns true on failure.
  if (!agent_->isRunning() && agent_->start()) return false;
  // The count is compared with the agent's running total, not with transactions added by this
  // call.
  return waitUntilPolling([&] { return agent_->totalTransactions() >= count; }, timeout);
}

bool DavisAgentFixture::waitUntilIdle(std::chrono::milliseconds timeout) {
  return davis_test::waitUntil([&] { return !agent_->isUsingConnection(); }, timeout);
}

void DavisAgentFixture::movePollsByHand() { TimerClock::setManual(); }

bool DavisAgentFixture::waitUntilPolling(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer elapsed;
  elapsed.start();
  // An idle agent is not enough: a timer must also be waiting, or there would be no tick to
  // advance to.
  const auto betweenConnections = [&] { return !agent_->isUsingConnection() && TimerClock::waitingTimers() > 0; };
  while (!pred()) {
    const std::chrono::milliseconds left = timeout - std::chrono::milliseconds(elapsed.elapsed());
    if (left <= std::chrono::milliseconds(0)) return pred();
    if (!davis_test::waitUntil([&] { return pred() || betweenConnections(); }, left)) return pred();
    // The wait may have ended because pred() came true; moving the clock then would start a poll
    // the test did not ask for.
    if (!pred()) TimerClock::advanceToNextTimer();
  }
  return true;
}

QStringList DavisAgentFixture::takeStatuses() {
  QStringList taken = statuses_;
  statuses_.clear();
  return taken;
}

QStringList DavisAgentFixture::storedRows(const QString& table) const {
  return stored_rows::texts(databasePath(), table);
}

QList<QPair<qint64, double>> DavisAgentFixture::storedValues(const QString& table) const {
  return stored_rows::values(databasePath(), table);
}

QList<QByteArray> DavisAgentFixture::archiveRecords(const DavisProtocol::ArchiveStamp& first, int count,
                                                    int firstIndex) {
  QList<QByteArray> records;
  // UTC keeps the steps at an even five minutes on the console's clock face, with no summer time
  // jump.
  const QDateTime start(QDate(first.year, first.month, first.day), QTime(first.hour, first.minute), Qt::UTC);
  // The offset counts from `first`, not from firstIndex: with 06:00, index 12 is 3600 s on, at
  // 07:00.
  for (int i = firstIndex; i < firstIndex + count; ++i) {
    const QDateTime at = start.addSecs(qint64(i) * 300);
    FakeArchiveRecord record;
    record.stamp = DavisProtocol::ArchiveStamp{at.date().year(), at.date().month(), at.date().day(), at.time().hour(),
                                               at.time().minute()};
    // Index 12 gives -32, that is -3.2 F. Humidity repeats after 50 records, temperature and
    // pressure do not.
    record.outsideTemperatureTenths = -20 - i;
    record.outsideHumidity = 40 + i % 50;
    record.insideTemperatureTenths = 700;
    record.insideHumidity = 35;
    record.barometerThousandths = 30000 + i;
    record.averageWindSpeed = 3;
    record.prevailingWindDirectionCode = 4;
    records.append(record.bytes());
  }
  return records;
}
