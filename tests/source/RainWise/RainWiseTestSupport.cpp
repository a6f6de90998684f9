#include "RainWiseTestSupport.h"

#include <QScopeGuard>

#include "Clock.h"
#include "Services/CredentialStore.h"
#include "StoredRows.h"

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

void RainWiseFixture::runDiskFillsDuringTheListing(RainWiseAgent& agent, FakeLoggerEngine& logger, SmallDisk& disk,
                                                   const DiskFillsDuringTheListing& script) {
  agent.setPollInterval(0.3);
  // Live rows half-way between the minutes the logger stamps.
  Clock::advance(30.0);
  int downloads = 0;
  // The disk fills while the logger lists its memory (the logger outlives this script).
  const auto forget = qScopeGuard([&logger] { logger.onCommand = nullptr; });
  logger.onCommand = [&](const QByteArray& command) {
    if (command == script.listingCommand && ++downloads == 1) disk.fill();
  };
  ASSERT_TRUE(runTransactions(agent, 0));
  const QString archiveProblem =
      QStringLiteral("Archived records could not be stored (database or disk is full); the station's memory is kept.");
  ASSERT_TRUE(testing_support::waitUntil([&] { return agent.status().startsWith(archiveProblem); }))
      << agent.status().toStdString();
  // Later polls ask for the memory again; meanwhile the status keeps saying what is wrong, and the
  // logger keeps its memory.
  ASSERT_TRUE(testing_support::waitUntil([&] { return downloads >= 3 && !agent.isUsingConnection(); }));
  EXPECT_TRUE(agent.status().startsWith(archiveProblem)) << agent.status().toStdString();
  EXPECT_EQ(agent.ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_FALSE(agent.archiveSuccessfullyObtained());
  EXPECT_EQ(script.clears(), 0);
  EXPECT_TRUE(storedRows(QStringLiteral("temperature")).isEmpty());

  // Room again: a poll stores the whole memory, and only then is it cleared.
  disk.makeRoom();
  ASSERT_TRUE(testing_support::waitUntil([&] { return script.clears() == 1; }));
  script.expectEveryRecordOnce();
  EXPECT_TRUE(agent.archiveSuccessfullyObtained());
  ASSERT_TRUE(testing_support::waitUntil([&] { return agent.status() == QStringLiteral("Data received."); }))
      << agent.status().toStdString();
  EXPECT_EQ(agent.ledStatus(), QStringLiteral("LED-Green"));

  // Full again while live readings come: each poll says they are not being stored.
  disk.fill();
  script.liveReading(81.5);
  Clock::advance(60.0);
  const QString liveProblem = QStringLiteral("Readings are not being stored (database or disk is full).");
  ASSERT_TRUE(
      testing_support::waitUntil([&] { return agent.status() == liveProblem + QStringLiteral(" Data received."); }))
      << agent.status().toStdString();
  EXPECT_EQ(agent.ledStatus(), QStringLiteral("LED-Orange"));
  // Meanwhile the logger logs records, which only its memory holds.
  Clock::advance(600.0);
  script.logUntilNow();
  const int downloadsAtRoom = downloads;
  const int clearsAtRoom = script.clears();
  disk.makeRoom();
  Clock::advance(60.0);
  script.liveReading(82.5);
  const QString next = QStringLiteral("%1=82.5").arg(epoch(Clock::now()));
  ASSERT_TRUE(testing_support::waitUntil([&] { return storedRows(QStringLiteral("temperature")).contains(next); }));
  ASSERT_TRUE(testing_support::waitUntil([&] { return agent.status() == QStringLiteral("Data received."); }))
      << agent.status().toStdString();
  EXPECT_EQ(agent.ledStatus(), QStringLiteral("LED-Green"));
  // Live rows go in again: the next poll asks for what the logger logged meanwhile, once, and
  // stores it once.
  ASSERT_TRUE(testing_support::waitUntil([&] { return script.clears() > clearsAtRoom && !agent.isUsingConnection(); }));
  EXPECT_EQ(downloads, downloadsAtRoom + 1);
  script.expectEveryRecordOnce();
}
