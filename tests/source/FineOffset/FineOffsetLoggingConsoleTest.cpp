// The Fine Offset agent against a console that logs on the clock while it is read, and answers
// late: every record has values of its own, closed and while it is filled, and every row is
// judged in the site's database file: each record once, under its own time, with its own values.

#include <gtest/gtest.h>

#include <QMap>
#include <cmath>
#include <random>

#include "Clock.h"
#include "FineOffsetAgentTestSupport.h"
#include "WeatherConverter.h"

namespace {

using testing_support::waitForPostedWork;
using testing_support::waitUntilMovingTimers;
using namespace std::chrono_literals;

double fahrenheit(double celsius) { return WeatherConverter::celsiusToFahrenheit(celsius); }

// Record n: closed, 0.1 n degrees indoors; while it is being filled, -0.1 n degrees. Every other
// field of its own too.
FakeFineOffsetRecord numbered(int n, bool closed) {
  FakeFineOffsetRecord r;
  r.indoorTemperatureTenths = closed ? n : -n;
  r.outdoorTemperatureTenths = closed ? -3 * n - 1 : 700 + n;
  r.indoorHumidity = 20 + n % 60;
  r.outdoorHumidity = 10 + n % 80;
  r.pressureTenths = 9800 + 3 * n;
  r.windAverageTenths = n % 90;
  r.windGustTenths = n % 90 + 5;
  r.windDirectionByte = n % 16;
  r.rainCounts = 2 * n;
  return r;
}

// Records 1 to `closed` logged on schedule (closed every `interval` minutes, the last of them
// `sinceLastClose` seconds ago), the next being filled and closing on the clock from now on.
std::unique_ptr<FakeFineOffsetConsole> loggingConsole(int interval, int closed, double sinceLastClose) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->memory[16] = char(interval);
  QList<QByteArray> history;
  for (int n = 1; n <= closed; ++n) {
    FakeFineOffsetRecord r = numbered(n, true);
    r.delayMinutes = interval;
    history.append(r.bytes());
  }
  console->logRecords(history);
  if (closed > 0) console->startNextRecord();
  console->startLogging(Clock::now().addMSecs(qint64(std::lround((60.0 * interval - sinceLastClose) * 1000.0))),
                        closed + 1, numbered);
  return console;
}

class FineOffsetLoggingConsoleTest : public FineOffsetAgentFixture {
 protected:
  // The archive rows (closed records' values) in the file are records `first` to `last`, each once,
  // in order, each under its own time (the console's delays count whole minutes, so a record is
  // dated up to half a minute before it closed, or within the minute after), with its own values
  // in every table.
  void expectRecordsOnce(const FakeFineOffsetConsole& c, int last, int first = 1) {
    QMap<qint64, double> outdoor;
    for (const auto& row : storedValues(QStringLiteral("outdoorTemperature"))) outdoor.insert(row.first, row.second);
    QMap<qint64, double> pressure;
    for (const auto& row : storedValues(QStringLiteral("absoluteBarometricPressure")))
      pressure.insert(row.first, row.second);
    QList<int> numbers;
    for (const auto& [time, value] : storedValues(QStringLiteral("indoorTemperature"))) {
      if (value < fahrenheit(0.0)) {
        // A live reading: stored while its record was being filled.
        const int n = int(std::lround(-WeatherConverter::fahrenheitToCelsius(value) * 10.0));
        SCOPED_TRACE(testing::Message() << "live reading of " << n);
        EXPECT_GE(time, seconds(c.closeTime(n - 1)) - 30);
        EXPECT_LT(time, seconds(c.closeTime(n)) + 60);
        continue;
      }
      const int n = int(std::lround(WeatherConverter::fahrenheitToCelsius(value) * 10.0));
      numbers.append(n);
      SCOPED_TRACE(n);
      EXPECT_NEAR(value, fahrenheit(n / 10.0), 1e-6);
      const qint64 closedAt = seconds(c.closeTime(n));
      EXPECT_GE(time, closedAt - 30);
      EXPECT_LT(time, closedAt + 60);
      ASSERT_TRUE(outdoor.contains(time));
      EXPECT_NEAR(outdoor.value(time), fahrenheit((-3 * n - 1) / 10.0), 1e-6);
      ASSERT_TRUE(pressure.contains(time));
      EXPECT_NEAR(pressure.value(time), WeatherConverter::millibarsToInchesOfMercury((9800 + 3 * n) / 10.0), 1e-6);
    }
    QList<int> expected;
    for (int n = first; n <= last; ++n) expected.append(n);
    EXPECT_EQ(numbers, expected);
  }
};

