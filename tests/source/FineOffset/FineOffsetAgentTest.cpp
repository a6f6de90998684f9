// The Fine Offset agent against the simulated console: the poll's reads and the ring wrap, the
// records stored under their own times before the console is cleared, refused control blocks,
// idle polls that leave the memory alone, late and missing replies (also after the next command
// went out), blocks whose two reads differ, a reply that runs into the next, a clear that did not
// take, the logging interval left to the console, the live reading with its no-value markers, the
// rain counter through its wrap and its glitches and the day's rain after a start, unplug and
// re-plug.

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>
#include <cmath>
#include <utility>

#include "CXHeartbeat.h"
#include "CXProperty.h"
#include "Clock.h"
#include "FineOffsetAgentTestSupport.h"
#include "SmallDisk.h"
#include "WeatherConverter.h"

namespace {

using FineOffsetAgentTest = FineOffsetAgentFixture;
using testing_support::waitForPostedWork;
using testing_support::moveTimersBy;
using testing_support::waitUntilMovingTimers;
using namespace std::chrono_literals;

double fahrenheit(double celsius) { return WeatherConverter::celsiusToFahrenheit(celsius); }
double rainInches(int counts) { return WeatherConverter::millimetersToInches(double(counts * 0.3f)); }
using FineOffsetProtocol::rainCountsFromInches;

FakeFineOffsetRecord recordWith(int delay, int indoorTenths) {
  FakeFineOffsetRecord r;
  r.delayMinutes = delay;
  r.indoorTemperatureTenths = indoorTenths;
  return r;
}

TEST_F(FineOffsetAgentTest, FirstPollStoresTheHistoryUnderItsOwnTimesThenClears) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(5, 200).bytes(), recordWith(7, 210).bytes(), recordWith(9, -15).bytes()});
  const QByteArray blockBefore = console->controlBlock();
  int rowsWhenClearing = -1;
  console->onBlockWrite = [&] { rowsWhenClearing = storedRowCount(QStringLiteral("indoorTemperature")); };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));

  // The console was filling 0x0120; the two records before it are history. The control block, the
  // first record and the one being filled are read until two reads agree; 0x0110 follows on from
  // the second half of 0x0100's read; the control block is read again to see that the console
  // logged nothing meanwhile.
  EXPECT_EQ(c.reads, (QList<std::uint16_t>{0x0000, 0x0000, 0x0100, 0x0100, 0x0110, 0x0120, 0x0120, 0x0000, 0x0000}));
  // The newest stands at the download's start; each record dates the one before it by its delay.
  const qint64 now = seconds(fixedNow());
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].first, now - 60 * (9 + 7));
  EXPECT_NEAR(rows[0].second, fahrenheit(20.0), 1e-9);
  EXPECT_EQ(rows[1].first, now - 60 * 9);
  EXPECT_NEAR(rows[1].second, fahrenheit(21.0), 1e-9);
  EXPECT_EQ(rows[2].first, now);
  EXPECT_NEAR(rows[2].second, fahrenheit(-1.5), 1e-9);
  EXPECT_EQ(storedRowCount(QStringLiteral("outdoorDewPoint")), 3);

  // Stored first, then cleared: the block as read with only the mark and the count changed (to
  // the record being filled; the address and the console's 30-minute interval stay), then the
  // refresh flag, which the console takes.
  EXPECT_EQ(rowsWhenClearing, 3);
  EXPECT_EQ(c.blockWrites, (QList<std::uint16_t>{0x0000}));
  EXPECT_EQ(c.byteWrites, (QList<std::uint16_t>{0x001A}));
  ASSERT_EQ(c.blocksWritten.size(), 1);
  QByteArray expected = blockBefore;
  expected[27] = 1;
  expected[28] = 0;
  EXPECT_EQ(c.blocksWritten[0], expected);
  EXPECT_EQ(c.refreshes, 1);
  EXPECT_EQ(c.recordCount(), 1);
  EXPECT_EQ(c.currentAddress(), 0x0120);
  EXPECT_EQ(quint8(c.memory[16]), 30);
  EXPECT_EQ(agent_->recordingIntervalInMinutes(), 30);

  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0120");
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->progress(), 1.0);
  EXPECT_FALSE(agent_->report().isEmpty());
}

TEST_F(FineOffsetAgentTest, ReadsWrapFromTheEndOfTheRingToItsStart) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  const std::uint16_t addresses[] = {0xFFE0, 0xFFF0, 0x0100, 0x0110};
  for (int i = 0; i < 4; ++i) console->writeRecord(addresses[i], recordWith(1, 100 + i).bytes());
  console->setRecordCount(4);
  console->setCurrentAddress(0x0110);
  FakeFineOffsetConsole& c = plugConsole(std::move(console));

  // A read at 0xFFF0 ends with the control block's bytes: 0x0100 is read until two reads agree.
  EXPECT_EQ(c.reads, (QList<std::uint16_t>{0x0000, 0x0000, 0xFFE0, 0xFFE0, 0xFFF0, 0x0100, 0x0100, 0x0110, 0x0110,
                                           0x0000, 0x0000}));
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_EQ(rows.size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(rows[i].second, fahrenheit((100 + i) / 10.0), 1e-9) << i;
}

TEST_F(FineOffsetAgentTest, AFullRingIsReadWhole) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  QList<QByteArray> records;
  for (int i = 0; i < 4085; ++i) records.append(recordWith(1, i % 300).bytes());
  console->logRecords(records);
  ASSERT_EQ(console->recordCount(), 4080);
  // 4081 reads of four reports each: slow under the sanitizers on a loaded machine.
  FakeFineOffsetConsole& c = plugConsole(std::move(console), std::chrono::minutes(4));
  // Every record, the first, the one after the wrap and the one being filled twice, and the
  // control block twice before and after.
  EXPECT_EQ(c.reads.size(), 2 + 4080 + 3 + 2);
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorHumidity")), 4080);
  EXPECT_EQ(c.recordCount(), 1);
}

