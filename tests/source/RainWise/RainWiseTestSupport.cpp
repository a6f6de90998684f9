#include "RainWiseTestSupport.h"

#include <QRegularExpression>

#include "Clock.h"
#include "Services/CredentialStore.h"
#include "StoredRows.h"

ShownWaits::ShownWaits(WeatherAgent& agent, const FakeLoggerEngine& logger) {
  listening_ = QObject::connect(&agent, &WeatherAgent::statusChanged, &agent, [this, &logger](const QString& status) {
    if (status.startsWith(QStringLiteral("Waiting"))) waits_.append({status, logger.loggerNow()});
  });
}

// The agent outlives the test body (it stops in TearDown).
ShownWaits::~ShownWaits() {
  QObject::disconnect(listening_);
}

int ShownWaits::expectNamedRecordsStillToCome(int intervalMinutes) const {
  int named = 0;
  for (const auto& [status, shownAt] : waits_) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("record of (\\d\\d:\\d\\d)")).match(status);
    if (!match.hasMatch()) continue;
    const QTime at = QTime::fromString(match.captured(1), QStringLiteral("HH:mm"));
    EXPECT_EQ(at.minute() % intervalMinutes, 0) << status.toStdString();
    EXPECT_GT(QDateTime(shownAt.date(), at), shownAt) << status.toStdString();
    ++named;
  }
  return named;
}

QDateTime RainWiseFixture::fixedNow() { return QDateTime(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC); }

void RainWiseFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  Clock::setFixed(fixedNow());
  makeSite();
}

void RainWiseFixture::makeSite() {
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
  db_ = std::make_unique<DBManager>();
  ASSERT_EQ(db_->writeToPath(databasePath()), 0);
}

void RainWiseFixture::TearDown() {
  db_.reset();
  CredentialStore::setShared(nullptr);
  Clock::reset();
}

bool RainWiseFixture::runMovingTheClocks(const std::function<bool()>& done) {
  return testing_support::runMovingTheClocks(done);
}

void RainWiseFixture::attach(RainWiseAgent& agent, const FakeLoggerServer& server) {
  agent.setConnectionType(agent.ipConnectionName());
  agent.setNetworkAddress(QStringLiteral("127.0.0.1:%1").arg(server.port()));
  agent.setPollInterval(60.0);
  agent.setReadTimeout(1.0);
  QObject::connect(&agent, &WeatherAgent::statusChanged, &agent, [this](const QString& status) { statuses_.append(status); });
  QObject::connect(&agent, &WeatherAgent::progressChanged, &agent,
                   [this, &agent](double progress) { progressSteps_.append({agent.status(), progress}); });
}

bool RainWiseFixture::runTransactions(RainWiseAgent& agent, quint64 count, std::chrono::milliseconds timeout) {
  if (!agent.isRunning() && agent.start()) return false;
  return testing_support::waitUntil([&] { return agent.totalTransactions() >= count; }, timeout);
}

bool RainWiseFixture::downloadOnce(RainWiseAgent& agent) {
  agent.setObtainArchive(true);
  return runTransactions(agent, 0) && testing_support::waitUntil([&] { return agent.archiveSuccessfullyObtained(); }) &&
         waitUntilIdle(agent);
}

bool RainWiseFixture::waitUntilIdle(RainWiseAgent& agent, std::chrono::milliseconds timeout) {
  return testing_support::waitUntil([&] { return !agent.isUsingConnection(); }, timeout);
}

bool RainWiseFixture::thenOnly(const QByteArray& received, const QByteArray& first, const QByteArray& repeated) {
  if (!received.startsWith(first) || repeated.isEmpty()) return false;
  const qsizetype rest = received.size() - first.size();
  return rest % repeated.size() == 0 && received.mid(first.size()) == repeated.repeated(rest / repeated.size());
}

QStringList RainWiseFixture::storedRows(const QString& table) const {
  return stored_rows::texts(databasePath(), table);
}
