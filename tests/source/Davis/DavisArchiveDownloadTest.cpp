// The Davis agent's archive download against the scripted console over 127.0.0.1: pages with a
// refused page sent again, the rows in the site database, no record stored twice after a
// restart, the records before the first index skipped, the empty log, clearing the log and the
// rain totals of the archived twins.

#include <QDateTime>
#include <QSet>

#include "CXProperty.h"
#include "DavisAgentTestSupport.h"

using namespace std::chrono_literals;
using DavisProtocol::ArchiveStamp;
using testing_support::spinFor;
using testing_support::waitUntil;

namespace {

const QByteArray kAck(1, '\x06');
const QByteArray kIdentification("\x1b\nNVER\nVER\nWRD\x12\x4d\n");

// Seconds since 1970 of a console (Chicago) time.
qint64 epoch(const ArchiveStamp& s) {
  return QDateTime(QDate(s.year, s.month, s.day), QTime(s.hour, s.minute)).toSecsSinceEpoch();
}

QStringList timesOf(const QStringList& rows) {
  QStringList times;
  for (const QString& row : rows) times.append(row.section(QLatin1Char('='), 0, 0));
  return times;
}

class DavisArchiveDownloadTest : public DavisAgentFixture {
 protected:
  void SetUp() override {
    DavisAgentFixture::SetUp();
    attachAgentToConsole();
    agent_->setObtainArchive(true);
  }

  // Runs one start until the download has ended and the link is down, then stops the agent.
  bool download() {
    if (agent_->start()) return false;
    const bool done = waitUntil([&] { return agent_->archiveSuccessfullyObtained() && !agent_->isUsingConnection(); },
                                20s);
    agent_->stop();
    return done;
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
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 1; }, 10s));
  EXPECT_TRUE(takeStatuses().contains("No archived pages in memory."));
  EXPECT_TRUE(console().received().endsWith("LPS 3 2\n"));
  const QString now = QString::number(fixedNow().toSecsSinceEpoch());
  ASSERT_TRUE(waitUntil([&] { return timesOf(storedRows("relativeBarometricPressure")).contains(now); }, 5s));
  EXPECT_EQ(timesOf(storedRows("relativeBarometricPressure")).count(now), 1);
  EXPECT_EQ(storedRows("relativeBarometricPressure").size(), 15 + 1);
}

TEST_F(DavisArchiveDownloadTest, RecordsNotNewerThanAStoredReadingAreSkipped) {
  console().setArchiveRecords(archiveRecords(first_, 12));
  // A reading stored at 06:32:30 (say, live data): the log is read from 06:35 on, which starts
  // in the second page at index 2.
  const qint64 stored = epoch(ArchiveStamp{2024, 3, 14, 6, 32}) + 30;
  ASSERT_TRUE(db_->insertValue(QStringLiteral("outdoorTemperature"), stored, QStringLiteral("-1")).isOK());

  ASSERT_TRUE(download());
  const QByteArray after = *DavisProtocol::dmpaftArgument(ArchiveStamp{2024, 3, 14, 6, 32});
  EXPECT_TRUE(console().received().contains("DMPAFT\n" + after));
  EXPECT_EQ(agent_->numberOfPages(), 2u);
  QStringList expected;
  for (int i = 7; i < 12; ++i) expected.append(QString::number(epoch(first_) + i * 300));
  EXPECT_EQ(timesOf(storedRows("relativeBarometricPressure")), expected);
  EXPECT_EQ(storedRows("outdoorTemperature").size(), 6);
}

TEST_F(DavisArchiveDownloadTest, ClearingTheLogPausesThenReadsTheLiveRecordOnTheSameLink) {
  console().setArchiveRecords(archiveRecords(first_, 3));
  agent_->setClearArchive(true);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 1; }, 10s));
  EXPECT_EQ(console().settings().logClears, 1);
  EXPECT_EQ(console_->connectionCount(), 1);
  EXPECT_TRUE(console().received().endsWith(kAck + "CLRLOG\nLPS 3 2\n"));
  const QStringList statuses = takeStatuses();
  const qsizetype clearing = statuses.indexOf("Clearing archived records from memory.");
  const qsizetype cleared = statuses.indexOf("Archived records cleared from memory.");
  ASSERT_GE(clearing, 0);
  EXPECT_GT(cleared, clearing);
  EXPECT_GT(statuses.indexOf("Data received from station."), cleared);
  EXPECT_FALSE(agent_->archiveDownloadMode());
  // The three records, then the live reading.
  EXPECT_TRUE(waitUntil([&] { return storedRows("relativeBarometricPressure").size() == 3 + 1; }, 5s));
}

TEST_F(DavisArchiveDownloadTest, RainTotalsRunThroughTheDayAndRestartOnTheNext) {
  struct Record {
    ArchiveStamp stamp;
    int rainClicks;
    int rainRateClicks;
  };
  const Record records[] = {
      {{2024, 3, 12, 23, 45}, 2, 0}, {{2024, 3, 12, 23, 50}, 0, 6}, {{2024, 3, 12, 23, 55}, 3, 0},
      {{2024, 3, 13, 0, 5}, 4, 0},   {{2024, 3, 13, 0, 10}, 1, 0},
  };
  QList<QByteArray> log;
  for (const Record& r : records) {
    FakeArchiveRecord record;
    record.stamp = r.stamp;
    record.rainClicks = r.rainClicks;
    record.highRainRateClicks = r.rainRateClicks;
    log.append(record.bytes());
  }
  console().setArchiveRecords(log);
  ASSERT_TRUE(download());

  const auto at = [](const ArchiveStamp& s, const char* value) {
    return QStringLiteral("%1=%2").arg(epoch(s)).arg(QLatin1String(value));
  };
  // 0.02, unchanged (no row), 0.05; a new day starts at 0, then adds.
  EXPECT_EQ(storedRows("dayRain"), QStringList({at(records[0].stamp, "0.02"), at(records[2].stamp, "0.05"),
                                                at(records[3].stamp, "0"), at(records[4].stamp, "0.01")}));
  // The month runs on over the day's end.
  EXPECT_EQ(storedRows("monthRain").size(), 4);
  EXPECT_EQ(storedRows("monthRain").last(), at(records[4].stamp, "0.1"));
  // The rate's shower is stored with its end; no rain before or after stores nothing.
  EXPECT_EQ(storedRows("rainRate"), QStringList({at(records[1].stamp, "0.06"), at(records[2].stamp, "0")}));
}

TEST_F(DavisArchiveDownloadTest, APageThatNeverPassesEndsTheDownloadWithOneFailure) {
  console().setArchiveRecords(archiveRecords(first_, 7));
  console().corruptCrc(FakeVantageEngine::Message::ArchivePage, FakeVantageEngine::CrcFault::Always);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 1 && !agent_->isUsingConnection(); }, 10s));
  spinFor(100ms);
  agent_->stop();
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(console().pagesSent(), 1 + DavisAgent::kMaxPageResends);
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_TRUE(storedRows("outdoorTemperature").isEmpty());
}

}  // namespace
