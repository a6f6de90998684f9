// Direct exchanges with the scripted console, over a real TCP connection on 127.0.0.1 (and once
// over a pseudo-terminal), each checked against the decoder and byte for byte where the console
// or the client must send exact bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>

#include "DavisTestWaits.h"
#include "FakeVantageConsole.h"
#include "TestSupport.h"
#include "TimerClock.h"

using namespace std::chrono_literals;
using davis_test::waitUntil;

namespace {

const QByteArray kAck(1, '\x06');

QByteArray hex(const char* text) {
  return QByteArray::fromHex(QByteArray(text));
}

// The client side, as the agent's socket would be: writes, and reads exact counts while the
// event loop runs (the console lives on the same thread).
class ConsoleClient {
 public:
  bool connectTo(quint16 port) {
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; });
  }

  void send(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.flush();
  }

  // Exactly `count` bytes, or fewer when they do not come in time.
  QByteArray read(qsizetype count, std::chrono::milliseconds timeout = davis_test::kEventually) {
    waitUntil([&] { return pending_.size() + socket_.bytesAvailable() >= count; }, timeout);
    pending_ += socket_.readAll();
    const QByteArray bytes = pending_.left(count);
    pending_.remove(0, bytes.size());
    return bytes;
  }

  // Whatever has arrived.
  QByteArray readArrived() {
    pending_ += socket_.readAll();
    const QByteArray bytes = pending_;
    pending_.clear();
    return bytes;
  }

  // All that answers what was sent so far: the console answers in order, so a TEST sent behind it
  // is answered after it, and the bytes before that answer are the whole of it.
  QByteArray answersSoFar() {
    static const QByteArray kTestAnswer("\n\rTEST\n\r");
    send("TEST\n");
    const bool answered = waitUntil([&] {
      pending_ += socket_.readAll();
      return pending_.endsWith(kTestAnswer);
    });
    if (!answered) ADD_FAILURE() << "no answer to the TEST sent behind: " << pending_.toHex().toStdString();
    const QByteArray bytes = answered ? pending_.chopped(kTestAnswer.size()) : pending_;
    pending_.clear();
    return bytes;
  }

  QByteArray exchange(const QByteArray& command, qsizetype answerSize) {
    send(command);
    return read(answerSize);
  }

  bool waitForDisconnect() {
    return waitUntil([this] { return socket_.state() == QAbstractSocket::UnconnectedState; });
  }

 private:
  QTcpSocket socket_;
  QByteArray pending_;
};

class FakeVantageConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(console_.listen());
    ASSERT_NE(console_.port(), 0);
    ASSERT_TRUE(client_.connectTo(console_.port()));
    ASSERT_TRUE(waitUntil([this] { return console_.hasClient(); }));
  }

  FakeVantageEngine& engine() { return console_.engine(); }

  // Seven records five minutes apart from 2024-03-05 10:00: one full page and two records.
  void fillLog() {
    QList<QByteArray> records;
    for (int i = 0; i < 7; ++i) {
      FakeArchiveRecord record;
      record.stamp = DavisProtocol::ArchiveStamp{2024, 3, 5, 10, i * 5};
      record.outsideTemperatureTenths = -20 - i;
      record.rainClicks = i;
      records.append(record.bytes());
    }
    engine().setArchiveRecords(records);
  }

  FakeVantageConsole console_;
  ConsoleClient client_;
};

}  // namespace

TEST_F(FakeVantageConsoleTest, WakeUpIsAnsweredAndRecorded) {
  EXPECT_EQ(client_.exchange("\n", 2), QByteArray("\n\r"));
  EXPECT_EQ(client_.exchange("\x1b\n", 2), QByteArray("\n\r"));
  EXPECT_EQ(engine().received(), QByteArray("\n\x1b\n"));
  EXPECT_EQ(engine().commandLines(), (QList<QByteArray>{"", ""}));
}

