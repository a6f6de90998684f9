// The Davis agent's archive download against the scripted console over 127.0.0.1, which keeps
// its log as the console does (a ring of 2,560 records, DMPAFT after the exactly matching record,
// SETPER erasing the log): pages with a refused page sent again, the rows in the site database,
// every record stored once across restarts, a wrapped log, the empty log, clearing the log, the
// archive interval, and the rain totals, rain rate and UV index of the archived twins.

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "AgentTestSupport.h"
#include "Agents/ArchiveStore.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DavisAgentTestSupport.h"
#include "TimerClock.h"

using namespace std::chrono_literals;
using davis_test::waitForPostedWork;
using DavisProtocol::ArchiveStamp;

namespace {

const QByteArray kAck(1, '\x06');
const QByteArray kIdentification("\x1b\nNVER\nVER\nWRD\x12\x4d\nEEBRD 2B 03\n");

// Seconds since 1970 of a console (Chicago) time.
qint64 epoch(const ArchiveStamp& s) {
  return QDateTime(QDate(s.year, s.month, s.day), QTime(s.hour, s.minute)).toSecsSinceEpoch();
}

QStringList timesOf(const QStringList& rows) {
  QStringList times;
  for (const QString& row : rows) times.append(row.section(QLatin1Char('='), 0, 0));
  return times;
}

std::string text(const QList<QPair<qint64, double>>& rows) {
  QStringList parts;
  for (const auto& [time, value] : rows) parts.append(QStringLiteral("%1=%2").arg(time).arg(value, 0, 'g', 12));
  return parts.join(QLatin1Char(' ')).toStdString();
}

// Rows equal in time and, within rounding, in value.
void expectRows(const QList<QPair<qint64, double>>& actual, const QList<QPair<qint64, double>>& expected) {
  bool same = actual.size() == expected.size();
  for (qsizetype i = 0; same && i < actual.size(); ++i)
    same = actual[i].first == expected[i].first && std::abs(actual[i].second - expected[i].second) < 1e-9;
  EXPECT_TRUE(same) << "stored:   " << text(actual) << "\nexpected: " << text(expected);
}

// A record of the list earlier versions kept of the Davis records stored: its second and the rain
// totals reached with it.
struct EarlierListedRecord {
  qint64 time;
  std::optional<double> day, month, year;
};

// The times of the archive rows of outdoorTemperature: the records' temperatures are all below
// zero, the live reading's is not.
QList<qint64> archivedTimes(const QList<QPair<qint64, double>>& rows) {
  QList<qint64> times;
  for (const auto& [time, value] : rows)
    if (value < 0.0) times.append(time);
  return times;
}

class DavisArchiveDownloadTest : public DavisAgentFixture {
 protected:
  void SetUp() override {
    DavisAgentFixture::SetUp();
    attachAgentToConsole();
    // Nothing here waits for the poll timer's real seconds.
    movePollsByHand();
    agent_->setObtainArchive(true);
    // The five-minute records of these logs.
    console().setArchivePeriod(5);
  }

  // Runs one start until the download has ended and the link is down, then stops the agent.
  bool download() {
    if (agent_->start()) return false;
    // A deadline, not a speed goal: a whole log on a loaded machine takes its time.
    const bool done =
        waitUntilPolling([&] { return agent_->archiveSuccessfullyObtained() && !agent_->isUsingConnection(); });
    agent_->stop();
    return done;
  }

  // The tables as earlier versions wrote them: "DavisArchiveRecords", and the stamp of the last
  // record the console sent in "DavisArchiveDownload" when given.
  static void writeEarlierRecordList(DBManager& db, const QList<EarlierListedRecord>& records,
                                     const std::optional<ArchiveStamp>& resume = std::nullopt) {
    ASSERT_TRUE(db.executeSQL(QStringLiteral("CREATE TABLE DavisArchiveRecords (time INTEGER PRIMARY KEY, dayRain "
                                               "REAL, monthRain REAL, yearRain REAL)"),
                                CXPropertyList())
                    .isOK());
    const auto nullable = [](const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); };
    for (const EarlierListedRecord& r : records)
      ASSERT_TRUE(db.executeSQL(QStringLiteral("INSERT INTO DavisArchiveRecords VALUES (?1, ?2, ?3, ?4)"),
                                  CXPropertyList(), QVariantList{r.time, nullable(r.day), nullable(r.month), nullable(r.year)})
                      .isOK());
    if (!resume) return;
    ASSERT_TRUE(db.executeSQL(QStringLiteral("CREATE TABLE DavisArchiveDownload "
                                               "(id INTEGER PRIMARY KEY, dateStamp INTEGER NOT NULL, timeStamp INTEGER NOT NULL)"),
                                CXPropertyList())
                    .isOK());
    ASSERT_TRUE(db.executeSQL(QStringLiteral("INSERT INTO DavisArchiveDownload VALUES (1, ?1, ?2)"), CXPropertyList(),
                                QVariantList{int(resume->dateStamp()), int(resume->timeStamp())})
                    .isOK());
  }

  // The site's file opened anew, as a start of this version does, with an agent for the console.
  void openTheSiteAgain() {
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->openDatabase(databasePath()), 0);
    agent_ = std::make_unique<DavisAgent>();
    ASSERT_TRUE(agent_->initWithDB(db_.get()));
    attachAgentToConsole();
    agent_->setObtainArchive(true);
  }

  // The shared table as earlier versions wrote it: one stamp per agent.
  static void writeEarlierSharedStamp(DBManager& db, const QString& stationTime) {
    ASSERT_TRUE(db.executeSQL(QStringLiteral("CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime "
                                             "TEXT NOT NULL, position INTEGER)"),
                              CXPropertyList())
                    .isOK());
    ASSERT_TRUE(db.executeSQL(QStringLiteral("INSERT INTO ArchiveDownload VALUES ('DavisAgent', ?1, NULL)"),
                              CXPropertyList(), QVariantList{stationTime})
                    .isOK());
  }

  const ArchiveStamp first_{2024, 3, 14, 6, 0};
};

TEST_F(DavisArchiveDownloadTest, PagesAreStoredAndABadPageIsReadAgain) {
  // Twelve records: two full pages and one with two records and three empty slots.
  console().setArchiveRecords(archiveRecords(first_, 12));
  console().corruptCrc(FakeVantageEngine::Message::ArchivePage, FakeVantageEngine::CrcFault::Once);

  ASSERT_TRUE(download());
  // The whole log (zero stamps), the header's ACK, "!" for the bad first page, its second
  // sending accepted, then the other pages; the live record waits for the next poll.
  EXPECT_EQ(console().received(), kIdentification + "DMPAFT\n" + QByteArray(6, '\0') + kAck + "!" + kAck + kAck + kAck);
  EXPECT_EQ(console().pagesSent(), 4);
  EXPECT_EQ(agent_->archivedPages().size(), 4);
  EXPECT_EQ(agent_->numberOfPages(), 3u);
  EXPECT_EQ(agent_->pageCount(), 3u);

  const QStringList statuses = takeStatuses();
  EXPECT_TRUE(statuses.contains("Requesting archived record count from station."));
  EXPECT_TRUE(statuses.contains("Preparing to read 3 archived pages from memory."));
  EXPECT_TRUE(statuses.contains("Bad CRC in page; disregarded."));
  EXPECT_TRUE(statuses.contains("Archived page 1 of 3 processed."));
  EXPECT_TRUE(statuses.contains("Archived page 3 of 3 processed."));
  EXPECT_TRUE(statuses.contains("Archived page processing completed."));
  EXPECT_EQ(agent_->failedTransactions(), 0u);

  QStringList expected;
  for (int i = 0; i < 12; ++i) {
    const qint64 at = epoch(first_) + i * 300;
    expected.append(QStringLiteral("%1=%2").arg(at).arg(-2.0 - i / 10.0));
  }
  EXPECT_EQ(storedRows("outdoorTemperature"), expected);
  EXPECT_EQ(storedRows("relativeBarometricPressure").size(), 12);
  EXPECT_EQ(storedRows("windDirection").size(), 12);
  // The wind of every record is the same: its derived values change with the temperature only.
  EXPECT_EQ(storedRows("windChill").size(), 12);
  // No sensor, no row.
  EXPECT_TRUE(storedRows("extraTemperature1").isEmpty());
  EXPECT_TRUE(storedRows("solarRadiation").isEmpty());
}