TEST_F(FineOffsetAgentTest, AnUnsoundControlBlockIsRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    std::function<void(FakeFineOffsetConsole&)> spoil;
    QString status;
  };
  const Case cases[] = {
      {"no mark", [](FakeFineOffsetConsole& c) { c.memory[0] = char(0xFF); c.memory[1] = char(0xFF); },
       "Station memory not readable (control block without its 55 AA mark); nothing written to the station."},
      {"count past the ring", [](FakeFineOffsetConsole& c) { c.setRecordCount(4081); },
       "Station memory not readable (record count beyond the 4080 the console holds); nothing written to the "
       "station."},
      {"address off a record", [](FakeFineOffsetConsole& c) { c.setCurrentAddress(0x0105); },
       "Malformed address 0x0105, latest read may be bad"},
      {"address before the ring", [](FakeFineOffsetConsole& c) { c.setCurrentAddress(0x0080); },
       "Malformed address 0x0080, latest read may be bad"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto console = std::make_unique<FakeFineOffsetConsole>();
    console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
    test.spoil(*console);
    const QByteArray memoryBefore = console->memory;
    const quint64 failuresBefore = agent_->failedTransactions();
    FakeFineOffsetConsole& c = plugConsole(std::move(console));
    EXPECT_EQ(c.reads, (QList<std::uint16_t>{0x0000, 0x0000}));
    EXPECT_TRUE(c.blockWrites.isEmpty());
    EXPECT_TRUE(c.byteWrites.isEmpty());
    EXPECT_EQ(c.memory, memoryBefore);
    EXPECT_EQ(agent_->failedTransactions(), failuresBefore + 1);
    EXPECT_EQ(agent_->status(), test.status);
    EXPECT_EQ(agent_->ledStatus(), "LED-Orange");
    EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 0);
    bus_.unplug(c);
  }
}

TEST_F(FineOffsetAgentTest, APollWithoutNewRecordsLeavesTheMemoryAlone) {
  FakeFineOffsetConsole& c = plugConsole(std::make_unique<FakeFineOffsetConsole>());
  EXPECT_EQ(agent_->status(), "Station currently has no new records.");
  EXPECT_EQ(c.reads, (QList<std::uint16_t>{0x0000, 0x0000}));

  // The console begins its first record: it is the current reading, and there is nothing older
  // to clear.
  c.logRecords({recordWith(0, 100).bytes()});
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0100");
  EXPECT_EQ(c.reads.mid(2), (QList<std::uint16_t>{0x0000, 0x0000, 0x0100, 0x0100, 0x0000, 0x0000}));
  EXPECT_TRUE(c.blockWrites.isEmpty());

  // A poll that read an older record clears; the one after it, finding only the record being
  // filled, does not.
  c.logRecords({recordWith(1, 110).bytes()});
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(c.blockWrites.size(), 1);
  EXPECT_EQ(c.recordCount(), 1);
  EXPECT_EQ(c.currentAddress(), 0x0110);
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0110");
  EXPECT_EQ(c.blockWrites.size(), 1);
  EXPECT_EQ(c.byteWrites.size(), 1);
  EXPECT_EQ(agent_->successfulTransactions(), 3u);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_NEAR(rows.last().second, fahrenheit(11.0), 1e-9);
}

TEST_F(FineOffsetAgentTest, TheConsolesLoggingIntervalIsWrittenOnlyWhenTheUserChangedIt) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->memory[16] = char(5);
  // The record being filled has minutes to go before it closes, so the clear does not race it.
  console->logRecords({recordWith(5, 10).bytes(), recordWith(1, 20).bytes()});
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  ASSERT_EQ(c.blocksWritten.size(), 1);
  EXPECT_EQ(quint8(c.blocksWritten[0][16]), 5);
  EXPECT_EQ(agent_->recordingIntervalInMinutes(), 5);
  EXPECT_FALSE(agent_->recordingIntervalChanged());

  // The user sets 10 minutes: the next clear writes it, the one after leaves it.
  agent_->setRecordingIntervalInMinutes(10);
  EXPECT_TRUE(agent_->recordingIntervalChanged());
  c.logRecords({recordWith(1, 30).bytes()});
  Clock::advance(300);
  ASSERT_TRUE(pollAndWait());
  ASSERT_EQ(c.blocksWritten.size(), 2);
  EXPECT_EQ(quint8(c.blocksWritten[1][16]), 10);
  EXPECT_EQ(quint8(c.memory[16]), 10);
  EXPECT_FALSE(agent_->recordingIntervalChanged());
  // Set on the console itself since: the agent follows it and writes nothing of its own.
  c.memory[16] = char(15);
  c.logRecords({recordWith(1, 40).bytes()});
  Clock::advance(600);
  ASSERT_TRUE(pollAndWait());
  ASSERT_EQ(c.blocksWritten.size(), 3);
  EXPECT_EQ(quint8(c.blocksWritten[2][16]), 15);
  EXPECT_EQ(agent_->recordingIntervalInMinutes(), 15);

  // A change the console has not taken yet travels with the site.
  agent_->setRecordingIntervalInMinutes(20);
  KeyedUnarchiver reader(KeyedArchiver::archivedData(*agent_));
  std::unique_ptr<FineOffsetAgent> reopened = reader.decodeRoot<FineOffsetAgent>();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->recordingIntervalInMinutes(), 20);
  EXPECT_TRUE(reopened->recordingIntervalChanged());
}

TEST_F(FineOffsetAgentTest, AReplyAfterItsStepTimedOutIsDropped) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes()});
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  ASSERT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 2);

  // Next poll: the control block answer is held back past the time-out. The record being filled
  // closes with values of its own.
  c.updateCurrentRecord(recordWith(1, 25).bytes());
  c.logRecords({recordWith(1, 30).bytes(), recordWith(1, 40).bytes()});
  c.holdNextAnswerMs = 1800;
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  EXPECT_EQ(agent_->ledStatus(), "LED-Orange");
  EXPECT_EQ(agent_->progress(), 1.0);
  const qsizetype reads = c.reads.size();
  // The late control block arrives while nothing waits for it: nothing is read or stored.
  ASSERT_TRUE(waitUntilMovingTimers([&] { return !c.answersPending(); })) << "the late control block never came";
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(c.reads.size(), reads);
  EXPECT_EQ(agent_->step(), FineOffsetAgent::Step::Idle);
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 2);

  // The poll after it starts afresh and reads the record that was being filled, now closed, and
  // the two new ones.
  Clock::advance(300);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0130");
  // After its live row of the first poll, the record as it closed.
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_EQ(rows.size(), 5);
  EXPECT_NEAR(rows[1].second, fahrenheit(2.0), 1e-9);
  EXPECT_NEAR(rows[2].second, fahrenheit(2.5), 1e-9);
  EXPECT_NEAR(rows[3].second, fahrenheit(3.0), 1e-9);
  EXPECT_NEAR(rows[4].second, fahrenheit(4.0), 1e-9);
}