TEST_F(FakeVantageConsoleTest, IdentificationAnswers) {
  engine().setModel(17);
  engine().setFirmwareVersion("3.12");
  const struct {
    QByteArray command;
    QByteArray answer;
  } cases[] = {
      {"TEST\n", "\n\rTEST\n\r"},
      {QByteArray("WRD\x12\x4D\n", 6), hex("06 11")},
      {"NVER\n", "\n\rOK\n\r3.12\n\r"},
      {"VER\n", "\n\rOK\n\rApr 24 2002\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    EXPECT_EQ(client_.exchange(c.command, c.answer.size()), c.answer);
  }
  EXPECT_EQ(DavisProtocol::stationTypeName(client_.exchange(DavisProtocol::wrdCommand(), 2)),
            QStringLiteral("Vantage Vue"));
}

TEST_F(FakeVantageConsoleTest, LoopOneComesWithAGoodCrc) {
  FakeVantageReading reading;
  reading.outsideTemperatureTenths = -55;
  reading.dayRainClicks = 42;
  engine().setReading(reading);

  const QByteArray answer = client_.exchange("LOOP 1\n", 100);
  ASSERT_EQ(answer.size(), 100);
  EXPECT_EQ(answer.left(1), kAck);
  const QByteArray packet = answer.mid(1);
  EXPECT_TRUE(DavisProtocol::crcPasses(packet));
  const auto decoded = DavisProtocol::decodeLoopPacket(packet, DavisProtocol::RainCollector::HundredthInch);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->packetType, DavisProtocol::LoopPacketType::Loop);
  EXPECT_DOUBLE_EQ(*decoded->outdoorTemperature, -5.5);
  EXPECT_DOUBLE_EQ(*decoded->indoorTemperature, 82.2);
  EXPECT_DOUBLE_EQ(*decoded->relativeBarometricPressure, 30.057);
  EXPECT_NEAR(*decoded->dayRain, 0.42, 1e-12);
  EXPECT_FALSE(decoded->extraTemperature[0].has_value());
  EXPECT_EQ(engine().received(), QByteArray("LOOP 1\n"));
}

TEST_F(FakeVantageConsoleTest, LpsGivesLoopThenLoop2) {
  const QByteArray answer = client_.exchange(DavisProtocol::lpsCommand(), 199);
  ASSERT_EQ(answer.size(), 199);
  EXPECT_EQ(answer.left(1), kAck);
  const auto loop = DavisProtocol::decodeLoopPacket(answer.mid(1, 99), DavisProtocol::RainCollector::HundredthInch);
  const auto loop2 = DavisProtocol::decodeLoopPacket(answer.mid(100, 99), DavisProtocol::RainCollector::HundredthInch);
  ASSERT_TRUE(loop.ok());
  ASSERT_TRUE(loop2.ok());
  EXPECT_EQ(loop->packetType, DavisProtocol::LoopPacketType::Loop);
  EXPECT_EQ(loop2->packetType, DavisProtocol::LoopPacketType::Loop2);
  EXPECT_DOUBLE_EQ(*loop2->absoluteBarometricPressure, 29.989);
  EXPECT_DOUBLE_EQ(*loop2->tenMinuteAverageWindSpeed, 1.6);
}