TEST_F(DavisArchiveDownloadTest, ARestartStoresOnlyTheRecordsLoggedSince) {
  QList<QByteArray> log = archiveRecords(first_, 12);
  console().setArchiveRecords(log);
  ASSERT_TRUE(download());
  ASSERT_EQ(storedRows("outdoorTemperature").size(), 12);

  // Three more records while the agent was stopped.
  log += archiveRecords(first_, 3, 12);
  console().setArchiveRecords(log);
  console().clearReceived();
  ASSERT_TRUE(download());

  // DMPAFT asks for the records after the newest stored one (06:55).
  const QByteArray after = *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 3, 14, 6, 55});
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + after));
  const QStringList times = timesOf(storedRows("outdoorTemperature"));
  EXPECT_EQ(times.size(), 15);
  EXPECT_EQ(QSet<QString>(times.begin(), times.end()).size(), 15);
  EXPECT_EQ(times.last(), QString::number(epoch(first_) + 14 * 300));
  EXPECT_EQ(storedRows("relativeBarometricPressure").size(), 15);

  // A third start with nothing new stores nothing and reads live data on the same link.
  console().clearReceived();
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->successfulTransactions() >= 1; }));
  EXPECT_TRUE(takeStatuses().contains("No archived pages in memory."));
  EXPECT_TRUE(console().received().endsWith("LPS 3 2\n"));
  const QString now = QString::number(fixedNow().toSecsSinceEpoch());
  ASSERT_TRUE(waitUntilPolling([&] { return timesOf(storedRows("relativeBarometricPressure")).contains(now); }));
  EXPECT_EQ(timesOf(storedRows("relativeBarometricPressure")).count(now), 1);
  EXPECT_EQ(storedRows("relativeBarometricPressure").size(), 15 + 1);
  agent_->stop();

  // Two more records. The live reading stored at 10:00 is newer than any of them, yet the next
  // start asks after the newest archive record (07:10) and gets only the page they are in.
  log += archiveRecords(first_, 2, 15);
  console().setArchiveRecords(log);
  console().clearReceived();
  ASSERT_TRUE(download());
  const QByteArray afterNewestRecord = *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 3, 14, 7, 10});
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + afterNewestRecord));
  EXPECT_EQ(console().lastAnnouncedPages(), 1);
  EXPECT_EQ(agent_->numberOfPages(), 1u);
  const QList<qint64> archived = archivedTimes(storedValues("outdoorTemperature"));
  EXPECT_EQ(archived.size(), 17);
  EXPECT_EQ(QSet<qint64>(archived.begin(), archived.end()).size(), 17);
  EXPECT_EQ(archived.last(), epoch(first_) + 16 * 300);
}

TEST_F(DavisArchiveDownloadTest, ASiteWithTheEarlierStampTableGoesOnFromIt) {
  console().setArchiveRecords(archiveRecords(first_, 12));
  // The newest record's stamps as sites kept them before every driver shared one table.
  const ArchiveStamp stored{2024, 3, 14, 6, 30};
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("CREATE TABLE DavisArchiveDownload "
                                             "(id INTEGER PRIMARY KEY, dateStamp INTEGER NOT NULL, timeStamp INTEGER NOT NULL)"),
                              CXPropertyList())
                  .isOK());
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("INSERT INTO DavisArchiveDownload VALUES (1, ?1, ?2)"), CXPropertyList(),
                              QVariantList{int(stored.dateStamp()), int(stored.timeStamp())})
                  .isOK());
  // Taken over as the site opens.
  ASSERT_TRUE(agent_->archiveStore().openDatabase());
  ASSERT_TRUE(download());
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(stored)));
  EXPECT_EQ(storedRows("outdoorTemperature").size(), 5);

  // From then on the shared table holds the stamp: a restart with nothing new stores nothing.
  console().clearReceived();
  ASSERT_TRUE(download());
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 3, 14, 6, 55})));
  EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")).size(), 5);
}

TEST_F(DavisArchiveDownloadTest, AStoreThatFailsSendsNoClearSaysSoAndIsAskedAgainAtTheNextPoll) {
  console().setArchiveRecords(archiveRecords(first_, 12));
  agent_->setClearArchive(true);
  agent_->setPollInterval(1.0);
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 1"), CXPropertyList()).isOK());
  ASSERT_FALSE(agent_->start());
  // A log not stored is not obtained: the status says why, in orange, until a store goes in,
  // and the log stays on the console.
  ASSERT_TRUE(waitUntilPolling([&] {
    return agent_->status().startsWith(QStringLiteral("Archived records could not be stored")) &&
           !agent_->isUsingConnection();
  }));
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_TRUE(agent_->archiveStore().hasFailed());
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_FALSE(console().received().contains("CLRLOG"));
  const QStringList statuses = takeStatuses();
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const QString& status) {
    return status.startsWith(QStringLiteral("Archived records could not be stored"));
  })) << statuses.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(statuses.contains(QStringLiteral("Archived page processing completed.")));
  EXPECT_EQ(agent_->failedTransactions(), 1u);

  // Writable again: a later poll of the same start stores the whole log, then clears it.
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 0"), CXPropertyList()).isOK());
  console().clearReceived();
  ASSERT_TRUE(
      waitUntilPolling([&] { return agent_->archiveSuccessfullyObtained() && console().settings().logClears == 1; }));
  agent_->stop();
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + QByteArray(6, '\0')));
  EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")), [&] {
    QList<qint64> times;
    for (int i = 0; i < 12; ++i) times.append(epoch(first_) + i * 300);
    return times;
  }());
}

TEST_F(DavisArchiveDownloadTest, ALiveReadingDoesNotDecideWhereTheDownloadStarts) {
  console().setArchiveRecords(archiveRecords(first_, 12));
  // A live reading stored at 06:32:30, and no archive record yet: the whole log is read.
  const qint64 stored = epoch(ArchiveStamp{2024, 3, 14, 6, 32}) + 30;
  ASSERT_TRUE(db_->insertValue(QStringLiteral("outdoorTemperature"), stored, QStringLiteral("51")).isOK());

  ASSERT_TRUE(download());
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + QByteArray(6, '\0')));
  EXPECT_EQ(agent_->numberOfPages(), 3u);
  EXPECT_EQ(storedRows("relativeBarometricPressure").size(), 12);
  EXPECT_EQ(storedRows("outdoorTemperature").size(), 12 + 1);
}

