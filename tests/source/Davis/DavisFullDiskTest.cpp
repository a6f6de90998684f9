// The Davis agent with its site on a disk that fills during a download and then has room again:
// the status says what is not stored and why until a later poll of the same start stores the
// log (cleared only then), and live readings that cannot be stored say so alike; what the console
// logged while they could not be stored is asked for once they can.

#include <QObject>
#include <cmath>
#include <utility>

#include "Clock.h"
#include "DavisAgentTestSupport.h"
#include "SmallDisk.h"

using namespace std::chrono_literals;

namespace {

class DavisFullDiskTest : public OnSmallDisk<DavisAgentFixture> {
 protected:
  void SetUp() override {
    OnSmallDisk::SetUp();
    if (IsSkipped()) return;
    attachAgentToConsole();
    // Nothing here waits for the poll timer's real seconds.
    movePollsByHand();
    agent_->setObtainArchive(true);
    console().setArchivePeriod(5);
  }

  // The archive rows of the outside temperature: the records' temperatures are all below zero.
  int archivedRows() const {
    int count = 0;
    for (const auto& row : storedValues(QStringLiteral("outdoorTemperature")))
      if (row.second < 0.0) ++count;
    return count;
  }
  int dumpRequests() { return int(console().commandLines().count("DMPAFT")); }

  bool filled_ = false;
};

TEST_F(DavisFullDiskTest, ADiskFullDuringTheDownloadIsShownUntilALaterPollStoresTheLogAndThenLiveReadings) {
  console().setArchiveRecords(archiveRecords(DavisProtocol::ArchiveStamp{2024, 3, 14, 6, 0}, 12));
  agent_->setClearArchive(true);
  agent_->setPollInterval(1.0);
  // The disk fills once the console has announced its pages.
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(), [this](const QString& status) {
    if (status.contains(QStringLiteral("Preparing to read")) && !std::exchange(filled_, true)) disk_.fill();
  });
  ASSERT_FALSE(agent_->start());
  const QString archiveProblem =
      QStringLiteral("Archived records could not be stored (database or disk is full); the station's memory is kept.");
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->status().startsWith(archiveProblem); }))
      << agent_->status().toStdString();
  // A later poll asks for the log again; meanwhile the status keeps saying what is wrong, and the
  // console keeps its log.
  ASSERT_TRUE(waitUntilPolling([&] { return dumpRequests() >= 2 && !agent_->isUsingConnection(); }));
  EXPECT_TRUE(agent_->status().startsWith(archiveProblem)) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_FALSE(console().received().contains("CLRLOG"));
  EXPECT_EQ(archivedRows(), 0);

  // Room again: a poll stores the whole log, and only then is it cleared.
  disk_.makeRoom();
  ASSERT_TRUE(waitUntilPolling([&] { return console().received().contains("CLRLOG"); }));
  EXPECT_EQ(archivedRows(), 12);
  EXPECT_TRUE(agent_->archiveSuccessfullyObtained());
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->status() == QStringLiteral("Data received from station."); }))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));

  // Full again while live readings come: each poll says they are not being stored.
  disk_.fill();
  FakeVantageReading reading = console().reading();
  reading.outsideTemperatureTenths = 815;
  console().setReading(reading);
  Clock::advance(60.0);
  const QString liveProblem = QStringLiteral("Readings are not being stored (database or disk is full).");
  ASSERT_TRUE(waitUntilPolling([&] {
    return agent_->status() == liveProblem + QStringLiteral(" Data received from station.");
  })) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  // Meanwhile the console logs a record, which only its log holds.
  const QByteArray loggedWhileFull = archiveRecords(DavisProtocol::ArchiveStamp{2024, 3, 14, 6, 0}, 1, 12).first();
  console().logRecord(loggedWhileFull);
  const int requestsAtRoom = dumpRequests();
  disk_.makeRoom();
  Clock::advance(60.0);
  reading.outsideTemperatureTenths = 825;
  console().setReading(reading);
  const auto hasRow = [&](double value) {
    for (const auto& row : storedValues(QStringLiteral("outdoorTemperature")))
      if (std::abs(row.second - value) < 1e-9) return true;
    return false;
  };
  ASSERT_TRUE(waitUntilPolling([&] { return hasRow(82.5); }));
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->status() == QStringLiteral("Data received from station."); }))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  // Live rows go in again: the next poll asks for what the console logged meanwhile, once, and
  // stores it once.
  ASSERT_TRUE(waitUntilPolling([&] { return archivedRows() == 13 && !agent_->isUsingConnection(); }))
      << dumpRequests() << " " << archivedRows();
  EXPECT_EQ(dumpRequests(), requestsAtRoom + 1);
  EXPECT_TRUE(agent_->archiveSuccessfullyObtained());
  EXPECT_EQ(archivedRows(), 13);
}

}  // namespace