// A record closes right after the record being filled was read, before the download ends: it is
// read again as it closed, with the one begun after it, and the clear writes the console's
// current address as it is now; put back a record, the console would fill the closed record's
// place again and lose it.
TEST_F(FineOffsetLoggingConsoleTest, ARecordThatClosesDuringTheDownloadIsReadAsItClosed) {
  auto console = loggingConsole(5, 6, 300 - 12);
  // Each command takes the console a second: the record being filled closes during the second
  // read of the control block after the records.
  console->secondsPerCommand = 1.0;
  const std::uint16_t filling = console->currentAddress();
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  ASSERT_EQ(c.fillingNumber(), 8);
  const std::uint16_t next = filling + 16;
  EXPECT_EQ(c.reads.mid(c.reads.size() - 10),
            (QList<std::uint16_t>{filling, filling, 0x0000, 0x0000, filling, filling, next, next, 0x0000, 0x0000}));
  expectRecordsOnce(c, 7);
  EXPECT_EQ(c.currentAddress(), filling + 16);
  EXPECT_EQ(c.recordCount(), 1);
  EXPECT_EQ(agent_->status(), QString::asprintf("Real-time record received at 0x%04X", filling + 16));

  // Minutes on, nothing of it lost: the next poll finds records 8 and 9 closed after it.
  Clock::advance(600);
  ASSERT_TRUE(pollAndWait());
  expectRecordsOnce(c, c.fillingNumber() - 1);
  EXPECT_EQ(c.fillingNumber(), 10);
}

// The clear writes the current address back: sent while the record being filled closes, it
// would put the console back a record, which it would then fill again, and that record would be
// lost. With a minute or less to go, the records are stored and the console is cleared at a later
// poll.
TEST_F(FineOffsetLoggingConsoleTest, NoClearGoesOutWhileTheRecordBeingFilledMayClose) {
  // Record 4 closes 11 s after the poll begins, as the clear would go out.
  auto console = loggingConsole(5, 3, 300 - 11);
  console->secondsPerCommand = 1.0;
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  expectRecordsOnce(c, 3);
  EXPECT_TRUE(c.blockWrites.isEmpty());
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0130");

  // Later on, record 4 closed, the next poll reads on from record 3 and clears.
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  expectRecordsOnce(c, 4);
  EXPECT_EQ(c.blockWrites.size(), 1);
  EXPECT_EQ(c.recordCount(), 1);
  EXPECT_EQ(c.currentAddress(), 0x0140);
  Clock::advance(600);
  ASSERT_TRUE(pollAndWait());
  expectRecordsOnce(c, c.fillingNumber() - 1);
  EXPECT_EQ(c.fillingNumber(), 7);
}

// A record's late answer comes while a later read waits for its own, which the console lost: it
// cannot be told from that read's answer but by what it holds, so it is dropped, the console
// drained and the read sent again, and the poll goes on to store every record with its own values.
// The read it was taken for is no longer awaited: its time-out does not end the poll.
TEST_F(FineOffsetLoggingConsoleTest, ALateAnswerTakenForAnotherReadIsDroppedAndThatReadAskedAgain) {
  auto console = loggingConsole(30, 4, 60);
  FakeFineOffsetConsole* raw = console.get();
  int pollNumber = 1;
  QList<std::uint16_t> recordReads;
  console->onRead = [&, raw](std::uint16_t address) {
    if (address == 0x0000) return;
    recordReads.append(address);
    // The first poll: the answer to 0x0120 comes 2.6 response times late, after the next poll
    // waited for the console to be quiet and began.
    if (pollNumber == 1 && address == 0x0120) raw->lateNextAnswerMs = int(2600 * kResponseTimeoutSeconds);
    // The second: the console loses the read of 0x0110; the late answer comes while it waits.
    if (pollNumber == 2 && address == 0x0110 && recordReads.count(0x0110) == 1) raw->unansweredCommands = 1;
  };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 0);

  pollNumber = 2;
  recordReads.clear();
  QStringList statuses;
  QObject listening;
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, &listening,
                   [&statuses](const QString& status) { statuses.append(status); });
  ASSERT_TRUE(pollAndWait());
  ASSERT_FALSE(c.answersPending());
  EXPECT_FALSE(statuses.contains(QStringLiteral("Timeout waiting for response from station.")));
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0140");
  // 0x0110 asked for again once the console was quiet.
  EXPECT_EQ(recordReads, (QList<std::uint16_t>{0x0100, 0x0100, 0x0110, 0x0110, 0x0120, 0x0130, 0x0140, 0x0140}));
  expectRecordsOnce(c, 4);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
}