TEST_F(DavisArchiveDownloadTest, ARestartWithTheConsoleClockBehindStoresEveryRecordOnce) {
  // The console's clock is 10 minutes behind the computer's: at 10:00 it has logged up to 09:50.
  const ArchiveStamp firstRecord{2024, 3, 14, 9, 0};
  QList<QByteArray> log = archiveRecords(firstRecord, 11);
  console().setArchiveRecords(log);
  agent_->setPollInterval(1.0);
  ASSERT_FALSE(agent_->start());
  const qint64 tenOClock = fixedNow().toSecsSinceEpoch();
  const auto liveRowAt = [&](qint64 time) {
    return waitUntilPolling([&] {
      return storedValues("outdoorTemperature").contains(qMakePair(time, 78.3)) ||
             storedValues("outdoorTemperature").contains(qMakePair(time, 80.1));
    });
  };
  ASSERT_TRUE(liveRowAt(tenOClock));

  // Running live: at 10:05 the console logs its 09:55 record, and the reading changes.
  Clock::setFixed(fixedNow().addSecs(300));
  console().logRecord(archiveRecords(firstRecord, 1, 11).first());
  FakeVantageReading warmer;
  warmer.outsideTemperatureTenths = 801;
  console().setReading(warmer);
  ASSERT_TRUE(liveRowAt(tenOClock + 300));
  agent_->stop();
  ASSERT_TRUE(waitUntilIdle());

  // Stopped for a quarter of an hour: the console logs 10:00, 10:05 and 10:10.
  for (const QByteArray& record : archiveRecords(firstRecord, 3, 12)) console().logRecord(record);
  Clock::setFixed(fixedNow().addSecs(20 * 60));
  console().clearReceived();
  ASSERT_TRUE(download());

  EXPECT_TRUE(console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 3, 14, 9, 50})));
  QList<qint64> expected;
  for (int i = 0; i < 15; ++i) expected.append(epoch(firstRecord) + i * 300);
  EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")), expected);
}

TEST_F(DavisArchiveDownloadTest, AFullWrappedLogStoresEveryRecord) {
  // 2,563 records: the log has wrapped three slots into its first page, so the whole log is 513
  // pages and its three newest records come in the last.
  const ArchiveStamp start{2024, 1, 5, 0, 0};
  const QList<QByteArray> records = archiveRecords(start, 2563);
  console().setArchiveRecords(records);
  ASSERT_TRUE(download());
  EXPECT_EQ(console().lastAnnouncedPages(), 513);
  EXPECT_EQ(agent_->numberOfPages(), 513u);
  EXPECT_EQ(agent_->pageCount(), 513u);

  QList<qint64> expected;
  for (int i = 3; i < 2563; ++i) expected.append(epoch(start) + qint64(i) * 300);
  const QList<qint64> times = archivedTimes(storedValues("outdoorTemperature"));
  EXPECT_EQ(times.size(), 2560);
  EXPECT_TRUE(times == expected);
  EXPECT_EQ(storedRows("relativeBarometricPressure").size(), 2560);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  // A first download finds nothing already stored: the last page's slots sent first are not
  // offered again, so each record is judged once, and every one is new.
  EXPECT_EQ(agent_->archiveStore().storedRecords(), 2560u);
  EXPECT_EQ(agent_->archiveStore().alreadyStoredRecords(), 0u);
}

TEST_F(DavisArchiveDownloadTest, ClearingTheLogPausesThenReadsTheLiveRecordOnTheSameLink) {
  console().setArchiveRecords(archiveRecords(first_, 3));
  agent_->setClearArchive(true);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->successfulTransactions() >= 1; }));
  EXPECT_EQ(console().settings().logClears, 1);
  EXPECT_EQ(console_->connectionCount(), 1);
  // The console's clock (14:07:09, its archive period 5 minutes) is read first: no record falls
  // due before the clear ends.
  EXPECT_TRUE(console().received().endsWith(kAck + "GETTIME\nCLRLOG\nLPS 3 2\n"));
  const QStringList statuses = takeStatuses();
  const qsizetype clearing = statuses.indexOf("Clearing archived records from memory.");
  const qsizetype cleared = statuses.indexOf("Archived records cleared from memory.");
  ASSERT_GE(clearing, 0);
  EXPECT_GT(cleared, clearing);
  EXPECT_GT(statuses.indexOf("Data received from station."), cleared);
  EXPECT_FALSE(agent_->archiveDownloadMode());
  // The three records, then the live reading.
  EXPECT_TRUE(waitUntilPolling([&] { return storedRows("relativeBarometricPressure").size() == 3 + 1; }));
}

// The clear goes by the setting as it stands once the log is stored, also when the user switched
// it while the pages came.
TEST_F(DavisArchiveDownloadTest, AClearSwitchedWhileTheLogIsReadGoesByTheSwitchAtItsEnd) {
  for (const bool clearAtTheEnd : {false, true}) {
    SCOPED_TRACE(clearAtTheEnd ? "switched on" : "switched off");
    TearDown();
    SetUp();
    console().setArchiveRecords(archiveRecords(first_, 7));
    agent_->setClearArchive(!clearAtTheEnd);
    QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(), [&](const QString& status) {
      if (status.startsWith(QStringLiteral("Archived page 1 of"))) agent_->setClearArchive(clearAtTheEnd);
    });
    ASSERT_TRUE(download());
    EXPECT_EQ(console().settings().logClears, clearAtTheEnd ? 1 : 0);
    EXPECT_EQ(console().archiveRecords().size(), clearAtTheEnd ? 0 : 7);
    EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")).size(), 7);
  }
}