TEST_F(FakeVantageConsoleTest, SettingsCommandsAreAnsweredAndKept) {
  const struct {
    QByteArray command;
    QByteArray answer;
  } cases[] = {
      {*DavisProtocol::setperCommand(5), "\n\rOK\n\r"},
      {*DavisProtocol::barCommand(29.92, 1000), kAck},
      {*DavisProtocol::putrainCommand(12.34, DavisProtocol::RainCollector::HundredthInch), kAck},
      {*DavisProtocol::putetCommand(3.5), kAck},
      {DavisProtocol::lampsCommand(true), "\n\rOK\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    EXPECT_EQ(client_.exchange(c.command, c.answer.size()), c.answer);
  }
  const FakeVantageSettings settings = engine().settings();
  EXPECT_EQ(settings.archiveIntervalMinutes, 5);
  EXPECT_EQ(settings.barometerThousandths, 29920);
  EXPECT_EQ(settings.elevationFeet, 1000);
  EXPECT_EQ(settings.yearRainClicks, 1234);
  EXPECT_EQ(settings.yearETHundredths, 350);
  EXPECT_EQ(settings.lampsOn, true);
  EXPECT_EQ(engine().received(), QByteArray("SETPER 5\nBAR=29920 1000\nPUTRAIN 1234\nPUTET 350\nLAMPS 1\n"));
}

TEST_F(FakeVantageConsoleTest, SetperCanBeAnsweredWithABareAck) {
  engine().setSetperAnswer(FakeVantageEngine::SetperAnswer::BareAck);
  client_.send("SETPER 10\n");
  EXPECT_EQ(client_.answersSoFar(), kAck);
}

TEST_F(FakeVantageConsoleTest, BarCanBeAnsweredWithTheOkLine) {
  engine().setBarAnswer(FakeVantageEngine::BarAnswer::OkLine);
  EXPECT_EQ(client_.exchange("BAR=0 120\n", 6), QByteArray("\n\rOK\n\r"));
}

TEST_F(FakeVantageConsoleTest, SetperErasesTheLogUnlessToldToKeepIt) {
  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "kept" : "erased");
    fillLog();
    engine().setSetperKeepsLog(keeps);
    EXPECT_EQ(client_.exchange("SETPER 5\n", 6), QByteArray("\n\rOK\n\r"));
    EXPECT_EQ(engine().archivePeriod(), 5);
    EXPECT_EQ(engine().archiveRecords().size(), keeps ? 7 : 0);
    // The period reads back from the EEPROM.
    const auto setup = DavisProtocol::decodeConsoleSetup(client_.exchange(DavisProtocol::consoleSetupCommand(), 6));
    ASSERT_TRUE(setup.ok());
    EXPECT_EQ(setup->archiveIntervalMinutes, 5);
  }
}

TEST_F(FakeVantageConsoleTest, EepromReadGivesTheSetupWithItsCrc) {
  engine().setRainCollector(DavisProtocol::RainCollector::TenthMillimeter);
  engine().setRainSeasonStartMonth(7);
  engine().setArchivePeriod(10);
  // Setup byte 0x21 (24-hour clock, 0.1 mm collector), July, 10 minutes.
  const QByteArray answer = client_.exchange("EEBRD 2B 03\n", 6);
  EXPECT_EQ(answer.left(4), hex("06 21 07 0A"));
  const auto setup = DavisProtocol::decodeConsoleSetup(answer);
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(setup->rainCollector, DavisProtocol::RainCollector::TenthMillimeter);
  EXPECT_EQ(setup->rainSeasonStartMonth, 7);
  EXPECT_EQ(setup->archiveIntervalMinutes, 10);
  EXPECT_EQ(client_.exchange("EEBRD 2D 01\n", 4).left(2), hex("06 0A"));

  engine().setAnswersEepromReads(false);
  client_.send("EEBRD 2B 03\n");
  EXPECT_EQ(client_.answersSoFar(), QByteArray());
}

TEST_F(FakeVantageConsoleTest, SettimeSetsTheClockAndRefusesABadCrc) {
  const QByteArray block = *DavisProtocol::settimeBlock({2025, 12, 31, 23, 59, 58});
  EXPECT_EQ(client_.exchange("SETTIME\n", 1), kAck);
  EXPECT_EQ(client_.exchange(block, 1), kAck);
  const DavisProtocol::ConsoleTime time = engine().consoleTime();
  EXPECT_EQ((std::array<int, 6>{time.year, time.month, time.day, time.hour, time.minute, time.second}),
            (std::array<int, 6>{2025, 12, 31, 23, 59, 58}));

  QByteArray corrupted = block;
  corrupted[7] = static_cast<char>(corrupted[7] ^ 1);
  EXPECT_EQ(client_.exchange("SETTIME\n", 1), kAck);
  EXPECT_EQ(client_.exchange(corrupted, 1), QByteArray("!"));
  EXPECT_EQ(engine().consoleTime().year, 2025);
  EXPECT_EQ(engine().received(), "SETTIME\n" + block + "SETTIME\n" + corrupted);
}

TEST_F(FakeVantageConsoleTest, GettimeAnswersTheClock) {
  engine().setConsoleTime({2024, 3, 5, 14, 7, 9});
  EXPECT_EQ(client_.exchange("GETTIME\n", 9), hex("06 09 07 0E 05 03 7C 8C D4"));
}

