// The archive road every download driver takes: what is already stored comes from the
// bookkeeping table only, rows and stamp commit together, an archive row replaces a live row of
// its second, and a store that fails says so and keeps the station's memory.

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "Agents/ArchiveRowWriter.h"
#include "Agents/ArchiveStore.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "TestAgent.h"
#include "TestSupport.h"

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

StationStamp stamp(int hour, int minute) {
  StationStamp s;
  s.date = QDate(2024, 3, 14);
  s.time = QTime(hour, minute);
  return s;
}

// A record with bytes of its own: what it was logged with tells it from another of its time.
struct Logged {
  StationStamp stamp;
  double value;
  StationRecord record() const {
    return StationRecord(stamp, QByteArray::number(value, 'f', 1) + " @ " + stamp.text().toLatin1());
  }
};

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
  void openEarlierSite(const StationStamp& stamped, qint64 position, const QList<Logged>& stored);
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
  ArchiveStore restarted(agent_->siteDatabase(), agent_->siteDatabase());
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

// The agent's writer, except for the records of one second, which do not go in (the disk is full
// there); each call is counted with the rows it was handed.
class WriterFullAtOneSecond : public ArchiveRowWriter {
 public:
  WriterFullAtOneSecond(ArchiveRowWriter& agent, qint64 fullAt) : agent_(agent), fullAt_(fullAt) {}
  Written writeArchivedRows(const QList<CXProperty*>& record) override {
    handed.append(record.size());
    if (full && record.first()->time()->toSecsSinceEpoch() == fullAt_) {
      Written refused;
      refused.allIn = false;
      refused.rowFailure = QStringLiteral("database or disk is full");
      return refused;
    }
    return agent_.writeArchivedRows(record);
  }
  bool full = true;
  QList<qsizetype> handed;

 private:
  ArchiveRowWriter& agent_;
  qint64 fullAt_;
};

TEST_F(ArchiveStoreTest, TheWritersAnswerDecidesTheBatchAndItsRowsReplaceOlderRowsAtTheCommit) {
  // A live row at 10:05, which the record of 10:05 replaces once it is stored.
  CXProperty* temperature = agent_->outdoorTemperature();
  temperature->setValue(60.0, stamp(10, 5).toDateTime(QTimeZone::utc()));
  agent_->push();

  WriterFullAtOneSecond writer(agent_->siteDatabase(), seconds(stamp(10, 5)));
  ArchiveStore store(agent_->siteDatabase(), writer);
  store.beginDownload();
  EXPECT_EQ(store.store(Logged{stamp(10, 0), 50.0}.record(), record(stamp(10, 0), 50.0)),
            ArchiveStore::Outcome::Stored);
  EXPECT_EQ(store.store(Logged{stamp(10, 5), 51.0}.record(), record(stamp(10, 5), 51.0)),
            ArchiveStore::Outcome::Failed);
  // The batch goes whole: the record of 10:00, written, is rolled back with the one refused.
  EXPECT_FALSE(store.finishDownload());
  EXPECT_EQ(store.failureText(), QStringLiteral("database or disk is full"));
  EXPECT_TRUE(agent_->status().contains(QStringLiteral("(database or disk is full)"))) << agent_->status().toStdString();
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")), (QStringList{row(stamp(10, 5), "60")}));

  writer.full = false;
  store.beginDownload();
  for (const Logged& r : {Logged{stamp(10, 0), 50.0}, Logged{stamp(10, 5), 51.0}})
    EXPECT_EQ(store.store(r.record(), record(r.stamp, r.value)), ArchiveStore::Outcome::Stored);
  EXPECT_TRUE(store.finishDownload());
  // One row per second: the record's row, reported written, took the live row's place.
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            (QStringList{row(stamp(10, 0), "50"), row(stamp(10, 5), "51")}));
  // Each record's rows were handed once, the refused one too.
  EXPECT_EQ(writer.handed, (QList<qsizetype>{1, 1, 1, 1}));
}