TEST_F(DavisArchiveDownloadTest, RainTotalsContinueFromTheArchivedOnes) {
  struct Record {
    ArchiveStamp stamp;
    int rainClicks;
  };
  // The last record of an earlier download, with the totals it reached (none: not known).
  struct Archived {
    ArchiveStamp stamp;
    std::optional<double> day, month, year;
  };
  struct Live {
    const char* table;
    qint64 time;
    double value;
  };
  struct Expected {
    const char* table;
    QList<QPair<ArchiveStamp, double>> rows;  // after the stored ones
  };
  const ArchiveStamp d12_2340{2024, 3, 12, 23, 40}, d12_2345{2024, 3, 12, 23, 45}, d12_2350{2024, 3, 12, 23, 50},
      d12_2355{2024, 3, 12, 23, 55}, d13_0000{2024, 3, 13, 0, 0}, d13_0005{2024, 3, 13, 0, 5},
      d13_0010{2024, 3, 13, 0, 10};
  const QList<Record> acrossMidnight = {{d12_2345, 2}, {d12_2350, 0}, {d12_2355, 3},
                                        {d13_0000, 1}, {d13_0005, 4}, {d13_0010, 1}};
  const QList<Expected> acrossMidnightFromArchived = {
      {"dayRain", {{d12_2345, 0.32}, {d12_2355, 0.35}, {d13_0000, 0.36}, {d13_0005, 0.04}, {d13_0010, 0.05}}},
      {"monthRain", {{d12_2345, 1.22}, {d12_2355, 1.25}, {d13_0000, 1.26}, {d13_0005, 1.30}, {d13_0010, 1.31}}},
      {"yearRain", {{d12_2345, 5.02}, {d12_2355, 5.05}, {d13_0000, 5.06}, {d13_0005, 5.10}, {d13_0010, 5.11}}}};
  const ArchiveStamp f29_2350{2024, 2, 29, 23, 50}, f29_2355{2024, 2, 29, 23, 55}, m1_0000{2024, 3, 1, 0, 0},
      m1_0005{2024, 3, 1, 0, 5};
  const QList<Record> intoMarch = {{f29_2355, 2}, {m1_0000, 1}, {m1_0005, 3}};
  const struct {
    const char* name;
    QList<Record> records;
    std::optional<Archived> archived;
    QList<Live> live;
    int seasonStartMonth;
    QList<Expected> expected;
  } cases[] = {
      {"mid-day, mid-month and mid-year: the archived totals run on; the midnight record closes the day",
       acrossMidnight,
       Archived{d12_2340, 0.30, 1.20, 5.00},
       {},
       1,
       acrossMidnightFromArchived},
      // The console's clock is ahead: the live totals stored at 23:42:30 already hold the two
      // clicks of the record stamped 23:45.
      {"a live row after the last archived record is not continued from",
       acrossMidnight,
       Archived{d12_2340, 0.30, 1.20, 5.00},
       {{"dayRain", epoch(d12_2340) + 150, 0.32},
        {"monthRain", epoch(d12_2340) + 150, 1.22},
        {"yearRain", epoch(d12_2340) + 150, 5.02}},
       1,
       acrossMidnightFromArchived},
      {"a first record without a rain count: the totals still run on",
       {{d12_2345, 0xFFFF}, {d12_2350, 2}},
       Archived{d12_2340, 0.30, 1.20, 5.00},
       {},
       1,
       {{"dayRain", {{d12_2350, 0.32}}}, {"yearRain", {{d12_2350, 5.02}}}}},
      {"no total known: none stored until the console's starts again",
       acrossMidnight,
       std::nullopt,
       {{"dayRain", epoch(d12_2340), 0.30}, {"monthRain", epoch(d12_2340), 1.20}, {"yearRain", epoch(d12_2340), 5.00}},
       1,
       {{"dayRain", {{d13_0005, 0.04}, {d13_0010, 0.05}}}, {"monthRain", {}}, {"yearRain", {}}}},
      {"rain year from January runs on into March",
       intoMarch,
       Archived{f29_2350, 0.10, 1.00, 5.00},
       {},
       1,
       {{"dayRain", {{f29_2355, 0.12}, {m1_0000, 0.13}, {m1_0005, 0.03}}},
        {"monthRain", {{f29_2355, 1.02}, {m1_0000, 1.03}, {m1_0005, 0.03}}},
        {"yearRain", {{f29_2355, 5.02}, {m1_0000, 5.03}, {m1_0005, 5.06}}}}},
      {"rain season from March: the year starts again after midnight",
       intoMarch,
       Archived{f29_2350, std::nullopt, std::nullopt, 5.00},
       {},
       3,
       {{"yearRain", {{f29_2355, 5.02}, {m1_0000, 5.03}, {m1_0005, 0.03}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    console().setRainSeasonStartMonth(c.seasonStartMonth);
    QList<QByteArray> log;
    for (const Record& r : c.records) {
      FakeArchiveRecord record;
      record.stamp = r.stamp;
      record.rainClicks = r.rainClicks;
      log.append(record.bytes());
    }
    console().setArchiveRecords(log);
    // What an earlier download left: its rows and its last record with the totals reached.
    QList<Live> storedRows = c.live;
    if (c.archived) {
      const qint64 at = epoch(c.archived->stamp);
      const std::pair<const char*, std::optional<double>> totals[] = {
          {"dayRain", c.archived->day}, {"monthRain", c.archived->month}, {"yearRain", c.archived->year}};
      for (const auto& [table, value] : totals)
        if (value) storedRows.append({table, at, *value});
      // Listed as earlier versions listed the records stored, taken over as the site opens.
      writeEarlierRecordList(*db_, {{at, c.archived->day, c.archived->month, c.archived->year}});
      ASSERT_TRUE(agent_->archiveStore().openDatabase());
    }
    for (const Live& row : storedRows)
      ASSERT_TRUE(db_->insertValue(QString::fromLatin1(row.table), row.time, QString::number(row.value)).isOK());
    ASSERT_TRUE(download());
    for (const Expected& e : c.expected) {
      SCOPED_TRACE(e.table);
      QList<QPair<qint64, double>> rows;
      for (const Live& row : storedRows)
        if (QLatin1String(row.table) == QLatin1String(e.table)) rows.append({row.time, row.value});
      for (const auto& [stamp, value] : e.rows) rows.append({epoch(stamp), value});
      std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      expectRows(storedValues(QString::fromLatin1(e.table)), rows);
    }
  }
}

TEST_F(DavisArchiveDownloadTest, RainRateComparesTheFirstRecordWithTheStoredRate) {
  const ArchiveStamp before{2024, 3, 12, 23, 42}, r1{2024, 3, 12, 23, 45}, r2{2024, 3, 12, 23, 50};
  const struct {
    const char* name;
    std::optional<double> storedRate;
    QList<QPair<ArchiveStamp, double>> expected;
  } cases[] = {
      {"a shower stored live ends on the first record", 0.5, {{before, 0.5}, {r1, 0.0}}},
      {"no rain before: nothing stored", 0.0, {{before, 0.0}}},
      {"nothing stored before: nothing stored", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    QList<QByteArray> log;
    for (const ArchiveStamp& stamp : {r1, r2}) {
      FakeArchiveRecord record;
      record.stamp = stamp;
      log.append(record.bytes());
    }
    console().setArchiveRecords(log);
    if (c.storedRate) {
      ASSERT_TRUE(db_->insertValue(QStringLiteral("rainRate"), epoch(before), QString::number(*c.storedRate)).isOK());
    }
    ASSERT_TRUE(download());
    QList<QPair<qint64, double>> expected;
    for (const auto& [stamp, value] : c.expected) expected.append({epoch(stamp), value});
    expectRows(storedValues(QStringLiteral("rainRate")), expected);
  }
}

TEST_F(DavisArchiveDownloadTest, ArchivedUvIndexIsStored) {
  const ArchiveStamp r1{2024, 3, 14, 6, 0}, r2{2024, 3, 14, 6, 5}, r3{2024, 3, 14, 6, 10};
  const std::pair<ArchiveStamp, int> uvTenths[] = {{r1, 35}, {r2, 255}, {r3, 0}};
  QList<QByteArray> log;
  for (const auto& [stamp, uv] : uvTenths) {
    FakeArchiveRecord record;
    record.stamp = stamp;
    record.uvIndexTenths = uv;
    log.append(record.bytes());
  }
  console().setArchiveRecords(log);
  ASSERT_TRUE(download());
  // The dashed record sets nothing, so the next one is a change again.
  expectRows(storedValues(QStringLiteral("uvIndex")), {{epoch(r1), 3.5}, {epoch(r3), 0.0}});
}

TEST_F(DavisArchiveDownloadTest, TheArchiveIntervalIsSentOnlyWhenTheConsolesDiffers) {
  const struct {
    int consoleMinutes;
    int chosenMinutes;
    bool consoleTellsItsInterval;
    bool sent;
  } cases[] = {{5, 5, true, false}, {30, 5, true, true}, {5, 10, true, true}, {30, 5, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.consoleMinutes * 1000 + c.chosenMinutes * 10 + c.consoleTellsItsInterval);
    TearDown();
    SetUp();
    console().setArchivePeriod(c.consoleMinutes);
    console().setArchiveRecords(archiveRecords(first_, 6));
    console().setAnswersEepromReads(c.consoleTellsItsInterval);
    if (!c.consoleTellsItsInterval) timeOutReadsQuicklyDuring(QStringLiteral("Getting station setup."));
    agent_->setSendArchiveInterval(true);
    agent_->setArchiveInterval(c.chosenMinutes);
    agent_->setPollInterval(1.0);
    ASSERT_FALSE(agent_->start());
    ASSERT_TRUE(waitUntilPolling([&] { return agent_->successfulTransactions() >= 2; }));
    ASSERT_TRUE(waitUntilIdle());
    if (!c.consoleTellsItsInterval) {
      // Its setup read timed out at three connections; then the interval is left alone rather
      // than sent blind.
      EXPECT_EQ(agent_->failedTransactions(), quint64(DavisAgent::kConsoleSetupAttempts));
      EXPECT_TRUE(takeStatuses().contains(
          "Archive interval not sent to station: its own interval could not be read, and a new one erases its log."));
    }
    agent_->stop();
    EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")).size(), 6);
    const QList<QByteArray> lines = console().commandLines();
    const QByteArray setper = "SETPER " + QByteArray::number(c.chosenMinutes);
    EXPECT_EQ(lines.count(setper), c.sent ? 1 : 0);
    // The log is read before a new interval erases it, on the same connection.
    if (c.sent) {
      EXPECT_EQ(lines.indexOf(setper), lines.indexOf("DMPAFT") + 1);
    }
    EXPECT_EQ(console().archivePeriod(), c.sent ? c.chosenMinutes : c.consoleMinutes);
    EXPECT_EQ(console().archiveRecords().size(), c.sent ? 0 : 6);
    EXPECT_EQ(agent_->failedTransactions(),
              c.consoleTellsItsInterval ? 0u : quint64(DavisAgent::kConsoleSetupAttempts));
  }
}

TEST_F(DavisArchiveDownloadTest, SendingANewArchiveIntervalStoresTheLogFirst) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running agent" : "stopped agent");
    TearDown();
    SetUp();
    console().setArchivePeriod(30);
    QList<QByteArray> log = archiveRecords(first_, 6);
    console().setArchiveRecords(log);
    if (running) {
      // Downloaded at the start, then two more records while it reads live data.
      agent_->setPollInterval(1.0);
      ASSERT_TRUE(runTransactions(1));
      ASSERT_EQ(archivedTimes(storedValues("outdoorTemperature")).size(), 6);
      for (const QByteArray& record : archiveRecords(first_, 2, 6)) console().logRecord(record);
    }
    agent_->setArchiveInterval(5);
    agent_->sendArchiveIntervalToStation();
    ASSERT_TRUE(waitUntilPolling([&] { return console().archivePeriod() == 5 && !agent_->isUsingConnection(); }));
    const int records = running ? 8 : 6;
    QList<qint64> expected;
    for (int i = 0; i < records; ++i) expected.append(epoch(first_) + i * 300);
    EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")), expected);
    EXPECT_TRUE(console().archiveRecords().isEmpty());
    EXPECT_EQ(agent_->isRunning(), running);
    agent_->stop();
  }
}

TEST_F(DavisArchiveDownloadTest, APageThatNeverPassesEndsTheDownloadWithOneFailure) {
  console().setArchiveRecords(archiveRecords(first_, 7));
  console().corruptCrc(FakeVantageEngine::Message::ArchivePage, FakeVantageEngine::CrcFault::Always);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->failedTransactions() >= 1 && !agent_->isUsingConnection(); }));
  ASSERT_TRUE(waitForPostedWork());
  agent_->stop();
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(console().pagesSent(), 1 + DavisAgent::kMaxPageResends);
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_TRUE(storedRows("outdoorTemperature").isEmpty());
}