TEST_F(FakeVantageConsoleTest, DmpaftOfTwoPagesWithOneResend) {
  fillLog();
  engine().corruptCrc(FakeVantageEngine::Message::ArchivePage, FakeVantageEngine::CrcFault::Once);
  const auto collector = DavisProtocol::RainCollector::HundredthInch;

  EXPECT_EQ(client_.exchange(DavisProtocol::dmpaftCommand(), 1), kAck);
  const auto header =
      DavisProtocol::decodeArchiveHeader(client_.exchange(DavisProtocol::dmpaftArgumentForWholeLog(), 7));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->pageCount, 2);
  EXPECT_EQ(header->firstRecordIndex, 0);

  const auto refused =
      DavisProtocol::decodeArchivePage(client_.exchange(kAck, 267), header->firstRecordIndex, collector);
  EXPECT_EQ(refused.error, DavisProtocol::DecodeError::BadCrc);
  const auto first = DavisProtocol::decodeArchivePage(client_.exchange("!", 267), header->firstRecordIndex, collector);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->records.size(), 5u);
  EXPECT_EQ(first->sequenceNumber, 0);
  EXPECT_EQ(first->records[0].stamp, (DavisProtocol::ArchiveStamp{2024, 3, 5, 10, 0}));
  EXPECT_DOUBLE_EQ(*first->records[4].outdoorTemperature, -2.4);

  const auto second = DavisProtocol::decodeArchivePage(client_.exchange(kAck, 267), 0, collector);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->sequenceNumber, 1);
  ASSERT_EQ(second->records.size(), 2u);
  EXPECT_EQ(second->emptyRecords, 3);
  EXPECT_NEAR(*second->records[1].rainfall, 0.06, 1e-12);

  client_.send(kAck);  // after the last page
  EXPECT_EQ(client_.exchange("\n", 2), QByteArray("\n\r"));
  EXPECT_EQ(engine().pagesSent(), 3);
  EXPECT_EQ(engine().received(), QByteArray("DMPAFT\n") + QByteArray(6, '\0') + "\x06!\x06\x06\n");
}

TEST_F(FakeVantageConsoleTest, DmpaftStampsThatMatchNoRecordGetTheWholeLog) {
  fillLog();
  const auto between = *DavisProtocol::dmpaftArgument({2024, 3, 5, 10, 12});
  const struct {
    FakeVantageEngine::StampMatching matching;
    int pages;
    int firstIndex;
  } cases[] = {{FakeVantageEngine::StampMatching::Exact, 2, 0}, {FakeVantageEngine::StampMatching::FirstLater, 2, 3}};
  for (const auto& c : cases) {
    engine().setStampMatching(c.matching);
    EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
    const auto header = DavisProtocol::decodeArchiveHeader(client_.exchange(between, 7));
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->pageCount, c.pages);
    EXPECT_EQ(header->firstRecordIndex, c.firstIndex);
    client_.send("\x1b");
  }
}

TEST_F(FakeVantageConsoleTest, AFullLogWrapsAndIsSentWholeAs513Pages) {
  // 2,563 records five minutes apart: the three oldest have been overwritten by the newest.
  QList<QByteArray> records;
  const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
  for (int i = 0; i < 2563; ++i) {
    const QDateTime at = start.addSecs(qint64(i) * 300);
    FakeArchiveRecord record;
    record.stamp = {at.date().year(), at.date().month(), at.date().day(), at.time().hour(), at.time().minute()};
    record.outsideTemperatureTenths = i;
    records.append(record.bytes());
  }
  engine().setArchiveRecords(records);
  ASSERT_EQ(engine().archiveRecords().size(), 2560);
  EXPECT_EQ(engine().archiveRecords().first(), records[3]);

  const auto collector = DavisProtocol::RainCollector::HundredthInch;
  EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
  const auto header =
      DavisProtocol::decodeArchiveHeader(client_.exchange(DavisProtocol::dmpaftArgumentForWholeLog(), 7));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->pageCount, 513);
  EXPECT_EQ(header->firstRecordIndex, 3);
  QByteArray firstPage;
  QByteArray lastPage;
  for (int page = 0; page < 513; ++page) {
    const QByteArray bytes = client_.exchange(kAck, 267);
    ASSERT_EQ(bytes.size(), 267) << page;
    if (page == 0) firstPage = bytes;
    lastPage = bytes;
  }
  client_.send(kAck);
  // The same slots: the oldest two from the first index, and before it the three newest.
  EXPECT_EQ(firstPage.mid(1, 260), lastPage.mid(1, 260));
  const auto first = DavisProtocol::decodeArchivePage(firstPage, 0, collector);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->records.size(), 5u);
  EXPECT_DOUBLE_EQ(*first->records[0].outdoorTemperature, 256.0);  // record 2560
  EXPECT_DOUBLE_EQ(*first->records[2].outdoorTemperature, 256.2);  // record 2562, the newest
  EXPECT_DOUBLE_EQ(*first->records[3].outdoorTemperature, 0.3);    // record 3, the oldest kept

  // After the newest record there is nothing to send.
  const DavisProtocol::ArchiveStamp newest = first->records[2].stamp;
  EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
  EXPECT_EQ(client_.exchange(*DavisProtocol::dmpaftArgument(newest), 7), hex("06 00 00 00 00 00 00"));
}

