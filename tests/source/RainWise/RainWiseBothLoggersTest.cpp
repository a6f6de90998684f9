// The tests that are the same for the CC-3000 and the WS-2000, each run against both scripted
// loggers on 127.0.0.1: the logger keeps its own clock (an hour behind or ahead of the
// computer's) and logs by itself between two starts with live polling in between, a clear that
// is lost, a store that fails and a disk that fills.

#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

#include "CXProperty.h"
#include "Clock.h"
#include "FakeCC3000Logger.h"
#include "FakeWS2000Logger.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWiseTestSupport.h"
#include "SmallDisk.h"

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace {

// What these tests need of a logger: its fake, an agent for it, and the records it logs by itself
// every five minutes of its own clock, each with a temperature of its own.
class LoggerUnderTest {
 public:
  static constexpr qint64 kLogIntervalSeconds = 300;

  LoggerUnderTest(QByteArray listing, bool clearsOnlyOnTheProgramsClock)
      : listingCommand(std::move(listing)), clearsOnlyOnTheProgramsClock(clearsOnlyOnTheProgramsClock) {}
  virtual ~LoggerUnderTest() = default;

  virtual FakeLoggerEngine& engine() = 0;
  virtual std::unique_ptr<RainWiseAgent> makeAgent() const = 0;
  // The logger logs its records up to the computer's `now`, its own clock `aheadSeconds` ahead.
  virtual void logUntil(const QDateTime& now, qint64 aheadSeconds) = 0;
  virtual void setLiveTemperature(double temperature) = 0;
  virtual int clears() const = 0;
  // The clear command is lost on the way: the memory is kept, no answer comes and the link drops.
  virtual void setClearLost(bool on) = 0;
  virtual bool clearWasSent() const = 0;
  virtual qsizetype recordsHeld() const = 0;

  // The rows ("time=temperature") of every record logged so far.
  QStringList loggedRows() const { return logged_; }

  // The command that lists the memory, as the logger receives it without CR.
  const QByteArray listingCommand;
  // The program times a clear only by the clock it set (the WS-2000 does not tell its own).
  const bool clearsOnlyOnTheProgramsClock;

 protected:
  double nextTemperature() const { return 40.0 + double(logged_.size()) / 10.0; }

  QDateTime nextRecord_;
  QStringList logged_;
};

class CC3000UnderTest : public LoggerUnderTest {
 public:
  CC3000UnderTest() : LoggerUnderTest("DOWNLOAD", false) {}

  FakeLoggerEngine& engine() override { return logger_; }
  std::unique_ptr<RainWiseAgent> makeAgent() const override { return std::make_unique<RainWiseCC3000Agent>(); }
  void logUntil(const QDateTime& now, qint64 aheadSeconds) override {
    const QDateTime loggerNow = now.addSecs(aheadSeconds);
    if (!nextRecord_.isValid()) nextRecord_ = QDateTime(loggerNow.toLocalTime().date(), QTime(9, 0));
    QList<FakeCC3000Record> list = logger_.records();
    while (nextRecord_ <= loggerNow) {
      FakeCC3000Record record;
      record.time = nextRecord_;
      record.reading.temperature = nextTemperature();
      list.append(record);
      logged_.append(QStringLiteral("%1=%2").arg(record.time.toSecsSinceEpoch()).arg(record.reading.temperature));
      nextRecord_ = nextRecord_.addSecs(kLogIntervalSeconds);
    }
    logger_.setRecords(list);
  }
  void setLiveTemperature(double temperature) override {
    FakeCC3000Reading reading;
    reading.temperature = temperature;
    logger_.setReading(reading);
  }
  int clears() const override { return logger_.memoryClears(); }
  void setClearLost(bool on) override { logger_.setMemoryClearLost(on); }
  bool clearWasSent() const override { return logger_.commands().contains("MEM=CLEAR"); }
  qsizetype recordsHeld() const override { return logger_.records().size(); }

 private:
  FakeCC3000Logger logger_;
};

class WS2000UnderTest : public LoggerUnderTest {
 public:
  WS2000UnderTest() : LoggerUnderTest(":O", true) {}

  FakeLoggerEngine& engine() override { return logger_; }
  std::unique_ptr<RainWiseAgent> makeAgent() const override { return std::make_unique<RainWiseWS2000Agent>(); }
  void logUntil(const QDateTime& now, qint64 aheadSeconds) override {
    const QDateTime loggerNow = now.toLocalTime().addSecs(aheadSeconds);
    if (!nextRecord_.isValid()) nextRecord_ = QDateTime(loggerNow.date(), QTime(9, 0));
    QList<QByteArray> memory = logger_.memory();
    while (nextRecord_ <= loggerNow) {
      const double value = nextTemperature();
      memory.append(QStringLiteral("M,%1,%2,%3,75,30.01,90,3.0")
                        .arg(nextRecord_.toString(QStringLiteral("MM/dd")),
                             nextRecord_.toString(QStringLiteral("HH:mm")), QString::number(value, 'f', 1))
                        .toLatin1());
      logged_.append(QStringLiteral("%1=%2").arg(nextRecord_.toSecsSinceEpoch()).arg(QString::number(value)));
      nextRecord_ = nextRecord_.addSecs(kLogIntervalSeconds);
    }
    logger_.setMemory(memory);
  }
  void setLiveTemperature(double temperature) override {
    FakeWS2000Reading reading;
    reading.temperature = temperature;
    logger_.setReading(reading);
  }
  int clears() const override { return logger_.clears(); }
  void setClearLost(bool on) override { logger_.setClearLost(on); }
  bool clearWasSent() const override { return logger_.received().contains(":Z"); }
  qsizetype recordsHeld() const override { return logger_.memory().size(); }

 private:
  FakeWS2000Logger logger_;
};

struct LoggerKind {
  const char* name;
  std::function<std::unique_ptr<LoggerUnderTest>()> make;
};

void PrintTo(const LoggerKind& kind, std::ostream* os) {
  *os << kind.name;
}

const LoggerKind kCC3000{"CC3000", [] { return std::make_unique<CC3000UnderTest>(); }};
const LoggerKind kWS2000{"WS2000", [] { return std::make_unique<WS2000UnderTest>(); }};

// A logger, and how far its own clock runs ahead of the computer's.
using LoggerAndClock = std::tuple<LoggerKind, int>;

std::string loggerAndClockName(const ::testing::TestParamInfo<LoggerAndClock>& info) {
  const int ahead = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + (ahead < 0 ? "AnHourBehind" : ahead > 0 ? "AnHourAhead" : "Right");
}

class RainWiseRestartTest : public RainWiseFixture, public ::testing::WithParamInterface<LoggerAndClock> {
 protected:
  void SetUp() override {
    RainWiseFixture::SetUp();
    logger_ = std::get<0>(GetParam()).make();
    server_ = std::make_unique<FakeLoggerServer>(logger_->engine());
    ASSERT_TRUE(server_->listen());
    agent_ = logger_->makeAgent();
    ASSERT_TRUE(agent_->initWithDB(db_.get()));
    attach(*agent_, *server_);
  }
  void TearDown() override {
    if (agent_) agent_->stop();
    agent_.reset();
    RainWiseFixture::TearDown();
  }

  void logUntil(const QDateTime& now) { logger_->logUntil(now, std::get<1>(GetParam())); }
  bool downloadOnce() { return RainWiseFixture::downloadOnce(*agent_); }
  // A clear is timed by the clock the program sets where the logger does not tell its own.
  void clearAfterTheDownload() {
    agent_->setClearArchive(true);
    if (logger_->clearsOnlyOnTheProgramsClock) agent_->setSyncTimeToMac(true);
  }
  // Each logged record's row once, whatever else the table holds.
  void expectEveryRecordOnce() {
    const QStringList rows = storedRows(QStringLiteral("temperature"));
    QStringList times;
    for (const QString& row : rows) times.append(row.section(QLatin1Char('='), 0, 0));
    EXPECT_EQ(QSet<QString>(times.begin(), times.end()).size(), times.size()) << rows.join(' ').toStdString();
    for (const QString& expected : logger_->loggedRows()) EXPECT_EQ(rows.count(expected), 1) << expected.toStdString();
  }

  std::unique_ptr<LoggerUnderTest> logger_;
  std::unique_ptr<FakeLoggerServer> server_;
  std::unique_ptr<RainWiseAgent> agent_;
};

// Between two downloads the agent polls the current record for minutes, stamping live rows with
// the computer's clock. Whatever the logger's clock says, the next start stores every record
// logged since, once.
TEST_P(RainWiseRestartTest, ASecondStartAfterLivePollingStoresEveryRecordLoggedInBetweenOnce) {
  agent_->setObtainArchive(true);
  agent_->setPollInterval(0.2);
  logUntil(Clock::now());
  ASSERT_TRUE(downloadOnce());
  // Live rows half-way between the minutes the logger stamps (a live row after an archive row of
  // its second stays beside it).
  Clock::advance(30.0);
  for (int i = 0; i < 8; ++i) {
    Clock::advance(60.0);
    logUntil(Clock::now());
    logger_->setLiveTemperature(80.0 + i);
    const quint64 before = agent_->successfulTransactions();
    ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() > before; }, 10s));
  }
  agent_->stop();
  Clock::advance(600.0);
  logUntil(Clock::now());
  ASSERT_TRUE(downloadOnce());
  expectEveryRecordOnce();
}