TEST_F(DavisArchiveDownloadTest, ASetupAnswerThatFailsIsAskedAgainAndNoRainIsStoredUntilItPasses) {
  // A 0.1 mm collector; the first answer to the setup read has a bad CRC.
  console().setRainCollector(DavisProtocol::RainCollector::TenthMillimeter);
  console().corruptCrc(FakeVantageEngine::Message::EepromData, FakeVantageEngine::CrcFault::Once);
  const ArchiveStamp d13_2355{2024, 3, 13, 23, 55}, d14_0000{2024, 3, 14, 0, 0}, d14_0005{2024, 3, 14, 0, 5};
  QList<QByteArray> log;
  for (const ArchiveStamp& stamp : {d13_2355, d14_0000, d14_0005}) {
    FakeArchiveRecord record;
    record.stamp = stamp;
    record.rainClicks = 10;
    record.highRainRateClicks = 50;
    log.append(record.bytes());
  }
  console().setArchiveRecords(log);
  FakeVantageReading reading;
  reading.dayRainClicks = 100;
  reading.rainRateClicks = 20;
  console().setReading(reading);
  agent_->setPollInterval(1.0);

  // The first connection reads live data without rain and leaves the log; the second reads the
  // setup and the log; the third live data with rain.
  const qint64 now = fixedNow().toSecsSinceEpoch();
  ASSERT_FALSE(agent_->start());
  const auto liveRainStored = [&] {
    const QList<QPair<qint64, double>> rows = storedValues("dayRain");
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == now; });
  };
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->archiveSuccessfullyObtained() && liveRainStored(); }));
  agent_->stop();
  EXPECT_EQ(console().commandLines().count("EEBRD 2B 03"), 2);
  EXPECT_TRUE(takeStatuses().contains("Station setup not readable; asked again at the next connection."));
  EXPECT_EQ(agent_->rainCollector(), DavisProtocol::RainCollector::TenthMillimeter);
  EXPECT_EQ(agent_->failedTransactions(), 0u);

  const double inchesPerTenthMm = 0.1 / 25.4;
  // Every rain row is in 0.1 mm clicks: the archived day total from the first record after
  // midnight, the archived rates, and the live values once the collector is known.
  const QList<QPair<qint64, double>> dayRain = storedValues("dayRain");
  ASSERT_FALSE(dayRain.isEmpty());
  EXPECT_EQ(dayRain.first().first, epoch(d14_0005));
  EXPECT_NEAR(dayRain.first().second, 10 * inchesPerTenthMm, 1e-6);
  for (qsizetype i = 1; i < dayRain.size(); ++i) {
    EXPECT_EQ(dayRain[i].first, now);
    EXPECT_NEAR(dayRain[i].second, 100 * inchesPerTenthMm, 1e-6);
  }
  EXPECT_EQ(dayRain.size(), 2);
  expectRows(storedValues("rainRate"), {{epoch(d13_2355), 50 * inchesPerTenthMm},
                                        {epoch(d14_0000), 50 * inchesPerTenthMm},
                                        {epoch(d14_0005), 50 * inchesPerTenthMm},
                                        {now, 20 * inchesPerTenthMm}});
  // The first connection's live reading was stored, without its rain.
  EXPECT_EQ(storedValues("outdoorTemperature").count(qMakePair(now, 78.3)), 1);
}