TEST_F(FakeVantageConsoleTest, DmpaftAfterARecordStartsInsideAPage) {
  fillLog();
  const auto after = DavisProtocol::dmpaftArgument({2024, 3, 5, 10, 10});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
  const auto header = DavisProtocol::decodeArchiveHeader(client_.exchange(*after, 7));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->pageCount, 2);
  EXPECT_EQ(header->firstRecordIndex, 3);

  const auto first = DavisProtocol::decodeArchivePage(client_.exchange(kAck, 267), header->firstRecordIndex,
                                                      DavisProtocol::RainCollector::HundredthInch);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->records.size(), 2u);
  EXPECT_EQ(first->records[0].stamp.minute, 15);
  EXPECT_EQ(first->records[1].stamp.minute, 20);
}

TEST_F(FakeVantageConsoleTest, EmptyLogAnnouncesNoPagesAndClrlogEmptiesIt) {
  fillLog();
  EXPECT_EQ(client_.exchange("CLRLOG\n", 1), kAck);
  EXPECT_TRUE(engine().archiveRecords().isEmpty());
  EXPECT_EQ(engine().settings().logClears, 1);
  EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
  EXPECT_EQ(client_.exchange(DavisProtocol::dmpaftArgumentForWholeLog(), 7), hex("06 00 00 00 00 00 00"));
  EXPECT_EQ(client_.exchange("LOOP 1\n", 100).size(), 100);
}

TEST_F(FakeVantageConsoleTest, EscapeCancelsADownload) {
  fillLog();
  EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
  EXPECT_EQ(client_.exchange(DavisProtocol::dmpaftArgumentForWholeLog(), 7).size(), 7);
  EXPECT_EQ(client_.exchange(kAck, 267).size(), 267);
  client_.send("\x1b");
  EXPECT_EQ(client_.exchange("\n", 2), QByteArray("\n\r"));
  EXPECT_EQ(engine().pagesSent(), 1);
}

TEST_F(FakeVantageConsoleTest, DmpaftWithABadArgumentCrcIsRefused) {
  EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
  EXPECT_EQ(client_.exchange(hex("31 1E 41 05 00 00"), 1), hex("18"));
}

TEST_F(FakeVantageConsoleTest, SilentConsoleAnswersNothingButRecords) {
  engine().setSilent(true);
  client_.send("\nLOOP 1\n");
  ASSERT_TRUE(waitUntil([&] { return engine().received() == QByteArray("\nLOOP 1\n"); }))
      << engine().received().toStdString();
  // Speaking again, it answers a TEST: nothing came before that answer for what it heard.
  engine().setSilent(false);
  EXPECT_EQ(client_.answersSoFar(), QByteArray());
  EXPECT_EQ(engine().received(), QByteArray("\nLOOP 1\nTEST\n"));
}