TEST_F(ArchiveStoreTest, AStopInTheMiddleCommitsWhatCame) {
  ArchiveStore& store = agent_->archiveStore();
  store.beginDownload();
  EXPECT_EQ(store.store(stamp(10, 0), record(stamp(10, 0), 50.0)), ArchiveStore::Outcome::Stored);
  agent_->stop();
  EXPECT_EQ(storedRowCount(QStringLiteral("outdoorTemperature")), 1);
  EXPECT_EQ(store.storedNewest()->text(), QStringLiteral("2024-03-14 10:00:00"));
}

StationStamp at(int year, int hour, int minute) {
  StationStamp s;
  s.date = QDate(year, 3, 14);
  s.time = QTime(hour, minute);
  return s;
}

TEST_F(ArchiveStoreTest, WhatTheStationLoggedAfterTheLastRecordStoredIsNewWhateverItsTime) {
  using Outcome = ArchiveStore::Outcome;
  const Logged a{at(2024, 10, 0), 50.0}, b{at(2024, 10, 5), 51.0};
  const struct {
    const char* name;
    bool clearedAfterTheFirst;
    QList<Logged> second;  // the listing of the next download; the first stored a and b
    QList<Outcome> outcomes;
    QList<qint64> secondsMoved;  // of the records stored
    bool mayClear;
  } cases[] = {
      {"the same listing again", false, {a, b}, {Outcome::AlreadyStored, Outcome::AlreadyStored}, {}, true},
      {"the clock set back an hour, memory kept",
       false,
       {a, b, {at(2024, 9, 5), 60.0}, {at(2024, 9, 10), 61.0}},
       {Outcome::AlreadyStored, Outcome::AlreadyStored, Outcome::Stored, Outcome::Stored},
       {0, 0},
       true},
      {"set back onto a stored time: beside it, a second later",
       false,
       {a, b, {at(2024, 10, 0), 62.0}, {at(2024, 10, 5), 63.0}, {at(2024, 10, 10), 64.0}},
       {Outcome::AlreadyStored, Outcome::AlreadyStored, Outcome::Stored, Outcome::Stored, Outcome::Stored},
       {1, 1, 0},
       true},
      {"set back twice onto one stored time: a second and two seconds later",
       false,
       {a, b, {at(2024, 10, 0), 62.0}, {at(2024, 10, 5), 63.0}, {at(2024, 10, 0), 64.0}},
       {Outcome::AlreadyStored, Outcome::AlreadyStored, Outcome::Stored, Outcome::Stored, Outcome::Stored},
       {1, 1, 2},
       true},
      {"two records of one time in the listing: the later beside the earlier, a second on",
       false,
       {a, b, {at(2024, 10, 10), 64.0}, {at(2024, 10, 10), 65.0}, {at(2024, 10, 15), 66.0}},
       {Outcome::AlreadyStored, Outcome::AlreadyStored, Outcome::Stored, Outcome::Stored, Outcome::Stored},
       {0, 1, 0},
       true},
      {"a record listed twice in one listing: stored once",
       false,
       {a, b, {at(2024, 10, 10), 67.0}, {at(2024, 10, 10), 67.0}, {at(2024, 10, 15), 68.0}},
       {Outcome::AlreadyStored, Outcome::AlreadyStored, Outcome::Stored, Outcome::AlreadyStored, Outcome::Stored},
       {0, 0},
       true},
      {"cleared by the program, then set back a year", true, {{at(2023, 10, 0), 70.0}}, {Outcome::Stored}, {0}, true},
      {"a clear that did not take", true, {a, b, {at(2024, 9, 0), 71.0}},
       {Outcome::AlreadyStored, Outcome::AlreadyStored, Outcome::Stored}, {0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    {
      ArchiveStore& store = agent_->archiveStore();
      store.beginDownload();
      for (const Logged& r : {a, b})
        ASSERT_EQ(store.store(r.record(), record(r.stamp, r.value)), Outcome::Stored);
      ASSERT_TRUE(store.finishDownload());
      if (c.clearedAfterTheFirst) store.noteStationCleared();
    }
    // The next start: a store of its own, on the same file.
    ArchiveStore restarted(agent_->siteDatabase(), agent_->siteDatabase());
    restarted.beginDownload();
    QStringList expected{row(a.stamp, "50"), row(b.stamp, "51")};
    qsizetype moved = 0;
    for (qsizetype i = 0; i < c.second.size(); ++i) {
      const Logged& r = c.second.at(i);
      EXPECT_EQ(restarted.store(r.record(), record(r.stamp, r.value)), c.outcomes.at(i)) << i;
      if (c.outcomes.at(i) == Outcome::Stored)
        expected.append(QStringLiteral("%1=%2").arg(seconds(r.stamp) + c.secondsMoved.at(moved++)).arg(r.value));
    }
    EXPECT_EQ(restarted.finishDownload(), c.mayClear);
    std::sort(expected.begin(), expected.end());
    QStringList stored = storedRows(QStringLiteral("outdoorTemperature"));
    std::sort(stored.begin(), stored.end());
    // Every record once, with its own value; no row over another.
    EXPECT_EQ(stored, expected);
  }
}

// The file as an earlier version left it: one stamp per agent (the newest record it stored, at
// `position`), and the rows of the records it stored; then the site opened by this version.
void ArchiveStoreTest::openEarlierSite(const StationStamp& stamped, qint64 position, const QList<Logged>& stored) {
  agent_->stop();
  agent_.reset();
  db_.reset();
  QFile::remove(databasePath());
  {
    DBManager earlier;
    ASSERT_EQ(earlier.openDatabase(databasePath()), 0);
    ASSERT_TRUE(earlier.executeSQL(QStringLiteral("CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime "
                                                  "TEXT NOT NULL, position INTEGER)"),
                                   CXPropertyList())
                    .isOK());
    ASSERT_TRUE(earlier.executeSQL(QStringLiteral("INSERT INTO ArchiveDownload VALUES ('TestAgent', ?1, ?2)"),
                                   CXPropertyList(), QVariantList{stamped.text(), position})
                    .isOK());
    ASSERT_TRUE(earlier.createDatabaseTable(QStringLiteral("outdoorTemperature")).isOK());
    for (const Logged& r : stored)
      ASSERT_TRUE(earlier.insertValue(QStringLiteral("outdoorTemperature"), seconds(r.stamp), QString::number(r.value))
                      .isOK());
  }
  db_ = std::make_unique<DBManager>();
  ASSERT_EQ(db_->openDatabase(databasePath()), 0);
  agent_ = std::make_unique<TestAgent>();
  ASSERT_TRUE(agent_->initWithDB(db_.get()));
  agent_->start();
}

TEST_F(ArchiveStoreTest, ASiteWithTheStampOfAnEarlierVersionGoesOnFromItAndClearsOnceItsRecordsAreKnown) {
  ASSERT_NO_FATAL_FAILURE(openEarlierSite(stamp(10, 5), 7, {{stamp(10, 0), 50.0}, {stamp(10, 5), 51.0}}));

  ArchiveStore& store = agent_->archiveStore();
  ASSERT_TRUE(store.storedNewest());
  EXPECT_EQ(store.storedNewest()->text(), stamp(10, 5).text());
  EXPECT_EQ(store.storedNewest()->position, 7);
  const QList<Logged> listing{{stamp(10, 0), 50.0}, {stamp(10, 5), 51.0}, {stamp(10, 10), 52.0}};
  for (int download = 0; download < 2; ++download) {
    SCOPED_TRACE(download);
    store.beginDownload();
    for (qsizetype i = 0; i < listing.size(); ++i)
      EXPECT_EQ(store.store(listing[i].record(), record(listing[i].stamp, listing[i].value)),
                download == 0 && i == 2 ? ArchiveStore::Outcome::Stored : ArchiveStore::Outcome::AlreadyStored);
    // The earlier version's stamp says those two are stored, without proof: the station keeps its
    // memory until they are listed with their bytes, at the next download.
    EXPECT_EQ(store.finishDownload(), download == 1);
  }
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            (QStringList{row(stamp(10, 0), "50"), row(stamp(10, 5), "51"), row(stamp(10, 10), "52")}));
  EXPECT_EQ(store.storedNewest()->text(), stamp(10, 10).text());
}

TEST_F(ArchiveStoreTest, AfterAnEarlierVersionsStampTheClockSetBackBeforeItLosesNothing) {
  // The earlier version stored 10:00 and 10:05 and kept the stamp 10:05; the station logged on,
  // then its clock was set back before that stamp.
  const Logged first{stamp(10, 0), 50.0}, stamped{stamp(10, 5), 51.0};
  const struct {
    const char* name;
    QList<Logged> after;  // logged after the stamp's record, in the station's order
  } cases[] = {
      {"a record after the stamp, then set back an hour", {{stamp(10, 10), 52.0}, {stamp(9, 15), 53.0}, {stamp(9, 20), 54.0}}},
      {"set back an hour right after the stamp's record", {{stamp(9, 10), 55.0}, {stamp(9, 15), 56.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(openEarlierSite(stamped.stamp, 7, {first, stamped}));
    ArchiveStore& store = agent_->archiveStore();
    QStringList expected{row(first.stamp, "50"), row(stamped.stamp, "51")};
    for (int download = 0; download < 2; ++download) {
      SCOPED_TRACE(download);
      store.beginDownload();
      for (const Logged& r : {first, stamped})
        EXPECT_EQ(store.store(r.record(), record(r.stamp, r.value)), ArchiveStore::Outcome::AlreadyStored);
      // The stamp's record found again: what the station logged after it is new, though older
      // than the stamp, at the first download already.
      for (const Logged& r : c.after)
        EXPECT_EQ(store.store(r.record(), record(r.stamp, r.value)),
                  download == 0 ? ArchiveStore::Outcome::Stored : ArchiveStore::Outcome::AlreadyStored)
            << r.stamp.text().toStdString();
      // The stamp alone proves nothing: the station keeps its memory until the records are known.
      EXPECT_EQ(store.finishDownload(), download == 1);
    }
    for (const Logged& r : c.after) expected.append(QStringLiteral("%1=%2").arg(seconds(r.stamp)).arg(r.value));
    std::sort(expected.begin(), expected.end());
    QStringList stored = storedRows(QStringLiteral("outdoorTemperature"));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
  }
}

TEST_F(ArchiveStoreTest, AfterAnEarlierVersionsStampTheRecordStoredLastFoundAgainOrAClearMakesWhatFollowsNew) {
  // The earlier version stored 10:00 and 10:05, kept the stamp 10:05 and cleared the station: its
  // memory began after them. This version stored the one record logged since, 10:10; then the
  // station's clock was set back before the earlier stamp.
  const Logged kept{stamp(10, 10), 52.0}, setBack{stamp(9, 0), 53.0}, next{stamp(9, 5), 54.0};
  const struct {
    const char* name;
    bool cleared;           // this version cleared the station after storing 10:10
    QList<Logged> listing;  // the next download's
    QList<ArchiveStore::Outcome> outcomes;
  } cases[] = {
      {"the memory kept: 10:10 found again",
       false,
       {kept, setBack, next},
       {ArchiveStore::Outcome::AlreadyStored, ArchiveStore::Outcome::Stored, ArchiveStore::Outcome::Stored}},
      {"cleared and acknowledged",
       true,
       {setBack, next},
       {ArchiveStore::Outcome::Stored, ArchiveStore::Outcome::Stored}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(openEarlierSite(stamp(10, 5), 7, {{stamp(10, 0), 50.0}, {stamp(10, 5), 51.0}}));
    {
      ArchiveStore& store = agent_->archiveStore();
      store.beginDownload();
      ASSERT_EQ(store.store(kept.record(), record(kept.stamp, kept.value)), ArchiveStore::Outcome::Stored);
      ASSERT_TRUE(store.finishDownload());
      if (c.cleared) store.noteStationCleared();
    }
    // The next start, on the same file.
    ArchiveStore restarted(agent_->siteDatabase(), agent_->siteDatabase());
    restarted.beginDownload();
    for (qsizetype i = 0; i < c.listing.size(); ++i)
      EXPECT_EQ(restarted.store(c.listing[i].record(), record(c.listing[i].stamp, c.listing[i].value)), c.outcomes[i])
          << c.listing[i].stamp.text().toStdString();
    // Nothing refused on a stamp: the station may be cleared.
    EXPECT_TRUE(restarted.finishDownload());
    EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
              (QStringList{row(setBack.stamp, "53"), row(next.stamp, "54"), row(stamp(10, 0), "50"),
                           row(stamp(10, 5), "51"), row(kept.stamp, "52")}));
  }
}

// The agent of a site whose driver kept tables of its own in an earlier version: its store takes
// them over as lines known by their stamps and seconds alone when the site is opened.
class EarlierTablesAgent : public ArchiveStoreAgent {
 public:
  EarlierTablesAgent(ArchiveStoreAgent& agent, QList<StoredArchiveRecord> earlier)
      : agent_(agent), earlier_(std::move(earlier)) {}
  DBManager* archiveDatabase() const override { return agent_.archiveDatabase(); }
  QString archiveAgentKey() const override { return agent_.archiveAgentKey(); }
  void logArchiveMessage(int level, const QString& message) const override { agent_.logArchiveMessage(level, message); }
  void noteArchiveStored() override { agent_.noteArchiveStored(); }
  void noteArchiveStoreFailed(const QString& reason) override { agent_.noteArchiveStoreFailed(reason); }
  bool adoptEarlierArchiveTables(ArchiveStore& store) override { return store.adoptEarlierRecords(earlier_); }

 private:
  ArchiveStoreAgent& agent_;
  QList<StoredArchiveRecord> earlier_;
};

// The earlier version stored 09:50 and 09:55 in its own table (stamps and seconds) and cleared
// the station. This version stored what was logged since, 10:00 and 10:05, in a whole download;
// its lines kept the earlier ones (they have seconds). Then the station's clock was set back:
// the record stored last, found again, makes what follows new, though it is older than every
// line an earlier version kept, or falls on one of their stamps.
TEST_F(ArchiveStoreTest, TheRecordStoredLastFoundAgainMakesWhatFollowsNewBesideTheLinesOfEarlierTables) {
  using Outcome = ArchiveStore::Outcome;
  const Logged r0{stamp(10, 0), 50.0}, r1{stamp(10, 5), 51.0};
  const struct {
    const char* name;
    QList<Logged> setBack;  // logged after 10:05
    QList<qint64> secondsMoved;
  } cases[] = {
      {"set back before every earlier line", {{stamp(9, 0), 60.0}, {stamp(9, 5), 61.0}}, {0, 0}},
      {"set back onto an earlier line's stamp", {{stamp(9, 55), 62.0}, {stamp(10, 0), 63.0}}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    QList<StoredArchiveRecord> earlier;
    QStringList expected;
    for (const Logged& r : {Logged{stamp(9, 50), 48.0}, Logged{stamp(9, 55), 49.0}}) {
      StoredArchiveRecord line;
      line.stamp = r.stamp;
      line.second = seconds(r.stamp);
      earlier.append(line);
      agent_->persist(record(r.stamp, r.value));
      expected.append(QStringLiteral("%1=%2").arg(seconds(r.stamp)).arg(r.value));
    }
    EarlierTablesAgent site(agent_->siteDatabase(), earlier);
    {
      ArchiveStore store(site, agent_->siteDatabase());
      ASSERT_TRUE(store.openDatabase());
      store.beginDownload();
      for (const Logged& r : {r0, r1}) ASSERT_EQ(store.store(r.record(), record(r.stamp, r.value)), Outcome::Stored);
      ASSERT_TRUE(store.finishDownload());
      expected << row(r0.stamp, "50") << row(r1.stamp, "51");
    }
    // The next start, on the same file: the station holds 10:00, 10:05 and what it logged since.
    ArchiveStore restarted(site, agent_->siteDatabase());
    restarted.beginDownload();
    for (const Logged& r : {r0, r1})
      EXPECT_EQ(restarted.store(r.record(), record(r.stamp, r.value)), Outcome::AlreadyStored);
    for (qsizetype i = 0; i < c.setBack.size(); ++i) {
      const Logged& r = c.setBack.at(i);
      EXPECT_EQ(restarted.store(r.record(), record(r.stamp, r.value)), Outcome::Stored) << r.stamp.text().toStdString();
      expected.append(QStringLiteral("%1=%2").arg(seconds(r.stamp) + c.secondsMoved.at(i)).arg(r.value));
    }
    EXPECT_TRUE(restarted.finishDownload());
    std::sort(expected.begin(), expected.end());
    QStringList stored = storedRows(QStringLiteral("outdoorTemperature"));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
  }
}

// A clear the program made is kept with the record stored last: what the station logs after it
// is new whatever its time, also where nothing else would say so (a station dated by the
// computer's clock, which was set back; a line of an earlier version's table newer than it).
TEST_F(ArchiveStoreTest, AClearIsRecordedSoWhatIsLoggedAfterItIsNewWhateverItsTime) {
  using Outcome = ArchiveStore::Outcome;
  const struct {
    const char* name;
    bool withBytes;
    QList<StoredArchiveRecord> earlier;  // an earlier version's table
    StationStamp afterTheClear;
  } cases[] = {
      {"dated by the computer, its clock set back", false, {}, stamp(9, 0)},
      {"older than a line of an earlier version's table",
       true,
       {[] {
         StoredArchiveRecord line;
         line.stamp = stamp(9, 30);
         line.second = seconds(stamp(9, 30));
         return line;
       }()},
       stamp(9, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EarlierTablesAgent site(agent_->siteDatabase(), c.earlier);
    const auto made = [&](const StationStamp& at, double value) {
      return c.withBytes ? Logged{at, value}.record() : StationRecord(at);
    };
    {
      ArchiveStore store(site, agent_->siteDatabase());
      ASSERT_TRUE(store.openDatabase());
      store.beginDownload();
      ASSERT_EQ(store.store(made(stamp(10, 0), 50.0), record(stamp(10, 0), 50.0)), Outcome::Stored);
      ASSERT_EQ(store.store(made(stamp(10, 5), 51.0), record(stamp(10, 5), 51.0)), Outcome::Stored);
      ASSERT_TRUE(store.finishDownload());
      store.noteStationCleared();
    }
    // The next start: the station holds only what it logged after the clear.
    ArchiveStore restarted(site, agent_->siteDatabase());
    restarted.beginDownload();
    EXPECT_EQ(restarted.store(made(c.afterTheClear, 52.0), record(c.afterTheClear, 52.0)), Outcome::Stored);
    EXPECT_TRUE(restarted.finishDownload());
    EXPECT_TRUE(storedRows(QStringLiteral("outdoorTemperature")).contains(row(c.afterTheClear, "52")))
        << storedRows(QStringLiteral("outdoorTemperature")).join(' ').toStdString();
  }
}

// The stamp an earlier version kept stands for one record: the first found at it takes it over,
// bytes and all. The station's clock is then set back onto that stamp, and the record logged
// there is another record, not the one the stamp stood for.
TEST_F(ArchiveStoreTest, TheRecordFoundAtAnEarlierVersionsStampTakesItSoARecordSetBackOntoItIsNew) {
  using Outcome = ArchiveStore::Outcome;
  const Logged first{stamp(10, 0), 50.0}, stamped{stamp(10, 5), 51.0}, setBack{stamp(10, 5), 53.0};
  ASSERT_NO_FATAL_FAILURE(openEarlierSite(stamped.stamp, 7, {first, stamped}));
  {
    // Nothing logged since the earlier version's last download.
    ArchiveStore& store = agent_->archiveStore();
    store.beginDownload();
    for (const Logged& r : {first, stamped})
      EXPECT_EQ(store.store(r.record(), record(r.stamp, r.value)), Outcome::AlreadyStored);
    EXPECT_FALSE(store.finishDownload());
  }
  ArchiveStore restarted(agent_->siteDatabase(), agent_->siteDatabase());
  restarted.beginDownload();
  for (const Logged& r : {first, stamped})
    EXPECT_EQ(restarted.store(r.record(), record(r.stamp, r.value)), Outcome::AlreadyStored);
  EXPECT_EQ(restarted.store(setBack.record(), record(setBack.stamp, setBack.value)), Outcome::Stored);
  EXPECT_TRUE(restarted.finishDownload());
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            (QStringList{row(first.stamp, "50"), row(stamped.stamp, "51"),
                         QStringLiteral("%1=53").arg(seconds(setBack.stamp) + 1)}));
}

TEST_F(ArchiveStoreTest, ARecordDatedInTheOtherPassOfTheRepeatedHourIsKnownByItsBytes) {
  // A logger's listing line of 01:30 on the morning summer time ends in New York: the driver
  // dated it in the first pass (UTC-4) at one download and in the second (UTC-5) at the next,
  // where the listing went on from a newer record.
  StationStamp firstPass = stamp(1, 30);
  firstPass.utcOffset = -4 * 3600;
  StationStamp secondPass = firstPass;
  secondPass.utcOffset = -5 * 3600;
  const QByteArray line = "2024-03-14 01:30 50.0";
  ArchiveStore& store = agent_->archiveStore();
  store.beginDownload();
  EXPECT_EQ(store.store(StationRecord(firstPass, line), record(stamp(5, 30), 50.0)), ArchiveStore::Outcome::Stored);
  ASSERT_TRUE(store.finishDownload());
  store.beginDownload();
  EXPECT_EQ(store.store(StationRecord(secondPass, line), record(stamp(6, 30), 50.0)), ArchiveStore::Outcome::AlreadyStored);
  // Another record of that wall clock is another record.
  EXPECT_EQ(store.store(StationRecord(secondPass, "2024-03-14 01:30 51.0"), record(stamp(6, 30), 51.0)),
            ArchiveStore::Outcome::Stored);
  EXPECT_TRUE(store.finishDownload());
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")), (QStringList{row(stamp(5, 30), "50"), row(stamp(6, 30), "51")}));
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

TEST(StationStampTest, AStampInTheHourTheComputersZoneSkipsReadsBack) {
  // A station clock that keeps no summer time stamps 02:30 on the morning New York skips it.
  testing_support::ScopedTimeZone zone("America/New_York");
  for (const char* text : {"2025-03-09 02:00:00", "2025-03-09 02:30:00-05:00", "2025-03-09 02:59:59"}) {
    SCOPED_TRACE(text);
    const std::optional<StationStamp> read = StationStamp::fromText(QString::fromLatin1(text));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), QString::fromLatin1(text));
  }
  for (const char* text : {"2025-03-09T02:30:00", "2025-03-09 02:30", "2025-02-30 02:30:00", "2025-03-09 02:30:00+5"})
    EXPECT_FALSE(StationStamp::fromText(QString::fromLatin1(text))) << text;
}

TEST(StationStampTest, TextIsWhatTheDateFormatterWritesWithTheOffsetAfterIt) {
  // The text is the stored key of a record: the formatter's own, whatever the date.
  const auto formatted = [](const StationStamp& s) {
    QString text = QDateTime(s.date, s.time, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (s.utcOffset) {
      const int minutes = std::abs(*s.utcOffset) / 60;
      text += QStringLiteral("%1%2:%3")
                  .arg(*s.utcOffset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                  .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
  };
  const struct {
    QDate date;
    QTime time;
    std::optional<int> offset;
  } cases[] = {
      {QDate(2024, 3, 14), QTime(10, 5), std::nullopt},
      {QDate(2024, 10, 27), QTime(2, 30, 59), 7200},
      {QDate(2024, 10, 27), QTime(2, 30, 59), 3600},
      {QDate(1999, 12, 31), QTime(23, 59, 59), -5400},
      {QDate(2024, 1, 1), QTime(0, 0), 0},
      {QDate(2024, 6, 1), QTime(12, 0), 45900},
      {QDate(2024, 6, 1), QTime(12, 0), -45 * 60},
      {QDate(2024, 6, 1), QTime(12, 0), 99 * 3600 + 59 * 60},
      {QDate(2024, 6, 1), QTime(12, 0), 100 * 3600},
      {QDate(1, 1, 1), QTime(0, 0, 1), std::nullopt},
      {QDate(999, 7, 4), QTime(7, 7, 7), 3600},
      {QDate(9999, 12, 31), QTime(23, 59, 59), std::nullopt},
      {QDate(10000, 1, 1), QTime(0, 0), std::nullopt},
      {QDate(-44, 3, 15), QTime(12, 0), std::nullopt},
      {QDate(), QTime(10, 0), 3600},
      {QDate(2024, 3, 14), QTime(), std::nullopt},
  };
  for (const auto& c : cases) {
    StationStamp s;
    s.date = c.date;
    s.time = c.time;
    s.utcOffset = c.offset;
    EXPECT_EQ(s.text(), formatted(s)) << formatted(s).toStdString();
  }
}

}  // namespace