TEST_F(DavisArchiveDownloadTest, RecordsLoggedAfterTheConsoleClockWasSetBackAreStored) {
  // The console's clock ran fast: the site holds its records 09:00 to 09:50. Then the clock was
  // set back, and the console logged on from the earlier time.
  const ArchiveStamp firstRecord{2024, 3, 14, 9, 0};
  const QList<QByteArray> before = archiveRecords(firstRecord, 11);
  const auto recordAt = [](int hour, int minute, int temperatureTenths) {
    FakeArchiveRecord record;
    record.stamp = ArchiveStamp{2024, 3, 14, hour, minute};
    record.outsideTemperatureTenths = temperatureTenths;
    record.barometerThousandths = 29000 - temperatureTenths;
    return record.bytes();
  };
  const struct {
    const char* name;
    QList<QByteArray> afterSetBack;
    // The new rows of outdoorTemperature: a record onto a stored one's time goes a second later.
    QList<QPair<qint64, double>> stored;
    ArchiveStamp resumeAfter;  // the stamp the next download asks after
  } cases[] = {
      {"onto times the site has no record of",
       {recordAt(9, 42, -300), recordAt(9, 47, -310)},
       {{epoch({2024, 3, 14, 9, 42}), -30.0}, {epoch({2024, 3, 14, 9, 47}), -31.0}},
       {2024, 3, 14, 9, 47}},
      {"back ten minutes, onto stored times: every one stored beside them, none over them",
       {recordAt(9, 45, -300), recordAt(9, 50, -310), recordAt(9, 55, -320)},
       {{epoch({2024, 3, 14, 9, 45}) + 1, -30.0},
        {epoch({2024, 3, 14, 9, 50}) + 1, -31.0},
        {epoch({2024, 3, 14, 9, 55}), -32.0}},
       {2024, 3, 14, 9, 55}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    console().setArchiveRecords(before);
    ASSERT_TRUE(download());
    const QList<QPair<qint64, double>> held = storedValues("outdoorTemperature");
    ASSERT_EQ(held.size(), 11);

    for (const QByteArray& record : c.afterSetBack) console().logRecord(record);
    console().clearReceived();
    const LogCapture log;
    ASSERT_TRUE(download());
    EXPECT_FALSE(log.contains(QStringLiteral("not stored: the site holds them already")));
    EXPECT_TRUE(
        console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 3, 14, 9, 50})));
    QList<QPair<qint64, double>> expected = held + c.stored;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    expectRows(storedValues("outdoorTemperature"), expected);
    // One row of a property per second, each record's own.
    EXPECT_EQ(storedValues("relativeBarometricPressure").size(), 11 + c.afterSetBack.size());

    // The next download starts after the last record the console sent, not after the latest time.
    console().logRecord(recordAt(10, 0, -400));
    console().clearReceived();
    ASSERT_TRUE(download());
    EXPECT_TRUE(console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(c.resumeAfter)));
    EXPECT_EQ(console().lastAnnouncedPages(), 1);
    expected.append({epoch(ArchiveStamp{2024, 3, 14, 10, 0}), -40.0});
    expectRows(storedValues("outdoorTemperature"), expected);
  }
}

TEST_F(DavisArchiveDownloadTest, AFullLogWithNothingNewThenWithNewRecordsKeepsWhereTheDownloadStarts) {
  // 2,563 five-minute records: the log has wrapped three slots into its first page, so the page
  // of the newest record holds the two oldest after it.
  const ArchiveStamp start{2024, 1, 5, 0, 0};
  console().setArchiveRecords(archiveRecords(start, 2563));
  ASSERT_TRUE(download());
  ASSERT_EQ(archivedTimes(storedValues("outdoorTemperature")).size(), 2560);
  const auto stampOf = [&](int index) {
    const QDateTime at = QDateTime(QDate(2024, 1, 5), QTime(0, 0), Qt::UTC).addSecs(qint64(index) * 300);
    return ArchiveStamp{at.date().year(), at.date().month(), at.date().day(), at.time().hour(), at.time().minute()};
  };
  const struct {
    const char* name;
    int newRecords;
    int pages;  // announced by the console
  } cases[] = {{"nothing new", 0, 0}, {"one new record", 1, 1}, {"nothing new again", 0, 0}, {"three more, into the next page", 3, 2}};
  int newest = 2562;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.newRecords; ++i) console().logRecord(archiveRecords(start, 1, ++newest).first());
    console().clearReceived();
    ASSERT_TRUE(download());
    // Always after the newest record stored: never back to the oldest ones sharing its page.
    EXPECT_TRUE(console().received().contains("DMPAFT\n" +
                                              *DavisProtocol::dmpaftArgument(stampOf(newest - c.newRecords))));
    EXPECT_EQ(console().lastAnnouncedPages(), c.pages);
    const QList<qint64> times = archivedTimes(storedValues("outdoorTemperature"));
    EXPECT_EQ(times.size(), newest - 2);
    EXPECT_EQ(QSet<qint64>(times.begin(), times.end()).size(), times.size());
    EXPECT_EQ(times.last(), epoch(stampOf(newest)));
  }
}

TEST_F(DavisArchiveDownloadTest, TheRepeatedAutumnHourIsPlacedByTheRecordsOrderAcrossARestart) {
  // Summer time ends on 27 October 2024 at 03:00 in Berlin: the console's clock goes from 02:59
  // back to 02:00. Five-minute records from 01:30 summer time to 03:20 winter time.
  const testing_support::ScopedTimeZone berlin("Europe/Berlin");
  const QTimeZone zone("Europe/Berlin");
  const qint64 firstMoment = QDateTime(QDate(2024, 10, 26), QTime(23, 30), Qt::UTC).toSecsSinceEpoch();
  constexpr int kRecords = 35;
  QList<QByteArray> log;
  QList<qint64> moments;
  for (int i = 0; i < kRecords; ++i) {
    const qint64 moment = firstMoment + i * 300;
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(moment, zone);
    FakeArchiveRecord record;
    record.stamp = ArchiveStamp{wall.date().year(), wall.date().month(), wall.date().day(), wall.time().hour(),
                                wall.time().minute()};
    record.outsideTemperatureTenths = -20 - i;
    record.barometerThousandths = 30000 + i;
    log.append(record.bytes());
    moments.append(moment);
  }
  // The first start reads up to 02:35 of the second pass; the second start the rest.
  console().setArchiveRecords(log.mid(0, 26));
  ASSERT_TRUE(download());
  EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")), moments.mid(0, 26));

  console().setArchiveRecords(log);
  console().clearReceived();
  ASSERT_TRUE(download());
  // Asked from the last record before the repeated hour, so both passes come in their order.
  EXPECT_TRUE(
      console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 10, 27, 1, 55})));
  EXPECT_EQ(archivedTimes(storedValues("outdoorTemperature")), moments);
  QList<qint64> pressureTimes;
  for (const auto& [time, value] : storedValues("relativeBarometricPressure")) pressureTimes.append(time);
  EXPECT_EQ(pressureTimes, moments);
}