// Polls 48 s apart against a console logging every one to three minutes, a command taking it a
// second and a half, whose answers now and then come late (holding back those after them or
// not) or never: once it answers well again, every record it logged is in the file once, under
// its own time, with its own values.
class FineOffsetLateRepliesTest : public FineOffsetLoggingConsoleTest, public testing::WithParamInterface<int> {};

TEST_P(FineOffsetLateRepliesTest, EveryRecordIsStoredOnceUnderItsOwnTimeWithItsOwnValues) {
  const int seed = GetParam();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random{std::uint32_t(seed)};
  auto console = loggingConsole(1 + seed % 3, 3, 20);
  console->secondsPerCommand = 1.5;
  FakeFineOffsetConsole* raw = console.get();
  bool misbehaving = true;
  int late = 0;
  console->onRead = [&, raw](std::uint16_t) {
    if (!misbehaving) return;
    const int lateMs = int((1200 + random() % 3000) * kResponseTimeoutSeconds);
    switch (random() % 10) {
      case 0:
        raw->holdNextAnswerMs = lateMs;
        ++late;
        break;
      case 1:
        raw->lateNextAnswerMs = lateMs;
        ++late;
        break;
      case 2:
        raw->unansweredCommands = 1;
        break;
      default:
        break;
    }
  };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  for (int poll = 0; poll < 30; ++poll) {
    Clock::advance(48);
    ASSERT_TRUE(pollAndWait());
  }
  EXPECT_GT(late, 5);
  misbehaving = false;
  ASSERT_TRUE(waitUntilMovingTimers([&] { return !c.answersPending(); }));
  ASSERT_TRUE(waitForPostedWork());
  Clock::advance(48);
  ASSERT_TRUE(pollAndWait());
  Clock::advance(48);
  const int closedBefore = c.fillingNumber() - 1;
  ASSERT_TRUE(pollAndWait());
  EXPECT_TRUE(agent_->status().startsWith(QStringLiteral("Real-time record received"))) << agent_->status().toStdString();
  // Every record closed before the last poll began, and those it found closed meanwhile.
  const int closedAfter = c.fillingNumber() - 1;
  int stored = 0;
  for (const auto& row : storedValues(QStringLiteral("indoorTemperature")))
    if (row.second > fahrenheit(0.0)) ++stored;
  EXPECT_GE(stored, closedBefore);
  EXPECT_LE(stored, closedAfter);
  expectRecordsOnce(c, stored);
}

// The first download of a full ring, during which the console logs three records, each begun
// over the oldest one left. The oldest was read after the control block, and the console may
// have begun the first new record in its place before that read (in the second case it did): it
// is dropped, as the console itself lost it. Every other record goes in once, those logged
// meanwhile too.
class FineOffsetFullRingTest : public FineOffsetLoggingConsoleTest, public testing::WithParamInterface<double> {};

TEST_P(FineOffsetFullRingTest, AFullRingReadWhileTheConsoleLogsOverItsOldestRecords) {
  // Records 7 to 4085 held, 4086 being filled; a read takes 50 ms, the oldest is read 150 ms on.
  const double closesIn = GetParam();
  auto console = loggingConsole(1, 4085, 60.0 - closesIn);
  console->secondsPerCommand = 0.05;
  ASSERT_EQ(console->recordCount(), 4080);
  FakeFineOffsetConsole& c = plugConsole(std::move(console), std::chrono::minutes(4));
  // Three or four records logged in the download's 200 s.
  ASSERT_GE(c.fillingNumber(), 4089);
  expectRecordsOnce(c, c.fillingNumber() - 1, 8);
  EXPECT_EQ(agent_->status(), QString::asprintf("Real-time record received at 0x%04X", c.currentAddress()));
}