// A poll whose one reply comes late (or never), then at once the next poll. The late reply must
// not be taken for the next command's, which would shift every read after it by one.
struct LateReply {
  const char* what;
  std::uint16_t address;  // the read whose answer is late
  int holdMs;             // 0: never answered
};

void PrintTo(const LateReply& reply, std::ostream* os) { *os << reply.what; }

class FineOffsetLateReplyTest : public FineOffsetAgentFixture, public testing::WithParamInterface<LateReply> {};

TEST_P(FineOffsetLateReplyTest, AReplyThatComesAfterTheNextCommandAnswersNothing) {
  const LateReply& test = GetParam();
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes()});
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  ASSERT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 2);
  // The record at 0x0110 was being filled; now it is closed, with values of its own, and two more
  // follow it.
  c.updateCurrentRecord(recordWith(1, 25).bytes());
  c.logRecords({recordWith(1, 30).bytes(), recordWith(1, 40).bytes()});

  bool armed = true;
  c.onRead = [&](std::uint16_t address) {
    if (!armed || address != test.address) return;
    armed = false;
    if (test.holdMs > 0)
      c.holdNextAnswerMs = test.holdMs;
    else
      c.unansweredCommands = 1;
  };
  Clock::advance(120);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  // The next poll goes out before the late answer has come.
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  // The late answer has come and gone, and whatever it set off has run.
  ASSERT_TRUE(waitUntilMovingTimers([&] { return !c.answersPending(); })) << "the late answer never came";
  ASSERT_TRUE(waitForPostedWork());

  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0130");
  // From the newest record stored on, each read answered by its own reply.
  EXPECT_EQ(c.reads.mid(c.reads.size() - 10), (QList<std::uint16_t>{0x0000, 0x0000, 0x0100, 0x0100, 0x0110, 0x0120,
                                                                    0x0130, 0x0130, 0x0000, 0x0000}));
  // Every record as the console holds it, 0x0110 as it closed after its live row of the first poll.
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  QList<double> celsius;
  for (const auto& row : rows) celsius.append(std::round(WeatherConverter::fahrenheitToCelsius(row.second) * 10.0) / 10.0);
  EXPECT_EQ(celsius, (QList<double>{1.0, 2.0, 2.5, 3.0, 4.0}));
  EXPECT_EQ(c.recordCount(), 1);
  EXPECT_EQ(c.currentAddress(), 0x0130);
}

// A record's answer that comes only during the next poll, three and a half response times after
// its read went out (a busy console answers that late): the next poll waits for it and sends
// nothing meanwhile, so the answer is taken for no other read, and every record of the history
// goes in once with its own values.
TEST_F(FineOffsetAgentTest, AReplyThatComesDuringTheNextPollAnswersNothing) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes()});
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  QList<QByteArray> history;
  for (int i = 3; i <= 10; ++i) history.append(recordWith(1, 10 * i).bytes());
  c.updateCurrentRecord(recordWith(1, 25).bytes());
  c.logRecords(history);
  bool armed = true;
  c.onRead = [&](std::uint16_t address) {
    if (!armed || address != 0x0140) return;
    armed = false;
    c.holdNextAnswerMs = int(3500 * kResponseTimeoutSeconds);
  };
  Clock::advance(600);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  // Past the time a late answer was once given before the next read went out.
  moveTimersBy(std::chrono::milliseconds(int(2100 * kResponseTimeoutSeconds)));
  ASSERT_TRUE(c.answersPending());
  Clock::advance(48);
  agent_->poll();
  ASSERT_TRUE(waitUntilMovingTimers([&] { return !c.answersPending() && !agent_->isPolling(); }, 30s));
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0190");
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  QList<double> celsius;
  for (const auto& row : rows) celsius.append(std::round(WeatherConverter::fahrenheitToCelsius(row.second) * 10.0) / 10.0);
  // Each record once, in order (0x0110's record as it closed after its live row of the first poll).
  EXPECT_EQ(celsius, (QList<double>{1.0, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0}));
  EXPECT_EQ(c.recordCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, FineOffsetLateReplyTest,
                         testing::Values(LateReply{"ControlBlockLate", 0x0000, 1500},
                                         LateReply{"RecordLate", 0x0120, 1500},
                                         LateReply{"RecordNeverAnswered", 0x0120, 0}),
                         [](const testing::TestParamInfo<LateReply>& info) { return std::string(info.param.what); });

// A reply names no address, so nothing of it is stored before it is tied to its read. The blocks
// that are read twice (the control block, the first record of a run, the record being filled) must
// be answered alike both times: one transfer garbled on the way (its second answer here) is
// dropped, and the block read twice again. Every record goes in with its own values.
struct GarbledRead {
  const char* what;
  std::uint16_t address;
  int offset;  // the byte changed in the block's second answer
};

void PrintTo(const GarbledRead& read, std::ostream* os) {
  *os << read.what;
}

class FineOffsetGarbledReadTest : public FineOffsetAgentFixture, public testing::WithParamInterface<GarbledRead> {};