TEST_F(DavisArchiveDownloadTest, WithTheConsoleClockAnHourAheadALiveReadingNeverGoesBesideARecordOfItsSecond) {
  // At 10:00 on the computer the console, an hour ahead, has logged up to 11:00.
  const ArchiveStamp firstRecord{2024, 3, 14, 10, 5};
  console().setArchiveRecords(archiveRecords(firstRecord, 12));
  agent_->setPollInterval(1.0);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(
      waitUntilPolling([&] { return agent_->archiveSuccessfullyObtained() && agent_->successfulTransactions() >= 1; }));
  // An hour later the computer's clock reaches the newest record's time, and the wind changes.
  const qint64 eleven = epoch(ArchiveStamp{2024, 3, 14, 11, 0});
  Clock::setFixed(QDateTime::fromSecsSinceEpoch(eleven, QTimeZone::utc()));
  FakeVantageReading gusty;
  gusty.windSpeed = 9;
  gusty.windDirection = 300;
  gusty.outsideTemperatureTenths = 700;
  console().setReading(gusty);
  const quint64 done = agent_->successfulTransactions();
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->successfulTransactions() >= done + 2; }));
  agent_->stop();
  for (const char* table : {"windSpeed", "windDirection", "outdoorTemperature"}) {
    SCOPED_TRACE(table);
    QList<double> atEleven;
    for (const auto& [time, value] : storedValues(QString::fromLatin1(table)))
      if (time == eleven) atEleven.append(value);
    // The record's own row, alone.
    ASSERT_EQ(atEleven.size(), 1);
  }
  EXPECT_EQ(storedValues("windSpeed").count(qMakePair(eleven, 3.0)), 1);
}

TEST_F(DavisArchiveDownloadTest, ASiteStoredByTheEarlierTablesOpensAndGoesOnWhereItWas) {
  // The file as earlier versions left it: the console's twelve records stored, each listed in
  // "DavisArchiveRecords" with its rain totals, and the stamp of the last in the shared table of
  // one stamp per agent.
  const QList<QByteArray> log = archiveRecords(first_, 12);
  agent_.reset();
  db_.reset();
  QFile::remove(databasePath());
  {
    DBManager earlier;
    ASSERT_EQ(earlier.openDatabase(databasePath()), 0);
    for (int i = 0; i < 12; ++i) {
      const qint64 at = epoch(first_) + i * 300;
      ASSERT_TRUE(earlier.createDatabaseTable(QStringLiteral("outdoorTemperature")).isOK());
      ASSERT_TRUE(earlier.insertValue(QStringLiteral("outdoorTemperature"), at, QString::number(-2.0 - i / 10.0)).isOK());
    }
    QList<EarlierListedRecord> listed;
    for (int i = 0; i < 12; ++i) listed.append({epoch(first_) + i * 300, 0.10 + i / 100.0, 1.0, 5.0});
    writeEarlierRecordList(earlier, listed);
    writeEarlierSharedStamp(earlier, QStringLiteral("2024-03-14 06:55:00"));
  }
  ASSERT_NO_FATAL_FAILURE(openTheSiteAgain());
  EXPECT_FALSE(db_->tableExists(QStringLiteral("DavisArchiveRecords")));

  // Two records logged since, one with rain: the day total runs on from the listed one.
  QList<QByteArray> more = archiveRecords(first_, 2, 12);
  FakeArchiveRecord rainy;
  rainy.stamp = ArchiveStamp{2024, 3, 14, 7, 5};
  rainy.rainClicks = 3;
  rainy.outsideTemperatureTenths = -50;
  more[1] = rainy.bytes();
  console().setArchiveRecords(log + more);
  ASSERT_TRUE(download());
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 3, 14, 6, 55})));
  const QList<qint64> times = archivedTimes(storedValues("outdoorTemperature"));
  EXPECT_EQ(times.size(), 14);
  EXPECT_EQ(QSet<qint64>(times.begin(), times.end()).size(), 14);
  expectRows(storedValues("dayRain"), {{epoch(rainy.stamp), 0.21 + 0.03}});
}