// A full ring polled three times, the program stopped while the console logs two records, the
// computer's clock set meanwhile, the program started again: the first poll, 10 s into the record
// being filled, goes on after the newest record stored. It dates the two from the ring as it stood
// when read, by the clock as it is now, as it dates every other download; dated on from the record
// stored last, they would carry the old clock's error. Each is still stored, later than that one.
struct ClockSet {
  const char* what;
  double seconds;      // the computer's clock set by this much while the program was stopped
  bool inTheirMinute;  // the two dated within their own minute (not after the record stored last)
};

void PrintTo(const ClockSet& set, std::ostream* os) {
  *os << set.what;
}

class FineOffsetRestartDatingTest : public FineOffsetLoggingConsoleTest,
                                    public testing::WithParamInterface<ClockSet> {};

TEST_P(FineOffsetRestartDatingTest, RecordsLoggedWhileTheProgramWasStoppedAreDatedFromTheRingAsRead) {
  const ClockSet& set = GetParam();
  auto console = loggingConsole(1, 4085, 5.0);
  console->secondsPerCommand = 0.05;
  FakeFineOffsetConsole& c = plugConsole(std::move(console), std::chrono::minutes(4));
  for (int poll = 0; poll < 2; ++poll) {
    Clock::advance(48);
    ASSERT_TRUE(pollAndWait());
  }
  expectRecordsOnce(c, c.fillingNumber() - 1, 8);
  const int newestStored = c.fillingNumber() - 1;
  qint64 newestStoredAt = 0;
  for (const auto& [time, value] : storedValues(QStringLiteral("indoorTemperature")))
    if (std::lround(WeatherConverter::fahrenheitToCelsius(value) * 10.0) == newestStored) newestStoredAt = time;
  ASSERT_GT(newestStoredAt, 0);
  const qsizetype readsBefore = c.reads.size();

  agent_->stop();
  c.computerClockSet(set.seconds);
  Clock::advance(Clock::now().msecsTo(c.closeTime(c.fillingNumber() + 1).addSecs(10)) / 1000.0);
  restartAgent(c);
  ASSERT_EQ(c.fillingNumber(), newestStored + 3);
  // The download began at the record stored last (read twice), not at the oldest of the ring.
  ASSERT_GT(c.reads.size(), readsBefore + 2);
  const std::uint16_t stored = c.reads.at(readsBefore + 2);
  EXPECT_EQ(
      c.reads.mid(readsBefore, 6),
      (QList<std::uint16_t>{0x0000, 0x0000, stored, stored, std::uint16_t(stored + 16), std::uint16_t(stored + 32)}));
  QList<int> numbers;
  qint64 previous = newestStoredAt;
  for (const auto& [time, value] : storedValues(QStringLiteral("indoorTemperature"))) {
    const int n = int(std::lround(WeatherConverter::fahrenheitToCelsius(value) * 10.0));
    if (n <= newestStored) continue;
    numbers.append(n);
    SCOPED_TRACE(n);
    EXPECT_GT(time, previous);
    previous = time;
    if (!set.inTheirMinute) continue;
    const qint64 closedAt = seconds(c.closeTime(n));
    EXPECT_GE(time, closedAt - 30);
    EXPECT_LT(time, closedAt + 60);
  }
  EXPECT_EQ(numbers, (QList<int>{newestStored + 1, newestStored + 2}));
}

INSTANTIATE_TEST_SUITE_P(ClockSet, FineOffsetRestartDatingTest,
                         testing::Values(ClockSet{"RanAMinuteSlow", 60.0, true},
                                         ClockSet{"RanTwoMinutesFast", -120.0, false}),
                         [](const testing::TestParamInfo<ClockSet>& info) { return std::string(info.param.what); });

INSTANTIATE_TEST_SUITE_P(FirstCloses, FineOffsetFullRingTest, testing::Values(50.0, 0.125),
                         [](const testing::TestParamInfo<double>& info) {
                           return info.param >= 1.0 ? std::string("MidDownload") : std::string("BeforeTheOldestIsRead");
                         });

INSTANTIATE_TEST_SUITE_P(Seeds, FineOffsetLateRepliesTest, testing::Range(1, 13));

}  // namespace
