// The WS-2000 agent against the scripted logger on 127.0.0.1: the transcripts of the clock,
// memory and real-time exchanges, the year the logger does not send (across New Year), the ">E"
// sensor fault, and the archive rows.

#include <QScopeGuard>
#include <QSet>
#include <algorithm>

#include "CXProperty.h"
#include "Clock.h"
#include "FakeWS2000Logger.h"
#include "KeyedArchiver.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWiseTestSupport.h"
#include "TimerClock.h"
#include "WeatherConverter.h"

using namespace std::chrono_literals;
using testing_support::waitUntil;
using namespace RainWiseWS2000Protocol;

namespace {

class WS2000AgentTest : public RainWiseAgentFixture<RainWiseWS2000Agent, FakeWS2000Logger> {
 protected:
  static QString row(const QDateTime& local, const QString& value) {
    return QStringLiteral("%1=%2").arg(local.toSecsSinceEpoch()).arg(value);
  }
};

TEST_F(WS2000AgentTest, ClockMemoryAndThenOnlyTheRealTimeLine) {
  logger_.setMemory({"M,03/14,10:30,40.0,75,30.01,0,3.0", "E,03/14,10:35,07", "D,03/14,10:45,41.0,74,30.02,90,4.0"});
  agent_->setSyncTimeToMac(true);
  agent_->setPollInterval(1.0);
  ASSERT_TRUE(downloadOnce());
  // 14 March, 11:00:00 in New York.
  EXPECT_TRUE(thenOnly(logger_.received(), ":K0314110000\r:Q\r:O\r", ":D\r")) << logger_.received().toStdString();
  EXPECT_EQ(agent_->numberOfArchivedItems(), 3u);
  EXPECT_EQ(agent_->itemCount(), 3u);
  EXPECT_TRUE(statuses_.contains(QStringLiteral("Archived page 3 of 3 processed.")));
  EXPECT_EQ(storedRows(QStringLiteral("temperature")),
            (QStringList{row(QDateTime(QDate(2024, 3, 14), QTime(10, 30)), QStringLiteral("40")),
                         row(QDateTime(QDate(2024, 3, 14), QTime(10, 45)), QStringLiteral("41"))}));
  // An archive direction of 0 is stored as sent.
  EXPECT_TRUE(storedRows(QStringLiteral("windDirection")).first().endsWith(QStringLiteral("=0")));
  EXPECT_EQ(storedRows(QStringLiteral("heatIndex")).size(), 2);
  EXPECT_TRUE(storedRows(QStringLiteral("indoorTemperature")).isEmpty());
  EXPECT_EQ(logger_.clears(), 0);

  // Once the archive is in, the clock is no longer sent: the next poll, begun once the test has
  // looked, asks for the real-time line only.
  logger_.clearReceived();
  ASSERT_TRUE(waitUntil([&] { return !logger_.received().isEmpty() && !agent_->isUsingConnection(); }));
  EXPECT_TRUE(thenOnly(logger_.received(), ":D\r", ":D\r")) << logger_.received().toStdString();
  const FakeWS2000Reading r;
  EXPECT_DOUBLE_EQ(agent_->temperature()->value(), r.temperature);
  EXPECT_DOUBLE_EQ(agent_->windDirection()->value(), r.windDirection - 1.0);
  EXPECT_DOUBLE_EQ(agent_->windChill()->value(), r.windChill);
  EXPECT_DOUBLE_EQ(agent_->dayRain()->value(), r.rain);
  EXPECT_DOUBLE_EQ(agent_->stationBattery()->value(), r.stationBattery);
  EXPECT_NEAR(agent_->dewPoint()->value(), WeatherConverter::dewPointFromTemperature(r.temperature, r.humidity), 1e-9);
  EXPECT_FALSE(agent_->windGust()->isValid());
  EXPECT_EQ(agent_->status(), QStringLiteral("Data received."));
  EXPECT_GE(agent_->successfulTransactions(), 1u);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
}

// A memory the program does not clear, and why, stays in the status through the live polls that
// follow, until a later download decides again.
TEST_F(WS2000AgentTest, AMemoryKeptForWantOfTheClockIsSaidInTheStatusThroughLaterPolls) {
  logger_.setMemory({"M,03/14,10:30,40.0,75,30.01,0,3.0", "M,03/14,10:45,41.0,74,30.02,90,4.0"});
  agent_->setClearArchive(true);
  agent_->setPollInterval(0.2);
  ASSERT_TRUE(downloadOnce());
  const QString notice = QStringLiteral(
      "The logger's memory is not cleared: its clock is known only when this computer sets it (Log tab: \"Set the "
      "logger's clock from this computer\").");
  EXPECT_EQ(agent_->standingNotice(), notice);
  const quint64 before = agent_->successfulTransactions();
  ASSERT_TRUE(
      waitUntil([&] { return agent_->successfulTransactions() >= before + 3 && !agent_->isUsingConnection(); }));
  EXPECT_EQ(agent_->status(), QStringLiteral("Data received. ") + notice);
  EXPECT_EQ(logger_.clears(), 0);
}

TEST_F(WS2000AgentTest, TranscriptsOfTheSettings) {
  struct Case {
    const char* name;
    bool syncTime;
    bool obtainArchive;
    bool clearArchive;
    QByteArray expected;
  } cases[] = {
      {"real time only", false, false, false, ":D\r"},
      {"clock every poll", true, false, false, ":K0314110030\r:D\r"},
      {"archive", false, true, false, ":Q\r:O\r"},
      // The memory is counted again after its listing: the clear goes out only on the count of
      // what was listed.
      {"archive and clear", true, true, true, ":K0314110030\r:Q\r:O\r:Q\r:Z\r"},
      // The logger's clock is known only when the program sets it: no clear is timed by a guess.
      {"archive and clear without the clock", false, true, true, ":Q\r:O\r"},
  };
  // Away from the logger's logging moments, so a clear need not wait for one.
  Clock::advance(30.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeAgent();
    logger_.clearReceived();
    const int clearsBefore = logger_.clears();
    logger_.setMemory({"M,03/14,10:30,40.0,75,30.01,0,3.0"});
    agent_->setSyncTimeToMac(c.syncTime);
    agent_->setObtainArchive(c.obtainArchive);
    agent_->setClearArchive(c.clearArchive);
    ASSERT_TRUE(runTransactions(*agent_, 0));
    ASSERT_TRUE(waitUntil([&] { return logger_.received() == c.expected; }));
    ASSERT_TRUE(waitUntilIdle(*agent_));
    EXPECT_EQ(logger_.received(), c.expected);
    EXPECT_EQ(logger_.clears() - clearsBefore, c.clearArchive && c.syncTime ? 1 : 0);
  }
}

TEST_F(WS2000AgentTest, RecordsOfLastDecemberFallInLastYear) {
  Clock::setFixed(QDateTime(QDate(2024, 1, 15), QTime(15, 0), Qt::UTC));
  logger_.setMemory({"M,12/31,23:45,30.5,80,29.90,90,4.0", "M,01/14,08:00,20.5,60,30.10,180,2.0",
                     "M,01/15,09:00,25.5,65,30.00,270,1.0"});
  ASSERT_TRUE(downloadOnce());
  EXPECT_EQ(storedRows(QStringLiteral("temperature")),
            (QStringList{row(QDateTime(QDate(2023, 12, 31), QTime(23, 45)), QStringLiteral("30.5")),
                         row(QDateTime(QDate(2024, 1, 14), QTime(8, 0)), QStringLiteral("20.5")),
                         row(QDateTime(QDate(2024, 1, 15), QTime(9, 0)), QStringLiteral("25.5"))}));
}

TEST_F(WS2000AgentTest, SensorFaultsAndShortLines) {
  struct Case {
    const char* name;
    FakeWS2000Logger::Fault fault;
    quint64 failed;
    QString status;
  } cases[] = {
      {">E", FakeWS2000Logger::Fault::SensorError, 1,
       QStringLiteral("ERROR RECEIVED! Check your sensors to make sure they are in range!")},
      {">E with a field", FakeWS2000Logger::Fault::SensorErrorWithField, 1,
       QStringLiteral("ERROR RECEIVED! Check your sensors to make sure they are in range!")},
      {"eleven fields", FakeWS2000Logger::Fault::ShortLine, 0,
       QStringLiteral("Requesting real-time data from station")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeAgent();
    logger_.clearReceived();
    logger_.setFault(c.fault);
    ASSERT_TRUE(runTransactions(*agent_, 0));
    ASSERT_TRUE(waitUntil([&] { return logger_.received() == ":D\r"; }));
    ASSERT_TRUE(waitUntilIdle(*agent_));
    ASSERT_TRUE(testing_support::waitForPostedWork());
    EXPECT_EQ(agent_->status(), c.status);
    EXPECT_EQ(agent_->failedTransactions(), c.failed);
    EXPECT_EQ(agent_->lastFailedTransaction().has_value(), c.failed > 0);
    EXPECT_EQ(agent_->successfulTransactions(), 0u);
    EXPECT_FALSE(agent_->temperature()->isValid());
  }
}

TEST_F(WS2000AgentTest, AnEmptyOrUnreadableMemoryCountStillEndsOnItsListing) {
  for (const QByteArray& reply : {QByteArray(">0"), QByteArray(">??")}) {
    SCOPED_TRACE(reply.toStdString());
    makeAgent();
    logger_.setMemory({});
    logger_.setCountReply(reply);
    ASSERT_TRUE(downloadOnce());
    EXPECT_EQ(agent_->numberOfArchivedItems(), 0u);
    EXPECT_EQ(agent_->archivePageIncrement(), 0.0);
    EXPECT_TRUE(std::isfinite(agent_->progress()));
  }
}

TEST_F(WS2000AgentTest, ARestartedDownloadStoresNoRecordTwice) {
  logger_.setMemory({"M,03/14,10:30,40.0,75,30.01,0,3.0", "M,03/14,10:45,41.0,74,30.02,90,4.0"});
  ASSERT_TRUE(downloadOnce());
  agent_->stop();
  logger_.setMemory({"M,03/14,10:30,40.0,75,30.01,0,3.0", "M,03/14,10:45,41.0,74,30.02,90,4.0",
                     "M,03/14,10:50,42.0,73,30.03,90,4.0"});
  ASSERT_TRUE(downloadOnce());
  EXPECT_EQ(storedRows(QStringLiteral("temperature")).size(), 3);
  EXPECT_EQ(agent_->alreadyStoredRecords(), 2u);
}

TEST_F(WS2000AgentTest, DriverFactsAndArchive) {
  EXPECT_EQ(agent_->agentName(), QStringLiteral("RainWise WS-2000"));
  EXPECT_EQ(agent_->viewControllerClass(), QStringLiteral("RainWiseWS2000ViewController"));
  EXPECT_EQ(agent_->instrumentWindowClasses(), QStringList{QStringLiteral("RainWiseWS2000InstrumentWindowController")});
  EXPECT_EQ(agent_->baudRate(), 9600u);
  EXPECT_EQ(agent_->cwopStationCode(), QStringLiteral("20"));
  agent_->setObtainArchive(true);
  agent_->setSyncTimeToMac(true);
  agent_->humidity()->setValue(55.0);
  KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(*agent_));
  std::unique_ptr<RainWiseWS2000Agent> decoded = unarchiver.decodeRoot<RainWiseWS2000Agent>();
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->obtainArchive());
  EXPECT_FALSE(decoded->clearArchive());
  EXPECT_TRUE(decoded->syncTimeToMac());
  EXPECT_DOUBLE_EQ(decoded->humidity()->value(), 55.0);
  EXPECT_EQ(decoded->archivedProperties().size(), 12);
  EXPECT_TRUE(decoded->siteDictionary().contains(QStringLiteral("indoorTemperature_Celsius")));
}