TEST_P(RainWiseRestartTest, AClearThatIsNotAcknowledgedThenARestartStoresNothingTwice) {
  agent_->setObtainArchive(true);
  clearAfterTheDownload();
  // Away from the logger's logging moments, so a clear need not wait for one.
  Clock::advance(30.0);
  logger_->setClearLost(true);
  logUntil(Clock::now());
  ASSERT_TRUE(downloadOnce());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 1; }));
  EXPECT_EQ(logger_->clears(), 0);
  agent_->stop();
  Clock::advance(900.0);
  logUntil(Clock::now());
  logger_->setClearLost(false);
  ASSERT_TRUE(downloadOnce());
  ASSERT_TRUE(waitUntil([&] { return logger_->clears() == 1; }));
  expectEveryRecordOnce();
}

TEST_P(RainWiseRestartTest, AStoreThatFailsClearsNothingAndSaysSo) {
  agent_->setObtainArchive(true);
  // With everything a clear needs, so that only the failed store keeps the memory.
  clearAfterTheDownload();
  logUntil(Clock::now());
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 1"), CXPropertyList()).isOK());
  ASSERT_TRUE(runTransactions(*agent_, 0));
  // A listing not stored is not obtained: the status says why until a later poll stores it.
  ASSERT_TRUE(waitUntil([&] {
    return agent_->status().startsWith(QStringLiteral("Archived records could not be stored")) &&
           !agent_->isUsingConnection();
  }));
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_EQ(logger_->clears(), 0);
  EXPECT_FALSE(logger_->clearWasSent());
  EXPECT_EQ(logger_->recordsHeld(), logger_->loggedRows().size());
  EXPECT_TRUE(std::any_of(statuses_.begin(), statuses_.end(), [](const QString& status) {
    return status.startsWith(QStringLiteral("Archived records could not be stored"));
  }));
  EXPECT_GE(agent_->failedTransactions(), 1u);
  EXPECT_TRUE(storedRows(QStringLiteral("temperature")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(LoggerClock, RainWiseRestartTest,
                         ::testing::Combine(::testing::Values(kCC3000, kWS2000), ::testing::Values(-3600, 3600)),
                         loggerAndClockName);

// The site on a small disk of its own, which the test fills and empties again.
using RainWiseFullDiskTest = OnSmallDisk<RainWiseRestartTest>;

// The disk fills while the logger lists its memory: the status says so in orange while later
// polls ask for the memory again, nothing is cleared; with room again one poll stores the memory
// and then clears it. Then the disk fills during live polls, which say so, and live rows go in
// again once there is room; what the logger logged meanwhile is asked for at the next poll and
// stored once.
TEST_P(RainWiseFullDiskTest, ADiskFullDuringTheListingIsShownUntilALaterPollStoresTheMemoryAndThenLiveReadings) {
  agent_->setObtainArchive(true);
  clearAfterTheDownload();
  logUntil(Clock::now());
  agent_->setPollInterval(0.3);
  // Live rows half-way between the minutes the logger stamps.
  Clock::advance(30.0);
  int downloads = 0;
  // The disk fills while the logger lists its memory (the logger outlives this test body).
  FakeLoggerEngine& engine = logger_->engine();
  const auto forget = qScopeGuard([&engine] { engine.onCommand = nullptr; });
  engine.onCommand = [&](const QByteArray& command) {
    if (command == logger_->listingCommand && ++downloads == 1) disk_.fill();
  };
  ASSERT_TRUE(runTransactions(*agent_, 0));
  const QString archiveProblem =
      QStringLiteral("Archived records could not be stored (database or disk is full); the station's memory is kept.");
  ASSERT_TRUE(waitUntil([&] { return agent_->status().startsWith(archiveProblem); })) << agent_->status().toStdString();
  // Later polls ask for the memory again; meanwhile the status keeps saying what is wrong, and the
  // logger keeps its memory.
  ASSERT_TRUE(waitUntil([&] { return downloads >= 3 && !agent_->isUsingConnection(); }));
  EXPECT_TRUE(agent_->status().startsWith(archiveProblem)) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_EQ(logger_->clears(), 0);
  EXPECT_TRUE(storedRows(QStringLiteral("temperature")).isEmpty());

  // Room again: a poll stores the whole memory, and only then is it cleared.
  disk_.makeRoom();
  ASSERT_TRUE(waitUntil([&] { return logger_->clears() == 1; }));
  expectEveryRecordOnce();
  EXPECT_TRUE(agent_->archiveSuccessfullyObtained());
  ASSERT_TRUE(waitUntil([&] { return agent_->status() == QStringLiteral("Data received."); }))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));

  // Full again while live readings come: each poll says they are not being stored.
  disk_.fill();
  logger_->setLiveTemperature(81.5);
  Clock::advance(60.0);
  const QString liveProblem = QStringLiteral("Readings are not being stored (database or disk is full).");
  ASSERT_TRUE(waitUntil([&] { return agent_->status() == liveProblem + QStringLiteral(" Data received."); }))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  // Meanwhile the logger logs records, which only its memory holds.
  Clock::advance(600.0);
  logUntil(Clock::now());
  const int downloadsAtRoom = downloads;
  const int clearsAtRoom = logger_->clears();
  disk_.makeRoom();
  Clock::advance(60.0);
  logger_->setLiveTemperature(82.5);
  const QString next = QStringLiteral("%1=82.5").arg(epoch(Clock::now()));
  ASSERT_TRUE(waitUntil([&] { return storedRows(QStringLiteral("temperature")).contains(next); }));
  ASSERT_TRUE(waitUntil([&] { return agent_->status() == QStringLiteral("Data received."); }))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  // Live rows go in again: the next poll asks for what the logger logged meanwhile, once, and
  // stores it once.
  ASSERT_TRUE(waitUntil([&] { return logger_->clears() > clearsAtRoom && !agent_->isUsingConnection(); }));
  EXPECT_EQ(downloads, downloadsAtRoom + 1);
  expectEveryRecordOnce();
}

INSTANTIATE_TEST_SUITE_P(LoggerClock, RainWiseFullDiskTest,
                         ::testing::Combine(::testing::Values(kCC3000, kWS2000), ::testing::Values(0)),
                         loggerAndClockName);

}  // namespace
