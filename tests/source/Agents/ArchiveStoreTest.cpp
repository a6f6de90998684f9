// The archive road every download driver takes: what is already stored comes from the
// bookkeeping table only, rows and stamp commit together, an archive row replaces a live row of
// its second, and a store that fails says so and keeps the station's memory.

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "Agents/ArchiveStore.h"
#include "CXProperty.h"
#include "Clock.h"

namespace {

StationStamp stamp(int hour, int minute) {
  StationStamp s;
  s.date = QDate(2024, 3, 14);
  s.time = QTime(hour, minute);
  return s;
}

class ArchiveStoreTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    agent_->start();
  }

  // One record: the outdoor temperature at the stamp's time (the station's clock taken as UTC).
  QList<CXProperty*> record(const StationStamp& s, double value) {
    CXProperty* p = agent_->outdoorTemperature();
    p->setValue(value, s.toDateTime(QTimeZone::utc()));
    return {p};
  }

  static qint64 seconds(const StationStamp& s) { return s.toDateTime(QTimeZone::utc()).toSecsSinceEpoch(); }
  QString row(const StationStamp& s, const char* value) const {
    return QStringLiteral("%1=%2").arg(seconds(s)).arg(QLatin1String(value));
  }
};

TEST_F(ArchiveStoreTest, RecordsAfterTheStoredStampAreStoredOnceAndCommitTogetherWithIt) {
  ArchiveStore& store = agent_->archiveStore();
  store.beginDownload();
  EXPECT_FALSE(store.newest());
  EXPECT_EQ(store.store(stamp(10, 0), record(stamp(10, 0), 50.0)), ArchiveStore::Outcome::Stored);
  EXPECT_EQ(store.store(stamp(10, 5), record(stamp(10, 5), 51.0)), ArchiveStore::Outcome::Stored);
  // Not in the file before the commit; the open batch answers its own newest stamp.
  EXPECT_TRUE(storedRows(QStringLiteral("outdoorTemperature")).isEmpty());
  ASSERT_TRUE(store.storedNewest());
  EXPECT_EQ(store.storedNewest()->text(), QStringLiteral("2024-03-14 10:05:00"));
  EXPECT_TRUE(store.finishDownload());
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            (QStringList{row(stamp(10, 0), "50"), row(stamp(10, 5), "51")}));

  // The next start (a new agent object on the same site) goes on after the stored stamp, and a
  // listing that starts again from the beginning stores nothing twice.
  ArchiveStore restarted(*agent_);
  restarted.beginDownload();
  ASSERT_TRUE(restarted.newest());
  EXPECT_EQ(restarted.newest()->text(), QStringLiteral("2024-03-14 10:05:00"));
  EXPECT_EQ(restarted.store(stamp(10, 0), record(stamp(10, 0), 50.0)), ArchiveStore::Outcome::AlreadyStored);
  EXPECT_EQ(restarted.store(stamp(10, 5), record(stamp(10, 5), 51.0)), ArchiveStore::Outcome::AlreadyStored);
  EXPECT_EQ(restarted.store(stamp(10, 10), record(stamp(10, 10), 52.0)), ArchiveStore::Outcome::Stored);
  EXPECT_TRUE(restarted.finishDownload());
  EXPECT_EQ(restarted.alreadyStoredRecords(), 2u);
  EXPECT_EQ(storedRowCount(QStringLiteral("outdoorTemperature")), 3);
}

TEST_F(ArchiveStoreTest, LiveRowsNeverDecideWhatIsStoredAndGiveWayToARecordOfTheirSecond) {
  // Live readings stamped by the computer's clock, later than records the station still holds.
  CXProperty* temperature = agent_->outdoorTemperature();
  temperature->setValue(60.0, stamp(10, 5).toDateTime(QTimeZone::utc()));
  agent_->push();
  temperature->setValue(61.0, stamp(11, 0).toDateTime(QTimeZone::utc()));
  agent_->push();

  ArchiveStore& store = agent_->archiveStore();
  store.beginDownload();
  EXPECT_EQ(store.store(stamp(10, 5), record(stamp(10, 5), 50.0)), ArchiveStore::Outcome::Stored);
  EXPECT_EQ(store.store(stamp(10, 10), record(stamp(10, 10), 51.0)), ArchiveStore::Outcome::Stored);
  EXPECT_TRUE(store.finishDownload());
  // One row per time: the record replaced the live row of 10:05.
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            (QStringList{row(stamp(10, 5), "50"), row(stamp(10, 10), "51"), row(stamp(11, 0), "61")}));
}

TEST_F(ArchiveStoreTest, AStoreThatFailsKeepsNothingSaysSoAndForbidsTheClear) {
  ArchiveStore& store = agent_->archiveStore();
  store.beginDownload();
  EXPECT_EQ(store.store(stamp(9, 0), record(stamp(9, 0), 40.0)), ArchiveStore::Outcome::Stored);
  ASSERT_TRUE(store.finishDownload());

  // The site database can no longer be written (opened read-only).
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 1"), CXPropertyList()).isOK());
  const quint64 failuresBefore = agent_->failedTransactions();
  store.beginDownload();
  EXPECT_EQ(store.store(stamp(10, 0), record(stamp(10, 0), 50.0)), ArchiveStore::Outcome::Failed);
  EXPECT_EQ(store.store(stamp(10, 5), record(stamp(10, 5), 51.0)), ArchiveStore::Outcome::Failed);
  EXPECT_FALSE(store.finishDownload());
  EXPECT_TRUE(store.hasFailed());
  EXPECT_EQ(agent_->failedTransactions(), failuresBefore + 1);
  EXPECT_TRUE(agent_->status().startsWith(QStringLiteral("Archived records could not be stored"))) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_EQ(store.newest()->text(), QStringLiteral("2024-03-14 09:00:00"));

  // Writable again: the next download stores the records the failed one could not.
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 0"), CXPropertyList()).isOK());
  store.beginDownload();
  EXPECT_EQ(store.store(stamp(10, 0), record(stamp(10, 0), 50.0)), ArchiveStore::Outcome::Stored);
  EXPECT_TRUE(store.finishDownload());
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            (QStringList{row(stamp(9, 0), "40"), row(stamp(10, 0), "50")}));
}

TEST_F(ArchiveStoreTest, AStopInTheMiddleCommitsWhatCame) {
  ArchiveStore& store = agent_->archiveStore();
  store.beginDownload();
  EXPECT_EQ(store.store(stamp(10, 0), record(stamp(10, 0), 50.0)), ArchiveStore::Outcome::Stored);
  agent_->stop();
  EXPECT_EQ(storedRowCount(QStringLiteral("outdoorTemperature")), 1);
  EXPECT_EQ(store.storedNewest()->text(), QStringLiteral("2024-03-14 10:00:00"));
}

TEST(StationStampTest, TextSortsAsTheStampsAndReadsBack) {
  StationStamp a;
  a.date = QDate(2024, 12, 31);
  a.time = QTime(23, 59, 59);
  StationStamp b;
  b.date = QDate(2025, 1, 1);
  b.time = QTime(0, 0);
  EXPECT_LT(a, b);
  EXPECT_LT(a.text(), b.text());
  ASSERT_TRUE(StationStamp::fromText(a.text()));
  EXPECT_EQ(*StationStamp::fromText(a.text()), a);
  EXPECT_FALSE(StationStamp::fromText(QStringLiteral("yesterday")));
}

}  // namespace