TEST(WS2000Protocol, LinesAndYears) {
  testing_support::ScopedTimeZone zone("America/New_York");
  const QDate midJanuary(2024, 1, 15);
  EXPECT_EQ(inferYear(12, midJanuary), 2023);
  EXPECT_EQ(inferYear(1, midJanuary), 2024);
  EXPECT_EQ(inferYear(3, QDate(2024, 3, 1)), 2024);

  EXPECT_EQ(decodeRecordLine("M,02/29,10:00,1,2,3,4,5\r\n", QDate(2025, 3, 10)).error, RecordError::BadTime);
  EXPECT_EQ(decodeRecordLine("M,03/01,10:00,1,2,3,4\r\n", QDate(2025, 3, 10)).error, RecordError::TooFewFields);
  const RecordResult record = decodeRecordLine("\nD,03/01,10:05,1.5,2,29.5,0,5\r\n", QDate(2025, 3, 10));
  ASSERT_EQ(record.error, RecordError::None);
  EXPECT_EQ(record.record.time, QDateTime(QDate(2025, 3, 1), QTime(10, 5)));
  EXPECT_EQ(record.record.windDirection, 0.0);

  struct Kind {
    QByteArray line;
    ListingLine kind;
  } kinds[] = {{"OK\r\n", ListingLine::End},
               {"\nM,1\r\n", ListingLine::Record},
               {"E\r\n", ListingLine::Error},
               {"E,1,2\r\n", ListingLine::Error},
               {"X,1\r\n", ListingLine::Other}};
  for (const Kind& k : kinds) EXPECT_EQ(classifyListingLine(k.line), k.kind) << k.line.toStdString();

  EXPECT_EQ(decodeRealTimeLine(">E\r\n").kind, RealTimeLine::Error);
  EXPECT_EQ(decodeRealTimeLine(">E").kind, RealTimeLine::Error);
  EXPECT_EQ(decodeRealTimeLine(">D,1,2,3,4,5,6,7,8,9,10\r\n").kind, RealTimeLine::ShortData);
  const RealTimeResult data = decodeRealTimeLine(">D,1,2,3,4,5,0,7,8,9,10,11\r\n");
  ASSERT_EQ(data.kind, RealTimeLine::Data);
  EXPECT_EQ(data.record.windDirection, 0.0);
  EXPECT_EQ(data.record.windChill, 11.0);
  EXPECT_EQ(decodeMemoryCount(">1234\r\n"), 1234u);
  EXPECT_EQ(decodeMemoryCount(">-5\r\n"), 0u);
  EXPECT_EQ(clockCommand(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))), QByteArray(":K0102030405\r"));
}

