// Both RainWise loggers keep the local time of the computer's zone, and change with it when
// summer time begins and ends. Around both changes, in Denver and in Berlin, the logger logs a
// record every five minutes (each with a temperature of its own) and the agent downloads four
// times: before the change, in the first pass of the repeated hour (or just before the skipped
// one), in the second pass (or just after), and two hours on, with the memory cleared after each
// download or kept. Every record is stored once, at the moment it was logged.

#include <QSet>

#include "Clock.h"
#include "FakeCC3000Logger.h"
#include "FakeWS2000Logger.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWiseTestSupport.h"

using testing_support::waitUntil;

namespace {

enum class Logger { CC3000, WS2000 };

struct ClockChange {
  Logger logger;
  const char* zone;
  qint64 change;  // the moment the clocks go forward or back, UTC seconds
  bool clear;
  const char* name;
};

void PrintTo(const ClockChange& c, std::ostream* os) { *os << c.name; }

// 3 November 2024 08:00 UTC (02:00 in Denver goes back to 01:00), 27 October 2024 01:00 UTC
// (03:00 in Berlin goes back to 02:00); 10 March 2024 09:00 UTC (02:00 in Denver goes forward to
// 03:00), 31 March 2024 01:00 UTC (02:00 in Berlin goes forward to 03:00).
constexpr qint64 kDenverAutumn = 1730620800;
constexpr qint64 kBerlinAutumn = 1729990800;
constexpr qint64 kDenverSpring = 1710061200;
constexpr qint64 kBerlinSpring = 1711846800;

class RainWiseClockChangeTest : public RainWiseFixture, public ::testing::WithParamInterface<ClockChange> {
 protected:
  static constexpr qint64 kLogIntervalSeconds = 300;

  void SetUp() override {
    RainWiseFixture::SetUp();
    zone_ = std::make_unique<testing_support::ScopedTimeZone>(GetParam().zone);
    Clock::setFixed(QDateTime::fromSecsSinceEpoch(GetParam().change - 2 * 3600 + 60, Qt::UTC));
    if (GetParam().logger == Logger::CC3000) {
      server_ = std::make_unique<FakeLoggerServer>(cc3000_);
      agent_ = std::make_unique<RainWiseCC3000Agent>();
    } else {
      server_ = std::make_unique<FakeLoggerServer>(ws2000_);
      agent_ = std::make_unique<RainWiseWS2000Agent>();
    }
    ASSERT_TRUE(server_->listen());
    ASSERT_TRUE(agent_->initWithDB(db_.get()));
    attach(*agent_, *server_);
    agent_->setObtainArchive(true);
    agent_->setClearArchive(GetParam().clear);
    // The WS-2000's clear is timed by the clock the program sets.
    if (GetParam().logger == Logger::WS2000) agent_->setSyncTimeToMac(GetParam().clear);
    nextRecord_ = GetParam().change - 3 * 3600;
  }
  void TearDown() override {
    if (agent_) agent_->stop();
    agent_.reset();
    server_.reset();
    zone_.reset();
    RainWiseFixture::TearDown();
  }

  // The logger logs up to now, stamping each record with the wall clock of its moment.
  void logUntilNow() {
    const qint64 now = Clock::now().toSecsSinceEpoch();
    for (; nextRecord_ <= now; nextRecord_ += kLogIntervalSeconds) {
      const QDateTime local = QDateTime::fromSecsSinceEpoch(nextRecord_, Qt::LocalTime);
      const double temperature = 40.0 + double(logged_.size()) / 10.0;
      logged_.append(QStringLiteral("%1=%2").arg(nextRecord_).arg(temperature));
      if (GetParam().logger == Logger::CC3000) {
        QList<FakeCC3000Record> records = cc3000_.records();
        FakeCC3000Record record;
        record.time = local;
        record.reading.temperature = temperature;
        records.append(record);
        cc3000_.setRecords(records);
      } else {
        QList<QByteArray> memory = ws2000_.memory();
        memory.append(QStringLiteral("M,%1,%2,%3,75,30.01,90,3.0")
                          .arg(local.toString(QStringLiteral("MM/dd")), local.toString(QStringLiteral("HH:mm")),
                               QString::number(temperature, 'f', 1))
                          .toLatin1());
        ws2000_.setMemory(memory);
      }
    }
  }
  // One start: the download, then stop.
  bool downloadAt(qint64 secondsFromChange) {
    Clock::setFixed(QDateTime::fromSecsSinceEpoch(GetParam().change + secondsFromChange, Qt::UTC));
    logUntilNow();
    const bool done = (runTransactions(*agent_, 0) && waitUntil([&] { return agent_->archiveSuccessfullyObtained(); }) &&
                       waitUntilIdle(*agent_));
    agent_->stop();
    return done;
  }

  std::unique_ptr<testing_support::ScopedTimeZone> zone_;
  FakeCC3000Logger cc3000_;
  FakeWS2000Logger ws2000_;
  std::unique_ptr<FakeLoggerServer> server_;
  std::unique_ptr<RainWiseAgent> agent_;
  qint64 nextRecord_ = 0;
  QStringList logged_;
};

TEST_P(RainWiseClockChangeTest, EveryRecordIsStoredOnceAtTheMomentItWasLogged) {
  // Each download a minute or more from a quarter hour and half a minute from a whole minute (the
  // WS-2000 does not tell its interval), where a clear need not wait for a record.
  for (const qint64 at : {-3600 - 1710, -1650, 1950, 2 * 3600 + 90}) ASSERT_TRUE(downloadAt(at)) << at;
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  // Records every five minutes over five hours, in the hour repeated too.
  EXPECT_EQ(logged_.size(), 5 * 12 + 1);
  EXPECT_EQ(rows, logged_);
  QSet<QString> seconds;
  for (const QString& row : rows) seconds.insert(row.section(QLatin1Char('='), 0, 0));
  EXPECT_EQ(seconds.size(), rows.size());
  if (GetParam().clear) {
    EXPECT_GE(GetParam().logger == Logger::CC3000 ? cc3000_.memoryClears() : ws2000_.clears(), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, RainWiseClockChangeTest,
    ::testing::Values(ClockChange{Logger::CC3000, "America/Denver", kDenverAutumn, false, "CC3000DenverAutumn"},
                      ClockChange{Logger::CC3000, "America/Denver", kDenverAutumn, true, "CC3000DenverAutumnCleared"},
                      ClockChange{Logger::CC3000, "Europe/Berlin", kBerlinAutumn, false, "CC3000BerlinAutumn"},
                      ClockChange{Logger::CC3000, "America/Denver", kDenverSpring, false, "CC3000DenverSpring"},
                      ClockChange{Logger::CC3000, "Europe/Berlin", kBerlinSpring, true, "CC3000BerlinSpringCleared"},
                      ClockChange{Logger::WS2000, "America/Denver", kDenverAutumn, false, "WS2000DenverAutumn"},
                      ClockChange{Logger::WS2000, "Europe/Berlin", kBerlinAutumn, true, "WS2000BerlinAutumnCleared"},
                      ClockChange{Logger::WS2000, "Europe/Berlin", kBerlinAutumn, false, "WS2000BerlinAutumn"},
                      ClockChange{Logger::WS2000, "America/Denver", kDenverSpring, true, "WS2000DenverSpringCleared"},
                      ClockChange{Logger::WS2000, "Europe/Berlin", kBerlinSpring, false, "WS2000BerlinSpring"}),
    caseName<ClockChange>);

}  // namespace