TEST_P(FineOffsetGarbledReadTest, TwoReadsOfABlockThatDifferAreDroppedAndTheBlockReadAgain) {
  const GarbledRead& test = GetParam();
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
  int answers = 0;
  console->onAnswer = [&](std::uint16_t address, QByteArray& answer) {
    if (address == test.address && ++answers == 2) answer[test.offset] = char(quint8(answer[test.offset]) ^ 0x01);
  };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0120");
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  // The block read twice more after the two that differed.
  const QList<std::uint16_t> reads =
      test.address == 0x0000
          ? QList<std::uint16_t>{0x0000, 0x0000, 0x0000, 0x0000, 0x0100, 0x0100, 0x0110, 0x0120, 0x0120, 0x0000, 0x0000}
      : test.address == 0x0100
          ? QList<std::uint16_t>{0x0000, 0x0000, 0x0100, 0x0100, 0x0100, 0x0100, 0x0110, 0x0120, 0x0120, 0x0000, 0x0000}
          : QList<std::uint16_t>{0x0000, 0x0000, 0x0100, 0x0100, 0x0110, 0x0120,
                                 0x0120, 0x0120, 0x0120, 0x0000, 0x0000};
  EXPECT_EQ(c.reads, reads);
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  QList<double> celsius;
  for (const auto& row : rows)
    celsius.append(std::round(WeatherConverter::fahrenheitToCelsius(row.second) * 10.0) / 10.0);
  EXPECT_EQ(celsius, (QList<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(c.blockWrites.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FineOffsetGarbledReadTest,
                         testing::Values(GarbledRead{"ControlBlockCount", 0x0000, 27},
                                         GarbledRead{"FirstRecordIndoorTemperature", 0x0100, 2},
                                         GarbledRead{"RecordBeingFilledIndoorTemperature", 0x0120, 2}),
                         [](const testing::TestParamInfo<GarbledRead>& info) { return std::string(info.param.what); });

// A bus that garbles every answer alike never gives two reads that agree: after a few tries the
// poll gives up and says so, counted as a failure, with nothing stored and nothing written.
TEST_F(FineOffsetAgentTest, RepliesThatNeverMatchTheirReadsEndThePollWithNothingStored) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
  int answers = 0;
  console->onAnswer = [&answers](std::uint16_t, QByteArray& answer) { answer[5] = char(++answers); };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_EQ(agent_->status(),
            "Station replies did not match their reads; nothing stored, the records are read again at the next poll.");
  EXPECT_EQ(agent_->ledStatus(), "LED-Orange");
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_FALSE(agent_->isPolling());
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 0);
  EXPECT_TRUE(c.blockWrites.isEmpty());
  EXPECT_TRUE(c.byteWrites.isEmpty());

  // Answered well again, the next poll stores the history.
  c.onAnswer = {};
  ASSERT_TRUE(waitUntilMovingTimers([&] { return !c.answersPending(); }));
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0120");
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 3);
}

// An answer sent twice, whose copy runs into it in one input report: the reply comes out longer
// than its read and is tied to nothing; the console is drained and the record read again, so
// the copy is taken for no later read.
TEST_F(FineOffsetAgentTest, AReplyThatRunsIntoTheNextIsDroppedAndItsBlockReadAgain) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords(
      {recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes(), recordWith(1, 40).bytes()});
  FakeFineOffsetConsole* raw = console.get();
  bool armed = true;
  console->onRead = [&armed, raw](std::uint16_t address) {
    if (address != 0x0110 || !std::exchange(armed, false)) return;
    raw->repeatNextAnswer = true;
    raw->runNextAnswerIntoTheNext = true;
  };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0130");
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(c.reads, (QList<std::uint16_t>{0x0000, 0x0000, 0x0100, 0x0100, 0x0110, 0x0110, 0x0120, 0x0130, 0x0130,
                                           0x0000, 0x0000}));
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  QList<double> celsius;
  for (const auto& row : rows)
    celsius.append(std::round(WeatherConverter::fahrenheitToCelsius(row.second) * 10.0) / 10.0);
  EXPECT_EQ(celsius, (QList<double>{1.0, 2.0, 3.0, 4.0}));
}

TEST_F(FineOffsetAgentTest, AReplyCutShortEndsLikeAMissingOne) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes()});
  console->cutShortTo = 3;
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  EXPECT_EQ(c.reads, (QList<std::uint16_t>{0x0000}));
  EXPECT_TRUE(c.blockWrites.isEmpty());
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 2);
}

TEST_F(FineOffsetAgentTest, AClearThatDidNotTakeStoresNoRecordTwice) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
  FakeFineOffsetConsole* raw = console.get();
  // The block write goes unanswered (and the console keeps its history).
  console->onBlockWrite = [raw] { raw->unansweredCommands = 1; };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 3);
  // The console did take the block; undo that as a console that lost it would.
  c.onBlockWrite = nullptr;
  c.setRecordCount(3);
  c.setCurrentAddress(0x0120);

  c.logRecords({recordWith(1, 40).bytes(), recordWith(1, 50).bytes()});
  Clock::advance(120);
  ASSERT_TRUE(pollAndWait());
  // From the newest record stored (read again to be sure it is still that one) on: the one that
  // was live then is complete now and goes in as an archive record, in place of the live row of
  // its second.
  EXPECT_EQ(c.reads.mid(9), (QList<std::uint16_t>{0x0000, 0x0000, 0x0110, 0x0110, 0x0120, 0x0130, 0x0140, 0x0140,
                                                  0x0000, 0x0000}));
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_EQ(rows.size(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(rows[i].second, fahrenheit(1.0 + i), 1e-9) << i;
  EXPECT_EQ(rows[2].first, seconds(fixedNow()));
  EXPECT_EQ(c.blockWrites.size(), 2);
  EXPECT_EQ(c.recordCount(), 1);

  // Nothing new now: a poll reads the record being filled only and clears nothing.
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 5);
  EXPECT_EQ(c.blockWrites.size(), 2);
}

TEST_F(FineOffsetAgentTest, APendingClearIsRetriedWhenNoNewRecordsCame) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes()});
  FakeFineOffsetConsole* raw = console.get();
  console->onBlockWrite = [raw] { raw->unansweredCommands = 1; };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  c.onBlockWrite = nullptr;
  c.setRecordCount(2);
  c.setCurrentAddress(0x0110);
  ASSERT_TRUE(pollAndWait());
  // The record stored (read again to be sure of it) and the one being filled, then the clear.
  EXPECT_EQ(c.reads.mid(8), (QList<std::uint16_t>{0x0000, 0x0000, 0x0100, 0x0100, 0x0110, 0x0110, 0x0000, 0x0000}));
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0110");
  EXPECT_EQ(c.blockWrites.size(), 2);
  EXPECT_EQ(c.byteWrites.size(), 1);
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 2);
}