// The logger sends no year: a memory of more than a year is dated by the listing's order, so the
// times never go backwards and never lie in the future.
TEST(WS2000Protocol, AListingOfMoreThanAYearIsDatedByItsOrder) {
  testing_support::ScopedTimeZone zone("America/New_York");
  const QDateTime now(QDate(2024, 3, 14), QTime(11, 0));
  QList<QDateTime> expected;
  QList<ArchiveRecord> listing;
  for (QDateTime t(QDate(2022, 9, 1), QTime(6, 30)); t <= now; t = t.addSecs(36 * 3600)) {
    const QByteArray line = QStringLiteral("M,%1,%2,1,2,3,4,5\r\n")
                                .arg(t.toString(QStringLiteral("MM/dd")), t.toString(QStringLiteral("HH:mm")))
                                .toLatin1();
    const RecordResult decoded = decodeUndatedRecordLine(line);
    ASSERT_EQ(decoded.error, RecordError::None) << line.toStdString();
    listing.append(decoded.record);
    expected.append(t);
  }
  ASSERT_GT(listing.size(), 370);
  EXPECT_EQ(datedListing(listing, now), expected);

  // A 29 February finds its leap year; the logger's clock a little ahead is no future record.
  const QList<ArchiveRecord> leap = {decodeUndatedRecordLine("M,02/29,10:00,1,2,3,4,5\r\n").record,
                                     decodeUndatedRecordLine("M,03/14,11:30,1,2,3,4,5\r\n").record};
  EXPECT_EQ(datedListing(leap, now), (QList<QDateTime>{QDateTime(QDate(2024, 2, 29), QTime(10, 0)),
                                                       QDateTime(QDate(2024, 3, 14), QTime(11, 30))}));
  EXPECT_EQ(decodeUndatedRecordLine("M,02/30,10:00,1,2,3,4,5\r\n").error, RecordError::BadTime);
}