TEST_F(DavisArchiveDownloadTest, AWrappedLogStoredByTheEarlierTablesGoesOnFromTheNewestRecordTheyKnow) {
  // The console's ring is full and has wrapped two slots into its first page, so the page of its
  // newest record holds the three oldest after it. The earlier version stored records 0 to 2559
  // and listed them all in "DavisArchiveRecords"; its stamp in the shared table was left behind,
  // either before the ring (its wrapped-log fault) or ten records before the newest.
  const ArchiveStamp start{2024, 1, 5, 0, 0};
  const auto stampOf = [&](int index) {
    const QDateTime at = QDateTime(QDate(2024, 1, 5), QTime(0, 0), Qt::UTC).addSecs(qint64(index) * 300);
    return ArchiveStamp{at.date().year(), at.date().month(), at.date().day(), at.time().hour(), at.time().minute()};
  };
  const auto stampText = [&](int index) {
    const ArchiveStamp s = stampOf(index);
    return QDateTime(QDate(s.year, s.month, s.day), QTime(s.hour, s.minute)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  };
  constexpr int kStored = 2560;
  constexpr int kLogged = 2562;
  const struct {
    const char* name;
    int sharedStampIndex;
  } cases[] = {{"a stale stamp, overwritten in the ring", 0}, {"a fresh stamp, in the ring", kStored - 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.reset();
    db_.reset();
    for (const QString& file : {databasePath(), databasePath() + "-wal", databasePath() + "-shm"}) QFile::remove(file);
    {
      DBManager earlier;
      ASSERT_EQ(earlier.openDatabase(databasePath()), 0);
      ASSERT_TRUE(earlier.createDatabaseTable(QStringLiteral("outdoorTemperature")).isOK());
      ASSERT_TRUE(earlier.executeSQL(QStringLiteral("BEGIN"), CXPropertyList()).isOK());
      QList<EarlierListedRecord> listed;
      for (int i = 0; i < kStored; ++i) {
        const qint64 at = epoch(stampOf(i));
        ASSERT_TRUE(earlier.insertValue(QStringLiteral("outdoorTemperature"), at, QString::number(-2.0 - i / 10.0)).isOK());
        listed.append({at, std::nullopt, std::nullopt, std::nullopt});
      }
      writeEarlierRecordList(earlier, listed);
      writeEarlierSharedStamp(earlier, stampText(c.sharedStampIndex));
      ASSERT_TRUE(earlier.executeSQL(QStringLiteral("COMMIT"), CXPropertyList()).isOK());
    }
    ASSERT_NO_FATAL_FAILURE(openTheSiteAgain());
    agent_->setClearArchive(true);
    console().setArchiveRecords(archiveRecords(start, kLogged));
    console().clearReceived();
    const int clearsBefore = console().settings().logClears;
    ASSERT_TRUE(download());

    // After the newest record listed: the page of the two new ones, never the whole ring.
    EXPECT_TRUE(console().received().contains("DMPAFT\n" + *DavisProtocol::dmpaftArgument(stampOf(kStored - 1))));
    EXPECT_EQ(console().lastAnnouncedPages(), 1);
    // Every record once, at its own second: none of the ring's oldest again a second later.
    QList<qint64> expected;
    for (int i = 0; i < kLogged; ++i) expected.append(epoch(stampOf(i)));
    const QList<qint64> times = archivedTimes(storedValues("outdoorTemperature"));
    EXPECT_EQ(times.size(), kLogged);
    EXPECT_TRUE(times == expected);
    // Nothing refused on its stamp alone: the log, all stored, is cleared.
    EXPECT_EQ(console().settings().logClears - clearsBefore, 1);
  }
}

// A console that logs every minute by itself, whose clear takes it 8 s and erases what it logs
// meanwhile; the poll begins a number of seconds into a minute of the computer's clock, and the
// console sends each page in its seconds. Every record the console logged up to the clear is
// stored once, with its own values, before the clear; the clear still comes, once it safely can.
// How many rows of outdoorTemperature hold a record the console logged by itself: at its stamp's
// moment, with its own temperature.
qsizetype timesStored(const QList<QPair<qint64, double>>& rows, const FakeVantageEngine::LoggedRecord& record) {
  const QDateTime face = QDateTime::fromSecsSinceEpoch(record.consoleSeconds, Qt::UTC);
  const qint64 at = epoch(ArchiveStamp{face.date().year(), face.date().month(), face.date().day(),
                                       face.time().hour(), face.time().minute()});
  const double fahrenheit = record.outsideTemperatureTenths / 10.0;
  return std::count_if(rows.begin(), rows.end(), [&](const QPair<qint64, double>& row) {
    return row.first == at && std::abs(row.second - fahrenheit) < 0.01;
  });
}

struct DavisClearCase {
  const char* name;
  int second;           // into the computer's minute, when the poll begins
  double pageSeconds;   // how long the console takes to send a page
  qint64 aheadSeconds;  // the console's clock ahead of the computer's (read by GETTIME)
  bool setTheClock;     // SETTIME on this connection: the clock is the computer's
  int downloads;        // DMPAFT before the clear
};

void PrintTo(const DavisClearCase& c, std::ostream* os) { *os << c.name; }

class DavisClearTimingTest : public DavisArchiveDownloadTest, public ::testing::WithParamInterface<DavisClearCase> {
 protected:
  // Runs until pred() holds, moving the date and the timers' clock together to the next timer
  // only while the agent waits for that clock: between connections (its poll timer), or during
  // one when a timer of its own waits beside the poll timer (the wait for a record due before
  // the clear). The pauses after SETTIME and CLRLOG run on the system's timers and the console
  // answers over its socket: those come in their own time, however slow the machine, and no
  // clock moves meanwhile (the console's log would grow in the middle of a page).
  bool runMovingTheClocksWhileTheAgentWaits(const std::function<bool()>& pred) {
    const auto pollTimers = [&] {
      const QList<ClockTimer*> timers = agent_->findChildren<ClockTimer*>();
      return int(std::count_if(timers.begin(), timers.end(), [](const ClockTimer* t) { return t->isActive(); }));
    };
    const auto waitsForTheClock = [&] {
      return !agent_->isUsingConnection() || TimerClock::waitingTimers() > pollTimers();
    };
    // A deadline, not a speed goal: the whole log, pages and clear, on a loaded machine.
    for (int turn = 0; turn < 400; ++turn) {
      if (!davis_test::waitUntil([&] { return pred() || waitsForTheClock(); })) return pred();
      if (pred()) return true;
      const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer();
      if (!next) return pred();
      Clock::advance(double(next->count()) / 1000.0);
      TimerClock::advanceToNextTimer();
    }
    return pred();
  }
};

TEST_P(DavisClearTimingTest, TheLogIsClearedOnlyWhenNoRecordItLogsGoesWithIt) {
  const DavisClearCase& c = GetParam();
  console().setArchivePeriod(1);
  Clock::advance(c.second);
  console().runClock(c.aheadSeconds, 12);
  console().setPageSeconds(c.pageSeconds);
  console().setClearSeconds(8.0);
  agent_->setClearArchive(true);
  agent_->setSyncTimeToMac(c.setTheClock);
  agent_->setPollInterval(600.0);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(runMovingTheClocksWhileTheAgentWaits([&] {
    return agent_->successfulTransactions() == 1 && !agent_->isUsingConnection();
  })) << agent_->status().toStdString();

  EXPECT_EQ(console().commandLines().count("DMPAFT"), c.downloads);
  EXPECT_EQ(console().commandLines().count("GETTIME"), c.setTheClock ? 0 : 1);
  EXPECT_EQ(console().settings().logClears, 1);
  const QList<FakeVantageEngine::LoggedRecord> erased = console().erased();
  ASSERT_GE(erased.size(), 12);
  const QList<QPair<qint64, double>> rows = storedValues("outdoorTemperature");
  for (const FakeVantageEngine::LoggedRecord& record : erased)
    EXPECT_EQ(timesStored(rows, record), 1)
        << QDateTime::fromSecsSinceEpoch(record.consoleSeconds, Qt::UTC).toString(Qt::ISODate).toStdString();
  // What the console logged after the clear is still in its log.
  EXPECT_EQ(console().archiveRecords().size(), console().logged().size() - erased.size());
}

TEST_F(DavisArchiveDownloadTest, AConsoleClockThatCannotBeReadKeepsTheLog) {
  // GETTIME's answer fails its CRC: no clear can be timed, so the log stays, all of it stored.
  console().setArchivePeriod(1);
  console().runClock(0, 6);
  console().corruptCrc(FakeVantageEngine::Message::ConsoleTime, FakeVantageEngine::CrcFault::Always);
  agent_->setClearArchive(true);
  ASSERT_TRUE(download());
  EXPECT_EQ(console().commandLines().count("GETTIME"), 1);
  EXPECT_EQ(console().settings().logClears, 0);
  EXPECT_EQ(console().archiveRecords().size(), 6);
  const QList<QPair<qint64, double>> rows = storedValues("outdoorTemperature");
  for (const FakeVantageEngine::LoggedRecord& record : console().logged())
    EXPECT_EQ(timesStored(rows, record), 1) << record.consoleSeconds;
}

INSTANTIATE_TEST_SUITE_P(
    LoggingMoments, DavisClearTimingTest,
    ::testing::Values(DavisClearCase{"FarFromALoggingMoment", 10, 0.5, 0, false, 1},
                      DavisClearCase{"ARecordFallsDueDuringTheClear", 54, 0.5, 0, false, 2},
                      DavisClearCase{"ARecordIsLoggedDuringTheDownload", 50, 4.0, 0, false, 2},
                      DavisClearCase{"TheConsolesClockRunsAhead", 15, 0.5, 1840, false, 2},
                      DavisClearCase{"TheConsolesClockRunsBehind", 10, 0.5, -15, false, 2},
                      DavisClearCase{"TheClockSetOnThisConnectionIsTheComputers", 10, 0.5, 1830, true, 1},
                      // Three pages of 25 s: a download longer than the interval always meets a
                      // moment; the one after it asks only for what came meanwhile.
                      DavisClearCase{"ADownloadLongerThanTheInterval", 10, 25.0, 0, false, 2}),
    [](const ::testing::TestParamInfo<DavisClearCase>& info) { return std::string(info.param.name); });

}  // namespace