TEST_F(FineOffsetAgentTest, LiveReadingWithNegativeTemperaturesWindAndNoSensorValues) {
  FakeFineOffsetRecord live;
  live.outdoorTemperatureTenths = -101;
  live.indoorTemperatureTenths = -5;
  live.outdoorHumidity = 40;
  live.windAverageTenths = 0x134;
  live.windGustTenths = 0x256;
  live.windDirectionByte = 0x05;
  live.pressureTenths = 10132;
  live.rainCounts = 16;
  auto console = std::make_unique<FakeFineOffsetConsole>();
  setLiveRecord(*console, live);
  FakeFineOffsetConsole& c = plugConsole(std::move(console));

  const auto value = [this](const char* key) { return agent_->propertyForKey(QString::fromLatin1(key))->value(); };
  EXPECT_NEAR(value("outdoorTemperature"), fahrenheit(-10.1), 1e-9);
  EXPECT_NEAR(value("indoorTemperature"), fahrenheit(-0.5), 1e-9);
  EXPECT_EQ(value("outdoorHumidity"), 40.0);
  EXPECT_NEAR(value("windSpeed"), WeatherConverter::metersPerSecondToMilesPerHour(30.8), 1e-9);
  EXPECT_NEAR(value("windGust"), WeatherConverter::metersPerSecondToMilesPerHour(59.8), 1e-9);
  EXPECT_EQ(value("windDirection"), 112.5);
  EXPECT_NEAR(value("absoluteBarometricPressure"), WeatherConverter::millibarsToInchesOfMercury(1013.2), 1e-9);
  EXPECT_TRUE(agent_->propertyForKey(QStringLiteral("relativeBarometricPressure"))->isValid());
  EXPECT_NEAR(value("totalRain"), rainInches(16), 1e-12);
  EXPECT_EQ(value("dayRain"), 0.0);
  EXPECT_NEAR(value("windChill"),
              WeatherConverter::windChillFromTemperature(fahrenheit(-10.1),
                                                         WeatherConverter::metersPerSecondToMilesPerHour(30.8)),
              1e-9);
  EXPECT_EQ(storedRowCount(QStringLiteral("outdoorTemperature")), 1);

  // Every sensor without a value: the properties keep what they had, nothing new is stored.
  FakeFineOffsetRecord none = live;
  none.outdoorTemperatureTenths = 0x7FFF;
  none.indoorHumidity = 0xFF;
  none.pressureTenths = 0xFFFF;
  none.windAverageTenths = 0xFFF;
  none.windGustTenths = 0xFFF;
  none.windDirectionByte = 0x85;
  setLiveRecord(c, none);
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Real-time record received at 0x0200");
  EXPECT_NEAR(value("outdoorTemperature"), fahrenheit(-10.1), 1e-9);
  EXPECT_EQ(value("windDirection"), 112.5);
  EXPECT_EQ(storedRowCount(QStringLiteral("outdoorTemperature")), 1);
  EXPECT_EQ(storedRowCount(QStringLiteral("windDirection")), 1);
  EXPECT_EQ(storedRowCount(QStringLiteral("absoluteBarometricPressure")), 1);
}

TEST_F(FineOffsetAgentTest, LostOutdoorSensorsAndCorruptHumidity) {
  FakeFineOffsetRecord live;
  auto console = std::make_unique<FakeFineOffsetConsole>();
  setLiveRecord(*console, live);
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  const double pressure = agent_->propertyForKey(QStringLiteral("absoluteBarometricPressure"))->value();

  // Outdoor sensors lost: only the indoor values count, even beside a humidity of 0.
  FakeFineOffsetRecord lost = live;
  lost.status = 0x40;
  lost.outdoorHumidity = 0;
  lost.indoorTemperatureTenths = 250;
  lost.pressureTenths = 9000;
  lost.outdoorTemperatureTenths = 500;
  setLiveRecord(c, lost);
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->successfulTransactions(), 2u);
  EXPECT_NEAR(agent_->propertyForKey(QStringLiteral("indoorTemperature"))->value(), fahrenheit(25.0), 1e-9);
  EXPECT_EQ(agent_->propertyForKey(QStringLiteral("absoluteBarometricPressure"))->value(), pressure);
  EXPECT_NEAR(agent_->propertyForKey(QStringLiteral("outdoorTemperature"))->value(), fahrenheit(12.0), 1e-9);

  // A humidity of 100 % is no reading of this sensor: the record is refused.
  FakeFineOffsetRecord corrupt = live;
  corrupt.outdoorHumidity = 100;
  corrupt.outdoorTemperatureTenths = 300;
  setLiveRecord(c, corrupt);
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(agent_->status(), "Real-time record at 0x0200 has CORRUPT humidity value!");
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->successfulTransactions(), 2u);
  EXPECT_EQ(storedRowCount(QStringLiteral("outdoorTemperature")), 1);
  // The console held only the record it is filling: nothing to clear.
  EXPECT_TRUE(c.blockWrites.isEmpty());
}

TEST_F(FineOffsetAgentTest, DayRainFollowsTheCounterThroughItsWrapAndPastItsGlitches) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  FakeFineOffsetRecord live;
  live.rainCounts = 65500;
  setLiveRecord(*console, live);
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  const auto counts = [this](const char* key) {
    return WeatherConverter::inchesToMillimeters(agent_->propertyForKey(QString::fromLatin1(key))->value()) / 0.3;
  };
  EXPECT_NEAR(counts("dayRain"), 0.0, 1e-3);

  struct Step {
    int counts;
    int status;
    double totalCounts;  // as the agent takes it
    double dayRainCounts;
  };
  const Step steps[] = {
      {65510, 0, 65510, 10},
      {65530, 0, 65530, 30},
      {5, 0x80, 5, 41},  // the counter ran over: the day goes on counting
      {9, 0x80, 9, 45},
      {2, 0x80, 9, 45},  // a small fall is a glitch: no rain, no new day
      {11, 0x80, 11, 47},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.counts);
    live.rainCounts = step.counts;
    live.status = step.status;
    setLiveRecord(c, live);
    Clock::advance(60);
    ASSERT_TRUE(pollAndWait());
    EXPECT_NEAR(counts("totalRain"), step.totalCounts, 1e-2);
    EXPECT_NEAR(counts("dayRain"), step.dayRainCounts, 1e-2);
  }

  // Midnight: the day rain starts at 0 from the total of the moment.
  Notification hour{kCirroluxOneHourNotification, nullptr,
                    {{kHeartBeatNotificationTimeKey, QDateTime(QDate(2024, 3, 15), QTime(0, 0), Qt::UTC)}}};
  agent_->topOfTheHour(hour);
  EXPECT_EQ(agent_->propertyForKey(QStringLiteral("dayRain"))->value(), 0.0);
  EXPECT_NEAR(agent_->totalRainAtStartOfDay(), rainInches(11), 1e-9);
}

// A record as the console logs it, with its rain counter and the status bit it sets once the
// counter ran over.
FakeFineOffsetRecord rainRecord(int counts) {
  FakeFineOffsetRecord r = recordWith(1, 100);
  r.rainCounts = counts;
  r.status = counts < 1000 ? 0x80 : 0;
  return r;
}