// A listing whose times go back a little where the logger's clock was set back: the records logged
// before the set back keep their own day and year, also across New Year.
TEST(WS2000Protocol, RecordsBeforeAClockSetBackKeepTheirDay) {
  testing_support::ScopedTimeZone zone("Europe/Berlin");
  const auto dated = [](const QList<const char*>& stamps, const QDateTime& now) {
    QList<ArchiveRecord> listing;
    for (const char* stamp : stamps)
      listing.append(decodeUndatedRecordLine(QByteArray("M,") + stamp + ",1,2,3,4,5\r\n").record);
    return datedListing(listing, now);
  };
  const auto at = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
  // Set back 10 minutes after 10:45.
  EXPECT_EQ(dated({"03/14,10:15", "03/14,10:30", "03/14,10:45", "03/14,10:40", "03/14,10:55"}, at(2024, 3, 14, 11, 0)),
            (QList<QDateTime>{at(2024, 3, 14, 10, 15), at(2024, 3, 14, 10, 30), at(2024, 3, 14, 10, 45),
                              at(2024, 3, 14, 10, 40), at(2024, 3, 14, 10, 55)}));
  // Set back 20 minutes just after midnight on New Year's Day.
  EXPECT_EQ(dated({"12/31,23:50", "01/01,00:05", "12/31,23:55", "01/01,00:10"}, at(2025, 1, 1, 0, 12)),
            (QList<QDateTime>{at(2024, 12, 31, 23, 50), at(2025, 1, 1, 0, 5), at(2024, 12, 31, 23, 55),
                              at(2025, 1, 1, 0, 10)}));
  // Set back by an hour, as the program does for a clock that ran an hour ahead.
  EXPECT_EQ(dated({"03/14,11:30", "03/14,11:45", "03/14,10:50", "03/14,11:05"}, at(2024, 3, 14, 11, 10)),
            (QList<QDateTime>{at(2024, 3, 14, 11, 30), at(2024, 3, 14, 11, 45), at(2024, 3, 14, 10, 50),
                              at(2024, 3, 14, 11, 5)}));
}