TEST_F(FakeVantageConsoleTest, LateAnswerComesAfterTheDelayInOrder) {
  TimerClock::setManual();
  struct Reset {
    ~Reset() { TimerClock::reset(); }
  } reset;
  engine().setAnswerDelay(200);
  client_.send("\nTEST\n");
  ASSERT_TRUE(waitUntil([&] { return engine().received() == QByteArray("\nTEST\n"); }));
  // Both answers wait their 200 ms on the timers' clock: none is out a moment before.
  testing_support::moveTimersBy(199ms);
  EXPECT_TRUE(testing_support::expectNothingWithin(50ms, [&] { return client_.readArrived().size() > 0; }));
  testing_support::moveTimersBy(1ms);
  EXPECT_EQ(client_.read(10), QByteArray("\n\r\n\rTEST\n\r"));
}

TEST_F(FakeVantageConsoleTest, DroppedBytesShortenTheNextAnswerOnly) {
  engine().dropFromNextAnswer(10);
  client_.send("LOOP 1\n");
  EXPECT_EQ(client_.answersSoFar().size(), 90);
  EXPECT_EQ(client_.exchange("LOOP 1\n", 100).size(), 100);
}

TEST_F(FakeVantageConsoleTest, CorruptedLoopCrcOnceOrAlways) {
  const auto collector = DavisProtocol::RainCollector::HundredthInch;
  const auto decodeNext = [&] {
    return DavisProtocol::decodeLoopPacket(client_.exchange("LOOP 1\n", 100).mid(1), collector).error;
  };

  engine().corruptCrc(FakeVantageEngine::Message::LoopPacket, FakeVantageEngine::CrcFault::Once);
  EXPECT_EQ(decodeNext(), DavisProtocol::DecodeError::BadCrc);
  EXPECT_EQ(decodeNext(), DavisProtocol::DecodeError::None);

  engine().corruptCrc(FakeVantageEngine::Message::LoopPacket, FakeVantageEngine::CrcFault::Always);
  EXPECT_EQ(decodeNext(), DavisProtocol::DecodeError::BadCrc);
  EXPECT_EQ(decodeNext(), DavisProtocol::DecodeError::BadCrc);
}

TEST_F(FakeVantageConsoleTest, DisconnectInTheMiddleOfAPage) {
  fillLog();
  engine().disconnectDuringPage(0, 100);
  EXPECT_EQ(client_.exchange("DMPAFT\n", 1), kAck);
  EXPECT_EQ(client_.exchange(DavisProtocol::dmpaftArgumentForWholeLog(), 7).size(), 7);
  client_.send(kAck);
  EXPECT_TRUE(client_.waitForDisconnect());
  EXPECT_EQ(client_.readArrived().size(), 100);
  EXPECT_TRUE(waitUntil([this] { return !console_.hasClient(); }));
}

TEST_F(FakeVantageConsoleTest, ANewConnectionStartsAFreshConversation) {
  client_.send("LOO");  // half a command
  ASSERT_TRUE(waitUntil([this] { return engine().received() == QByteArray("LOO"); }));
  ConsoleClient second;
  ASSERT_TRUE(second.connectTo(console_.port()));
  ASSERT_TRUE(waitUntil([this] { return console_.connectionCount() == 2; }));
  EXPECT_EQ(second.exchange("\n", 2), QByteArray("\n\r"));
}

TEST(FakeVantagePtyTest, SameConsoleOnAPseudoTerminal) {
  FakeVantagePty pty;
  ASSERT_TRUE(pty.open());
  const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);

  const auto exchange = [&](const QByteArray& command, qsizetype count) {
    EXPECT_EQ(::write(fd, command.constData(), static_cast<size_t>(command.size())), command.size());
    QByteArray answer;
    waitUntil([&] {
      char chunk[512];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) answer.append(chunk, static_cast<qsizetype>(n));
      return answer.size() >= count;
    });
    return answer;
  };

  EXPECT_EQ(exchange("\n", 2), QByteArray("\n\r"));
  const QByteArray loop = exchange("LOOP 1\n", 100);
  ASSERT_EQ(loop.size(), 100);
  EXPECT_TRUE(DavisProtocol::decodeLoopPacket(loop.mid(1), DavisProtocol::RainCollector::HundredthInch).ok());
  EXPECT_EQ(pty.engine().received(), QByteArray("\nLOOP 1\n"));
  ::close(fd);
}