TEST_F(FineOffsetAgentTest, TheRainCounterWrappingDuringADownloadGivesTheRightDayRain) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({rainRecord(65530).bytes(), rainRecord(65534).bytes(), rainRecord(2).bytes(),
                       rainRecord(6).bytes(), rainRecord(8).bytes()});
  plugConsole(std::move(console));
  QList<int> days;
  for (const auto& row : storedValues(QStringLiteral("dayRain"))) days.append(rainCountsFromInches(row.second));
  EXPECT_EQ(days, (QList<int>{0, 4, 8, 12, 14}));
  QList<int> totals;
  for (const auto& row : storedValues(QStringLiteral("totalRain"))) totals.append(rainCountsFromInches(row.second));
  EXPECT_EQ(totals, (QList<int>{65530, 65534, 2, 6, 8}));
}

// A poll that finds the record being filled just begun (delay 0): the record before it closed in
// the last minute, and is stored half a minute before the live reading, never at its second; so
// each second of a table holds one row, and the day rain through the counter's wrap is each
// record's own.
TEST_F(FineOffsetAgentTest, ARecordClosedInTheLastMinuteIsStoredBesideTheLiveReading) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  FakeFineOffsetRecord justBegun = rainRecord(3);
  justBegun.delayMinutes = 0;
  justBegun.indoorTemperatureTenths = 300;
  FakeFineOffsetRecord closed = rainRecord(65534);
  closed.delayMinutes = 5;
  closed.indoorTemperatureTenths = 200;
  FakeFineOffsetRecord first = rainRecord(65530);
  first.indoorTemperatureTenths = 100;
  console->logRecords({first.bytes(), closed.bytes(), justBegun.bytes()});
  plugConsole(std::move(console));

  const qint64 now = seconds(fixedNow());
  const auto temperatures = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_EQ(temperatures.size(), 3);
  EXPECT_EQ(temperatures[0].first, now - 30 - 300);
  EXPECT_NEAR(temperatures[0].second, fahrenheit(10.0), 1e-9);
  EXPECT_EQ(temperatures[1].first, now - 30);
  EXPECT_NEAR(temperatures[1].second, fahrenheit(20.0), 1e-9);
  EXPECT_EQ(temperatures[2].first, now);
  EXPECT_NEAR(temperatures[2].second, fahrenheit(30.0), 1e-9);
  for (const char* table : {"indoorTemperature", "dayRain", "totalRain", "outdoorTemperature"}) {
    SCOPED_TRACE(table);
    QSet<qint64> times;
    const auto rows = storedValues(QString::fromLatin1(table));
    for (const auto& row : rows) times.insert(row.first);
    EXPECT_EQ(times.size(), rows.size());
  }
  QList<int> days;
  for (const auto& row : storedValues(QStringLiteral("dayRain"))) days.append(rainCountsFromInches(row.second));
  EXPECT_EQ(days, (QList<int>{0, 4, 9}));
}

// The console as it logs: a record closed every five minutes, and the one being filled counting
// the whole minutes since the last one closed, as it stands when it is read. A long history takes
// a while to read (here a quarter second a record, 100 s in all); the records are dated from the
// record being filled as it was read, so none is dated before it closed, nor a minute after.
TEST_F(FineOffsetAgentTest, ALongDownloadDatesTheRecordsByTheDelayAsItWasRead) {
  constexpr int kRecords = 400;
  const QDateTime lastClosed = fixedNow().addSecs(-200);
  auto console = std::make_unique<FakeFineOffsetConsole>();
  QList<QByteArray> records;
  for (int i = 0; i < kRecords; ++i) records.append(recordWith(5, 100 + i).bytes());
  records.append(recordWith(3, 600).bytes());
  console->logRecords(records);
  FakeFineOffsetConsole* raw = console.get();
  console->onRead = [raw, lastClosed](std::uint16_t address) {
    if (address == 0x0000) return;
    Clock::advance(0.25);
    if (address != raw->currentAddress()) return;
    const int delay = int(lastClosed.secsTo(Clock::now()) / 60);
    raw->writeRecord(address, recordWith(delay, 600).bytes());
  };
  plugConsole(std::move(console), std::chrono::minutes(2));

  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_EQ(rows.size(), kRecords + 1);
  for (int i = 0; i < kRecords; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(rows[i].second, fahrenheit((100 + i) / 10.0), 1e-9);
    const qint64 closedAt = seconds(lastClosed) - 300 * qint64(kRecords - 1 - i);
    EXPECT_GE(rows[i].first, closedAt);
    EXPECT_LT(rows[i].first, closedAt + 60);
  }
}

TEST_F(FineOffsetAgentTest, AWrapSeenFirstInTheLiveRecordIsCountedOnce) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({rainRecord(65530).bytes(), rainRecord(65534).bytes()});
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  const auto dayRainCounts = [this] {
    return rainCountsFromInches(agent_->propertyForKey(QStringLiteral("dayRain"))->value());
  };
  EXPECT_EQ(dayRainCounts(), 4);

  // The record being filled runs over; the next poll reads it live.
  c.updateCurrentRecord(rainRecord(3).bytes());
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(dayRainCounts(), 9);
  // Then it comes back closed, as an archive record, with the records after it.
  c.logRecords({rainRecord(5).bytes()});
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(dayRainCounts(), 11);
  c.logRecords({rainRecord(6).bytes(), rainRecord(10).bytes()});
  Clock::advance(180);
  ASSERT_TRUE(pollAndWait());
  EXPECT_EQ(dayRainCounts(), 16);

  const auto rows = storedValues(QStringLiteral("dayRain"));
  ASSERT_FALSE(rows.isEmpty());
  for (const auto& row : rows) EXPECT_LE(rainCountsFromInches(row.second), 16) << row.first;
  EXPECT_EQ(rainCountsFromInches(rows.last().second), 16);
}

TEST_F(FineOffsetAgentTest, TheFirstReadingAfterAStartGoesOnFromTheDaysStoredRain) {
  // Today's rows of an earlier run: the archive's 0.071 in (6 tips) at a counter of 500.
  const qint64 earlier = seconds(fixedNow()) - 3600;
  ASSERT_TRUE(db_->insertValue(QStringLiteral("totalRain"), earlier, QString::number(rainInches(500), 'g', 17)).isOK());
  ASSERT_TRUE(db_->insertValue(QStringLiteral("dayRain"), earlier, QString::number(rainInches(6), 'g', 17)).isOK());
  // Yesterday's rows count for nothing today.
  ASSERT_TRUE(db_->insertValue(QStringLiteral("dayRain"), earlier - 86400, QString::number(rainInches(40), 'g', 17)).isOK());

  auto console = std::make_unique<FakeFineOffsetConsole>();
  FakeFineOffsetRecord live;
  live.rainCounts = 503;
  setLiveRecord(*console, live);
  plugConsole(std::move(console));
  EXPECT_NEAR(agent_->propertyForKey(QStringLiteral("dayRain"))->value(), rainInches(9), 1e-9);
  EXPECT_NEAR(agent_->totalRainAtStartOfDay(), rainInches(494), 1e-9);
}