// Memory lines of the logger at `times` (14 March, local), each with values of its own.
QList<QByteArray> memoryLines(const QList<QTime>& times, int firstTemperature) {
  QList<QByteArray> lines;
  for (qsizetype i = 0; i < times.size(); ++i)
    lines.append("D,03/14," + times.at(i).toString(QStringLiteral("HH:mm")).toLatin1() + "," +
                 QByteArray::number(firstTemperature + int(i)) + ".0," +
                 QByteArray::number(40 + firstTemperature % 30 + i) + ",30.0" + QByteArray::number(i) + "," +
                 QByteArray::number(10 * i) + ",3.0");
  return lines;
}

TEST_F(WS2000AgentTest, RecordsLoggedAfterTheClockWasSetBackAreStoredOnceEachWithItsOwnValues) {
  const struct {
    const char* name;
    bool programSetsTheClock;  // with clear after download: the logger then holds only the new lines
    QList<QTime> before, after;
    QList<int> movedBySecond;  // of the new records, onto a stored one's time
  } cases[] = {
      {"the program sets a clock an hour ahead, clears, and the agent starts again",
       true,
       {QTime(10, 15), QTime(10, 30), QTime(10, 45)},
       {QTime(10, 30), QTime(10, 45), QTime(10, 50)},
       {1, 1, 0}},
      {"the owner sets the clock back 10 minutes and the memory is kept",
       false,
       {QTime(10, 15), QTime(10, 30), QTime(10, 45)},
       {QTime(10, 40), QTime(10, 55)},
       {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Away from the logger's logging moments, so a clear need not wait for one.
    Clock::advance(30.0);
    // The logger outlives the cases.
    logger_.clearReceived();
    const int clearsBefore = logger_.clears();
    logger_.setMemory(memoryLines(c.before, 40));
    agent_->setSyncTimeToMac(c.programSetsTheClock);
    agent_->setClearArchive(c.programSetsTheClock);
    ASSERT_TRUE(downloadOnce());
    EXPECT_EQ(logger_.received().startsWith(":K"), c.programSetsTheClock);
    EXPECT_EQ(logger_.clears() - clearsBefore, c.programSetsTheClock ? 1 : 0);

    logger_.setMemory(c.programSetsTheClock ? memoryLines(c.after, 70)
                                            : memoryLines(c.before, 40) + memoryLines(c.after, 70));
    makeAgent();
    agent_->setSyncTimeToMac(c.programSetsTheClock);
    agent_->setClearArchive(c.programSetsTheClock);
    ASSERT_TRUE(downloadOnce());

    QStringList expected;
    for (qsizetype i = 0; i < c.before.size(); ++i)
      expected.append(row(QDateTime(QDate(2024, 3, 14), c.before[i]), QString::number(40 + i)));
    for (qsizetype i = 0; i < c.after.size(); ++i)
      expected.append(
          row(QDateTime(QDate(2024, 3, 14), c.after[i]).addSecs(c.movedBySecond[i]), QString::number(70 + i)));
    std::sort(expected.begin(), expected.end());
    QStringList stored = storedRows(QStringLiteral("temperature"));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    // Cleared only after every record it held was stored.
    EXPECT_EQ(logger_.clears() - clearsBefore, c.programSetsTheClock ? 2 : 0);
  }
}

// A logger that logs every minute by itself, whose clear takes it 13 s and erases what it logs
// meanwhile; the download's count begins at a second of the minute of the case's, and its
// listing lasts its seconds. Every record the logger logged up to the clear is stored once
// before the clear, whatever the logging moment falls on; without the clock the program sets,
// nothing is cleared.
struct WS2000ClearCase {
  const char* name;
  int second;             // of 11:00, when the poll begins (the computer's clock)
  double listingSeconds;  // how long the logger takes to list its memory
  bool programSetsTheClock;
  qint64 loggerAheadSeconds;  // the logger's own clock before the program sets it
  int listings;               // ":O" before the clear (or the end)
};

void PrintTo(const WS2000ClearCase& c, std::ostream* os) {
  *os << c.name;
}

// The agent's waits run on the test's clock, which moves with the date's.
class WS2000ClearTimingTest : public testing_support::WithManualTimers<WS2000AgentTest>,
                              public ::testing::WithParamInterface<WS2000ClearCase> {};

TEST_P(WS2000ClearTimingTest, TheMemoryIsClearedOnlyWhenNoRecordItLogsGoesWithIt) {
  const WS2000ClearCase& c = GetParam();
  Clock::setFixed(QDateTime(QDate(2024, 3, 14), QTime(11, 0, c.second)));
  logger_.setClockOffset(c.loggerAheadSeconds);
  logger_.startLogging(1, 10);
  logger_.setListingSeconds(c.listingSeconds);
  logger_.setClearSeconds(13.0);
  agent_->setSyncTimeToMac(c.programSetsTheClock);
  agent_->setClearArchive(true);
  agent_->setObtainArchive(true);
  ASSERT_TRUE(runTransactions(*agent_, 0));
  ASSERT_TRUE(runMovingTheClocks([&] {
    return (!c.programSetsTheClock || logger_.clears() == 1) && agent_->archiveSuccessfullyObtained() &&
           !agent_->isUsingConnection();
  })) << agent_->status().toStdString();

  EXPECT_EQ(QByteArrayList(logger_.received().split('\r')).count(":O"), c.listings);
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  const QList<FakeWS2000Record> mustBeStored = c.programSetsTheClock ? logger_.erased() : logger_.logged();
  ASSERT_GE(mustBeStored.size(), 10);
  for (const FakeWS2000Record& record : mustBeStored) {
    const QString expected = row(record.time, QString::number(record.temperature));
    EXPECT_EQ(rows.count(expected), 1) << expected.toStdString() << " in " << rows.join(' ').toStdString();
  }
  EXPECT_EQ(rows.size(), mustBeStored.size());
  if (!c.programSetsTheClock) {
    EXPECT_EQ(logger_.clears(), 0);
    EXPECT_EQ(logger_.memory().size(), logger_.logged().size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    LoggingMoments, WS2000ClearTimingTest,
    ::testing::Values(WS2000ClearCase{"FarFromALoggingMoment", 20, 2.0, true, 0, 1},
                      WS2000ClearCase{"ARecordFallsDueDuringTheClear", 45, 2.0, true, 0, 2},
                      WS2000ClearCase{"ARecordIsLoggedWhileTheMemoryIsListed", 57, 6.0, true, 0, 2},
                      WS2000ClearCase{"TheProgramSetsALoggerClockThatRanAhead", 10, 2.0, true, 40, 1},
                      WS2000ClearCase{"TheLoggersOwnClockIsNotKnown", 10, 2.0, false, 40, 1}),
    caseName<WS2000ClearCase>);

}  // namespace

namespace {

// A logger whose whole memory takes longer to list than its interval leaves free for the count
// and the clear (44 s at 9600 baud for 900 lines; 70 s for a day at one minute), logging on its
// own clock meanwhile. The memory is counted after the listing and cleared when the count equals
// what was listed; a listing that must be repeated is timed after a logging moment of the
// interval its records show, and a wait names only a record of that interval still to come.
// Every record it logged is stored once or still in its memory. Without the clock the program
// sets, the status says so and which setting clears the memory.
struct WS2000LongListingCase {
  const char* name;
  int intervalMinutes;
  QTime pollAt;
  double listingSeconds;
  bool listingHoldsRecordsLoggedMeanwhile;
  bool programSetsTheClock;
  bool cleared;
  int listings;  // ":O" of the start
  int recordsHeld = 90;
  // Records a clear may take unstored: a memory whose listing misses what is logged meanwhile is
  // cleared before it can fill, losing at most what it logged during its last listing.
  int mayLose = 0;
};

void PrintTo(const WS2000LongListingCase& c, std::ostream* os) {
  *os << c.name;
}

class WS2000LongListingTest : public testing_support::WithManualTimers<WS2000AgentTest>,
                              public ::testing::WithParamInterface<WS2000LongListingCase> {};

TEST_P(WS2000LongListingTest, AListingLongerThanTheIntervalAllowsIsClearedInItsStartAndLosesNothing) {
  const WS2000LongListingCase& c = GetParam();
  Clock::setFixed(QDateTime(QDate(2024, 3, 14), c.pollAt));
  logger_.startLogging(c.intervalMinutes, c.recordsHeld);
  logger_.setListingSeconds(c.listingSeconds);
  logger_.setListingHoldsRecordsLoggedMeanwhile(c.listingHoldsRecordsLoggedMeanwhile);
  logger_.setClearSeconds(13.0);
  agent_->setSyncTimeToMac(c.programSetsTheClock);
  agent_->setClearArchive(true);
  agent_->setObtainArchive(true);
  const ShownWaits waits(*agent_, logger_);
  ASSERT_TRUE(runTransactions(*agent_, 0));
  ASSERT_TRUE(runMovingTheClocks([&] {
    return (logger_.clears() == 1 || agent_->archiveSuccessfullyObtained()) && !agent_->isUsingConnection();
  })) << agent_->status().toStdString();

  EXPECT_EQ(logger_.clears(), c.cleared ? 1 : 0);
  EXPECT_EQ(QByteArrayList(logger_.received().split('\r')).count(":O"), c.listings);
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  const QList<QByteArray> held = logger_.memory();
  QHash<QString, int> stored;
  for (const QString& r : rows) ++stored[r];
  QSet<QByteArray> erased;
  for (const FakeWS2000Record& record : logger_.erased()) erased.insert(record.line);
  // A record the clear took unstored is lost; one logged while the memory was full was never
  // recorded, whatever the program does.
  int lost = 0;
  for (const FakeWS2000Record& record : logger_.logged()) {
    const QString expected = row(record.time, QString::number(record.temperature));
    if (erased.contains(record.line) && stored.value(expected) == 0) ++lost;
    if (!held.contains(record.line) && !erased.contains(record.line)) {
      EXPECT_GE(c.recordsHeld, RainWiseWS2000Agent::kMemoryLines) << expected.toStdString();
    }
    EXPECT_LE(stored.value(expected), 1) << expected.toStdString();
  }
  EXPECT_LE(lost, c.mayLose);
  if (c.cleared) {
    EXPECT_EQ(rows.size(), logger_.erased().size() - lost);
  }
  // A forced clear says so where the user looks, and keeps saying it.
  if (c.mayLose > 0) {
    EXPECT_TRUE(agent_->status().endsWith(agent_->standingNotice())) << agent_->status().toStdString();
    EXPECT_TRUE(
        agent_->standingNotice().startsWith(QStringLiteral("The logger's memory was cleared before it could fill")))
        << agent_->standingNotice().toStdString();
  }
  // A memory kept says so, and why, and the status keeps saying it.
  if (!c.cleared) {
    EXPECT_FALSE(agent_->standingNotice().isEmpty());
    EXPECT_TRUE(agent_->status().endsWith(agent_->standingNotice())) << agent_->status().toStdString();
  }
  if (!c.cleared && c.programSetsTheClock) {
    EXPECT_EQ(agent_->standingNotice(),
              QStringLiteral("The logger's memory holds records its listings did not; it keeps its memory."));
  }
  // A full memory logs nothing while it is listed: it is cleared at once, clock or not.
  if (c.recordsHeld >= RainWiseWS2000Agent::kMemoryLines) {
    EXPECT_TRUE(waits.isEmpty());
  }
  waits.expectNamedRecordsStillToCome(c.intervalMinutes);
  if (!c.programSetsTheClock && c.recordsHeld < RainWiseWS2000Agent::kMemoryLines) {
    EXPECT_TRUE(
        statuses_.contains(QStringLiteral("The logger's memory is not cleared: its clock is known only when this "
                                          "computer sets it (Log tab: \"Set the logger's clock from this "
                                          "computer\").")))
        << statuses_.join('\n').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    LongListings, WS2000LongListingTest,
    ::testing::Values(
        WS2000LongListingCase{"FiveMinutesEndingJustBeforeAMoment", 5, QTime(11, 4, 0), 44.0, true, true, true, 2},
        WS2000LongListingCase{"FiveMinutesListedAsTheMemoryStoodAtTheStart", 5, QTime(11, 4, 40), 44.0, false, true,
                              true, 2},
        WS2000LongListingCase{"OneMinuteEndingWellBeforeAMoment", 1, QTime(11, 0, 15), 70.0, true, true, true, 1},
        WS2000LongListingCase{"OneMinuteEndingTooNearAMoment", 1, QTime(11, 0, 40), 70.0, true, true, true, 2},
        WS2000LongListingCase{"OneMinuteListedAsTheMemoryStoodAtTheStart", 1, QTime(11, 0, 15), 70.0, false, true,
                              false, LogClearTiming::kMostListingsBeforeAClear},
        WS2000LongListingCase{"TheLoggersClockIsNotSet", 5, QTime(11, 1, 0), 44.0, true, false, false, 1},
        // Room for less than two days: cleared after the last listing, losing what it missed.
        WS2000LongListingCase{"OneMinuteListedAsItStoodWithRoomForADay", 1, QTime(11, 0, 15), 70.0, false, true, true,
                              LogClearTiming::kMostListingsBeforeAClear, 3000, 3},
        // A full memory logs nothing: cleared at once, whatever falls due (the listing ends ten
        // seconds before a moment) and whatever the clock.
        WS2000LongListingCase{"AFullMemoryListedAsItStood", 1, QTime(11, 0, 30), 200.0, false, true, true, 1, 4096},
        WS2000LongListingCase{"AFullMemoryWithoutTheClock", 1, QTime(11, 0, 40), 200.0, true, false, true, 1, 4096}),
    caseName<WS2000LongListingCase>);

}  // namespace

namespace {

// A week of daily starts of a logger at one minute, each start listing the memory (70 s at
// 9600 baud), counting it and clearing it by the rule. A listing that holds what is logged
// meanwhile loses nothing; one that holds the memory as it stood when it began loses at most the
// records of one listing per clear made before the memory could fill; no start finds the memory
// full, and a memory full at the first start is cleared at once.
struct WS2000WeekCase {
  const char* name;
  bool listingHoldsRecordsLoggedMeanwhile;
  int recordsHeld;
};

void PrintTo(const WS2000WeekCase& c, std::ostream* os) {
  *os << c.name;
}

class WS2000WeekTest : public testing_support::WithManualTimers<WS2000AgentTest>,
                       public ::testing::WithParamInterface<WS2000WeekCase> {};

TEST_P(WS2000WeekTest, AWeekOfDailyStartsLosesAtMostOneListingPerForcedClearAndNeverFills) {
  const WS2000WeekCase& c = GetParam();
  Clock::setFixed(QDateTime(QDate(2024, 3, 14), QTime(8, 0, 17)));
  logger_.startLogging(1, c.recordsHeld);
  logger_.setListingSeconds(70.0);
  logger_.setListingHoldsRecordsLoggedMeanwhile(c.listingHoldsRecordsLoggedMeanwhile);
  logger_.setClearSeconds(13.0);
  agent_->setSyncTimeToMac(true);
  agent_->setClearArchive(true);
  agent_->setObtainArchive(true);
  for (int day = 0; day < 7; ++day) {
    SCOPED_TRACE(day);
    // What the logger logged since the last start is in its memory when this one begins.
    const auto commands = logger_.received().count('\r');
    if (day > 0) {
      EXPECT_LT(logger_.memory().size(), RainWiseWS2000Agent::kMemoryLines);
    }
    ASSERT_FALSE(agent_->start());
    ASSERT_TRUE(runMovingTheClocks([&] {
      return logger_.received().count('\r') > commands && agent_->archiveSuccessfullyObtained() &&
             !agent_->isUsingConnection();
    })) << agent_->status().toStdString();
    // Listed to its end, every start clears; listed as it stood, a memory is kept while its room
    // lasts.
    if (c.listingHoldsRecordsLoggedMeanwhile) {
      EXPECT_EQ(logger_.clears(), day + 1) << agent_->status().toStdString();
    }
    agent_->stop();
    Clock::advance(86400.0 + 13.0);
  }
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  QHash<QString, int> stored;
  for (const QString& r : rows) ++stored[r];
  QSet<QByteArray> erased;
  for (const FakeWS2000Record& record : logger_.erased()) erased.insert(record.line);
  const QList<QByteArray> held = logger_.memory();
  int lost = 0;
  int neverRecorded = 0;
  for (const FakeWS2000Record& record : logger_.logged()) {
    const QString expected = row(record.time, QString::number(record.temperature));
    EXPECT_LE(stored.value(expected), 1) << expected.toStdString();
    if (erased.contains(record.line) && stored.value(expected) == 0) ++lost;
    if (!erased.contains(record.line) && !held.contains(record.line)) ++neverRecorded;
  }
  const auto forced = std::count_if(statuses_.begin(), statuses_.end(), [](const QString& status) {
    return status.contains(QStringLiteral("cleared before it could fill"));
  });
  // Records logged during one listing of 70 s and its count: two at most.
  if (c.listingHoldsRecordsLoggedMeanwhile) {
    EXPECT_EQ(lost, 0);
  }
  EXPECT_LE(lost, 2 * forced) << forced << " forced clears";
  // Only a memory full at the first start records nothing, while that start lists it.
  EXPECT_LE(neverRecorded, c.recordsHeld >= RainWiseWS2000Agent::kMemoryLines ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(DailyStarts, WS2000WeekTest,
                         ::testing::Values(WS2000WeekCase{"ListedToItsEndFromAnEmptyMemory", true, 0},
                                           WS2000WeekCase{"ListedToItsEndFrom3000Records", true, 3000},
                                           WS2000WeekCase{"ListedToItsEndFromAFullMemory", true, 4096},
                                           WS2000WeekCase{"ListedAsItStoodFromAnEmptyMemory", false, 0},
                                           WS2000WeekCase{"ListedAsItStoodFrom800Records", false, 800},
                                           WS2000WeekCase{"ListedAsItStoodFrom3000Records", false, 3000},
                                           WS2000WeekCase{"ListedAsItStoodFromAFullMemory", false, 4096}),
                         caseName<WS2000WeekCase>);

}  // namespace