TEST_F(FineOffsetAgentTest, AStartOnADayWithoutRowsOfItsOwnBeginsTheDayAtTheCounter) {
  ASSERT_TRUE(db_->insertValue(QStringLiteral("totalRain"), seconds(fixedNow()) - 86400,
                               QString::number(rainInches(500), 'g', 17)).isOK());
  ASSERT_TRUE(db_->insertValue(QStringLiteral("dayRain"), seconds(fixedNow()) - 86400,
                               QString::number(rainInches(30), 'g', 17)).isOK());
  auto console = std::make_unique<FakeFineOffsetConsole>();
  FakeFineOffsetRecord live;
  live.rainCounts = 503;
  setLiveRecord(*console, live);
  plugConsole(std::move(console));
  EXPECT_EQ(agent_->propertyForKey(QStringLiteral("dayRain"))->value(), 0.0);
  EXPECT_NEAR(agent_->totalRainAtStartOfDay(), rainInches(503), 1e-9);
}

TEST_F(FineOffsetAgentTest, ArchiveRecordsSkipWhatTheyLack) {
  FakeFineOffsetRecord good = recordWith(10, 100);
  good.rainCounts = 65500;
  FakeFineOffsetRecord garbled = recordWith(10, 110);
  garbled.outdoorHumidity = 100;
  FakeFineOffsetRecord lost = recordWith(10, 120);
  lost.status = 0x40;
  FakeFineOffsetRecord overflowed = recordWith(10, 130);
  overflowed.rainCounts = 3;
  overflowed.status = 0x80;
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({good.bytes(), garbled.bytes(), lost.bytes(), overflowed.bytes(), recordWith(10, 140).bytes()});
  plugConsole(std::move(console));

  const qint64 now = seconds(fixedNow());
  const auto times = [this](const char* table) {
    QList<qint64> list;
    for (const auto& row : storedValues(QString::fromLatin1(table))) list.append(row.first);
    return list;
  };
  // Records at now-40, -30 (garbled: nothing of it), -20 (sensors lost: indoor only), -10, now.
  EXPECT_EQ(times("indoorTemperature"), (QList<qint64>{now - 2400, now - 1200, now - 600, now}));
  EXPECT_EQ(times("outdoorTemperature"), (QList<qint64>{now - 2400, now - 600, now}));
  // The overflow bit marks a counter that ran over, not a record without rain.
  EXPECT_EQ(times("totalRain"), (QList<qint64>{now - 2400, now - 600, now}));
  const auto dayRain = storedValues(QStringLiteral("dayRain"));
  ASSERT_GE(dayRain.size(), 2);
  EXPECT_NEAR(dayRain[1].second, rainInches(65536 + 3 - 65500), 1e-6);
}

TEST_F(FineOffsetAgentTest, UnplugMidDownloadThenPlugInAgain) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
  console->answerDelayMs = 20;
  ASSERT_TRUE(waitForPostedWork());
  FakeFineOffsetConsole& c = bus_.plug(std::move(console));
  ASSERT_TRUE(waitUntilMovingTimers([&] { return c.reads.size() >= 2; }));
  bus_.unplug(c);
  EXPECT_FALSE(agent_->isPolling());
  EXPECT_FALSE(agent_->devicePluggedIn());
  EXPECT_EQ(agent_->pollTimer(), nullptr);
  EXPECT_EQ(agent_->status(), "Station unplugged from USB");
  // The console went with its answers, and nothing of the download may be stored after it: the
  // timers' clock moves on past the rest of the download.
  moveTimersBy(400ms);
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 0);

  auto again = std::make_unique<FakeFineOffsetConsole>();
  again->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
  FakeFineOffsetConsole& d = plugConsole(std::move(again));
  EXPECT_TRUE(agent_->devicePluggedIn());
  EXPECT_NE(agent_->pollTimer(), nullptr);
  EXPECT_EQ(d.reads.size(), 9);
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 3);
}

TEST_F(FineOffsetAgentTest, APollTimerFiringDuringADownloadSendsNothing) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes()});
  console->answerDelayMs = 10;
  ASSERT_TRUE(waitForPostedWork());
  FakeFineOffsetConsole& c = bus_.plug(std::move(console));
  const int commands = c.commandCount();
  agent_->poll();
  EXPECT_EQ(c.commandCount(), commands);
  ASSERT_TRUE(waitUntilPollEnds());
  EXPECT_EQ(c.reads.size(), 8);
}

TEST_F(FineOffsetAgentTest, StopEndsThePollAndDropsWhatFollows) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes()});
  console->answerDelayMs = 10;
  ASSERT_TRUE(waitForPostedWork());
  FakeFineOffsetConsole& c = bus_.plug(std::move(console));
  ASSERT_TRUE(waitUntilMovingTimers([&] { return c.reads.size() >= 2; }));
  agent_->stop();
  EXPECT_FALSE(agent_->isPolling());
  EXPECT_EQ(agent_->pollTimer(), nullptr);
  EXPECT_FALSE(agent_->responseTimerActive());
  // The answers still on their way reach a closed device: once they are through, nothing can
  // reach the agent any more.
  ASSERT_TRUE(waitUntilMovingTimers([&] { return !c.answersPending(); })) << "the console's answers never went out";
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(storedRowCount(QStringLiteral("indoorTemperature")), 0);
  EXPECT_TRUE(c.blockWrites.isEmpty());
}

// Restarts against a console whose clears may not take: what is stored comes from the database,
// never from what one process remembers.
class FineOffsetRestartTest : public FineOffsetAgentFixture {
 protected:
  // Every value 1.0, 2.0, ... logged so far once among the archive rows of the indoor
  // temperature (the live readings of records being filled are 100 degrees and more), in order.
  void expectEveryRecordOnce(int logged) {
    QList<QPair<qint64, double>> rows;
    for (const auto& row : storedValues(QStringLiteral("indoorTemperature")))
      if (row.second < fahrenheit(100.0)) rows.append(row);
    ASSERT_EQ(rows.size(), logged);
    for (int i = 0; i < logged; ++i) {
      EXPECT_NEAR(rows[i].second, fahrenheit(1.0 + i), 1e-9) << i;
      if (i > 0) {
        EXPECT_LT(rows[i - 1].first, rows[i].first) << i;
      }
    }
  }
};

TEST_F(FineOffsetRestartTest, LivePollingWithClearsThatDoNotTakeAndARestartStoreEveryRecordOnce) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->loseClears = true;
  int logged = 0;
  int livePolls = 0;
  // The record being filled shows a new reading at every poll; closed, it holds its final one.
  const auto closeRecord = [&logged](FakeFineOffsetConsole& c) {
    c.updateCurrentRecord(recordWith(5, 10 * ++logged).bytes());
    c.startNextRecord();
  };
  const auto liveReading = [&livePolls](FakeFineOffsetConsole& c) {
    c.updateCurrentRecord(recordWith(1, 1000 + 10 * ++livePolls).bytes());
  };
  closeRecord(*console);
  closeRecord(*console);
  liveReading(*console);
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  // Minutes of polls, 48 s apart; the console closes a record every five minutes and is never
  // cleared. Half-way the program starts again.
  for (int poll = 1; poll <= 30; ++poll) {
    Clock::advance(48.0);
    if (poll % 6 == 0) closeRecord(c);
    liveReading(c);
    if (poll == 15)
      restartAgent(c);
    else
      ASSERT_TRUE(pollAndWait());
  }
  expectEveryRecordOnce(logged);
  EXPECT_EQ(logged, 7);
}

TEST_F(FineOffsetRestartTest, AClearNotAcknowledgedThenARestartStoresNothingTwice) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->loseClears = true;
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_EQ(agent_->status(), "Timeout waiting for response from station.");
  c.logRecords({recordWith(1, 40).bytes()});
  Clock::advance(60);
  restartAgent(c);
  // 10, 20 and 30 (complete now, in place of its live row) stored, 40 the live reading.
  expectEveryRecordOnce(4);
  c.loseClears = false;
  c.logRecords({recordWith(1, 50).bytes()});
  Clock::advance(60);
  restartAgent(c);
  expectEveryRecordOnce(5);
  EXPECT_EQ(c.blockWrites.size(), 3);
  EXPECT_EQ(c.recordCount(), 1);
}

TEST_F(FineOffsetRestartTest, AStoreThatFailsClearsNothingAndSaysSo) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 30).bytes()});
  QStringList statuses;
  QObject listening;  // goes before the list does
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, &listening,
                   [&statuses](const QString& status) { statuses.append(status); });
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 1"), CXPropertyList()).isOK());
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  EXPECT_TRUE(c.blockWrites.isEmpty());
  EXPECT_EQ(c.recordCount(), 3);
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const QString& status) {
    return status.startsWith(QStringLiteral("Archived records could not be stored"));
  }));
  EXPECT_GE(agent_->failedTransactions(), 1u);

  // Writable again: the next poll stores the two archive records and the live reading that
  // could not be stored before (unchanged since), then clears.
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 0"), CXPropertyList()).isOK());
  ASSERT_TRUE(pollAndWait());
  const auto rows = storedValues(QStringLiteral("indoorTemperature"));
  ASSERT_EQ(rows.size(), 3);
  EXPECT_NEAR(rows[0].second, fahrenheit(1.0), 1e-9);
  EXPECT_NEAR(rows[1].second, fahrenheit(2.0), 1e-9);
  EXPECT_NEAR(rows[2].second, fahrenheit(3.0), 1e-9);
  EXPECT_EQ(c.blockWrites.size(), 1);
}

}  // namespace

namespace {

// The site on a small disk of its own, which the test fills and empties again.
class FineOffsetFullDiskTest : public OnSmallDisk<FineOffsetRestartTest> {
 protected:
  bool hasIndoorRow(double celsius) const {
    const auto rows = storedValues(QStringLiteral("indoorTemperature"));
    return std::any_of(rows.begin(), rows.end(),
                       [celsius](const auto& row) { return std::abs(row.second - fahrenheit(celsius)) < 1e-9; });
  }

  bool filled_ = false;
};

TEST_F(FineOffsetFullDiskTest, ADiskFullDuringTheDownloadIsShownUntilALaterPollStoresTheHistoryAndThenLiveReadings) {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords({recordWith(1, 10).bytes(), recordWith(1, 20).bytes(), recordWith(1, 1000).bytes()});
  // The disk fills while the console's history is read.
  console->onRead = [this](std::uint16_t address) {
    if (address >= 0x0100 && !std::exchange(filled_, true)) disk_.fill();
  };
  FakeFineOffsetConsole& c = plugConsole(std::move(console));
  const QString archiveProblem =
      QStringLiteral("Archived records could not be stored (database or disk is full); the station's memory is kept.");
  EXPECT_TRUE(agent_->status().startsWith(archiveProblem)) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  // A later poll reads the history again; the status keeps saying what is wrong, and nothing is
  // cleared.
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  EXPECT_TRUE(agent_->status().startsWith(archiveProblem)) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_TRUE(c.blockWrites.isEmpty());
  EXPECT_EQ(c.recordCount(), 3);
  EXPECT_TRUE(storedValues(QStringLiteral("indoorTemperature")).isEmpty());

  // Room again: the next poll stores the history, and only then clears the console.
  disk_.makeRoom();
  Clock::advance(60);
  ASSERT_TRUE(pollAndWait());
  expectEveryRecordOnce(2);
  EXPECT_EQ(c.blockWrites.size(), 1);
  EXPECT_TRUE(agent_->status().startsWith(QStringLiteral("Real-time record received"))) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));

  // Full again while live readings come: the poll says they are not being stored.
  disk_.fill();
  Clock::advance(60);
  c.updateCurrentRecord(recordWith(1, 1234).bytes());
  ASSERT_TRUE(pollAndWait());
  EXPECT_TRUE(agent_->status().startsWith(QStringLiteral("Readings are not being stored (database or disk is full). "
                                                         "Real-time record received")))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_FALSE(hasIndoorRow(123.4));

  // Room again: the next reading goes in.
  disk_.makeRoom();
  Clock::advance(60);
  c.updateCurrentRecord(recordWith(1, 1250).bytes());
  ASSERT_TRUE(pollAndWait());
  EXPECT_TRUE(agent_->status().startsWith(QStringLiteral("Real-time record received"))) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  EXPECT_TRUE(hasIndoorRow(125.0));
  expectEveryRecordOnce(2);
}

}  // namespace
