// The figures of the graph's and the data custodian's info rows against the plain aggregates over
// the stored rows (a number table's rows by what they hold as a reading: NULLs and texts without a
// number in front counting for nothing), over ranges set in
// local time across both daylight-saving days, with NULLs, texts, repeated times and readings that
// single precision would round; an edit in the custodian; and the figures shown while a slow point
// read still runs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <optional>
#include <string>
#include <vector>

#include "CXProperty.h"
#include "DBManager.h"
#include "OperationQueue.h"
#include "SiteDataTestSupport.h"
#include "StoredReadingSQL.h"
#include "TestSupport.h"
#include "ui/ShellTestSupport.h"
#include "ui/SiteData/DataClusterViewController.h"
#include "ui/SiteData/DataCustodianViewController.h"
#include "ui/SiteData/PlotViewController.h"
#include "ui/SiteData/StoredReadings.h"

namespace {

using shell_test::AlertRecorder;
using site_data_test::DavisSite;
using site_data_test::HeldPointReads;
using site_data_test::local;
using testing_support::ScopedTimeZone;
using testing_support::waitUntil;

const QString kTemperature = QStringLiteral("outdoorTemperature");
const QString kForecast = QStringLiteral("forecast");
constexpr qint64 kStep = 900;

qint64 utc(int year, int month, int day, int hour = 0, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toSecsSinceEpoch();
}

// Readings every quarter of an hour around both changes of 2010 in Europe and North America, each
// value its own; a maximum and a minimum that single precision would round, NULLs, texts (read as
// the number at their front, or 0) and a second reading at a time already taken.
void storeReadings(DavisSite& site) {
  QList<DBTimedValue> temperatures;
  QList<DBTimedValue> forecasts;
  int i = 0;
  for (const auto& [from, to] :
       {std::pair{utc(2010, 3, 12), utc(2010, 4, 1)}, std::pair{utc(2010, 10, 29), utc(2010, 11, 10)}}) {
    for (qint64 t = from; t < to; t += kStep, ++i) {
      temperatures.append({t, QString::number(20.0 + double((i * 7919) % 5000) / 100.0 + 0.001 * (i % 7), 'f', 3)});
      if (i % 5 == 0) forecasts.append({t, QStringLiteral("<b>Rain & \"wind\"</b> %1").arg(i)});
    }
  }
  ASSERT_TRUE(site.db->insertValues(kTemperature, temperatures).isOK());
  ASSERT_TRUE(site.db->insertValues(kForecast, forecasts).isOK());
  const auto sql = [&](const QString& text, const QVariantList& values) {
    ASSERT_TRUE(site.db->executeSQL(text, site.agent->properties(), values).isOK()) << text.toStdString();
  };
  const QString set = QStringLiteral("UPDATE outdoorTemperature SET value = ?2 WHERE time = ?1");
  // 16:00 UTC is noon of the American change in March, 10:00 UTC the European change in October.
  sql(set, {utc(2010, 3, 14, 16), 1234567.891});
  sql(set, {utc(2010, 10, 31, 10), -7654321.127});
  sql(set, {utc(2010, 3, 28, 1, 15), QVariant()});
  sql(set, {utc(2010, 11, 7, 6, 30), QVariant()});
  sql(set, {utc(2010, 3, 28, 5), QStringLiteral("abc")});
  sql(set, {utc(2010, 11, 7, 12), QStringLiteral("12.5xyz")});
  sql(QStringLiteral("INSERT INTO outdoorTemperature (time, value) VALUES (?1, ?2)"), {utc(2010, 3, 14, 7), 99.999});
  sql(QStringLiteral("INSERT INTO forecast (time, value) VALUES (?1, NULL)"), {utc(2010, 3, 28, 2)});
}

// What an info row shows: minimum, maximum, average ("%.2f", "-" without) and points.
using Figures = std::vector<std::string>;

Figures plainFigures(DavisSite& site, const QString& table, double from, double to, bool text) {
  Figures figures;
  // A number table's rows by what they hold as a reading; a text table's texts each count.
  const QString reading = text ? QStringLiteral("value") : testing_support::storedReadingSQL();
  const QString sql =
      QStringLiteral("SELECT MIN(%2), MAX(%2), AVG(%2), COUNT(%2) FROM %1 WHERE time BETWEEN ?1 AND ?2")
          .arg(DBManager::quotedIdentifier(table), reading);
  EXPECT_TRUE(site.db
                  ->executeSQL(sql, QVariantList{qint64(std::nearbyint(from)), qint64(std::nearbyint(to))},
                               [&](const DBRowReader& row) {
                                 for (int c = 0; c < 3; ++c)
                                   figures.push_back(text || row.isNull(c)
                                                         ? std::string("-")
                                                         : QString::asprintf("%.2f", row.doubleValue(c)).toStdString());
                                 figures.push_back(std::to_string(row.integerValue(3)));
                                 return true;
                               })
                  .isOK());
  return figures;
}

Figures custodianFigures(const DataCustodianViewController& custodian, const QString& table) {
  for (const QVariantMap& row : custodian.infoTableArray()) {
    if (row.value(QStringLiteral("tableName")).toString() != table) continue;
    Figures figures;
    for (const char* key : {"minimum", "maximum", "average", "points"})
      figures.push_back(row.value(QString::fromLatin1(key)).toString().toStdString());
    return figures;
  }
  return {};
}

Figures graphFigures(const PlotViewController& graph, const QString& table) {
  for (const QVariantMap& row : graph.infoTableArray()) {
    if (row.value(QStringLiteral("table")).toString() != table) continue;
    Figures figures;
    for (const char* key : {"minimum", "maximum", "average"}) {
      const QVariant value = row.value(QString::fromLatin1(key));
      figures.push_back(
          ReadingStatistics::numberText(value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt)
              .toStdString());
    }
    figures.push_back(std::to_string(row.value(QStringLiteral("points")).toLongLong()));
    return figures;
  }
  return {};
}

struct Range {
  const char* what;
  QDateTime from;
  QDateTime to;
};

// Ranges as a user sets them in the zone's local time: each day of a change (its end, midnight,
// is a reading's time), whole days around them, ends a fraction of a second off a reading, one
// without readings, All Time.
QList<Range> rangesIn(const char* zone) {
  const bool europe = QByteArray(zone) == "Europe/Berlin";
  const QDate spring = europe ? QDate(2010, 3, 28) : QDate(2010, 3, 14);
  const QDate autumn = europe ? QDate(2010, 10, 31) : QDate(2010, 11, 7);
  const auto day = [](const QDate& date) { return local(date.year(), date.month(), date.day()); };
  const qint64 reading = utc(2010, 3, 14, 16);
  return {
      {"the spring change's day", day(spring), day(spring.addDays(1))},
      {"the autumn change's day", day(autumn), day(autumn.addDays(1))},
      {"days around the spring change", local(2010, 3, 13, 5, 7), local(2010, 3, 30, 17, 45)},
      {"days around the autumn change", local(2010, 10, 30, 0, 0), local(2010, 11, 9, 23, 59)},
      {"ends rounded onto readings", QDateTime::fromMSecsSinceEpoch((reading - 3 * 86400) * 1000 + 400),
       QDateTime::fromMSecsSinceEpoch(reading * 1000 - 400)},
      {"ends rounded past readings", QDateTime::fromMSecsSinceEpoch((reading - 3 * 86400) * 1000 + 600),
       QDateTime::fromMSecsSinceEpoch(reading * 1000 - 600)},
      {"a month without readings", local(2010, 6, 1), local(2010, 7, 1)},
      {"All Time", DataClusterViewController::distantPast(), DataClusterViewController::distantFuture()},
  };
}

double seconds(const QDateTime& date) {
  return double(date.toMSecsSinceEpoch()) / 1000.0;
}

class InfoStatisticsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    DataClusterViewController::setSettleIntervalForTesting(10);
    site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
    storeReadings(site);
  }
  void TearDown() override { DataClusterViewController::setSettleIntervalForTesting(1000); }

  ScopedTimeZone zone{GetParam()};
  DavisSite site;
  AlertRecorder alerts;
};

TEST_P(InfoStatisticsTest, EachWindowsInfoRowIsThePlainAggregateOfTheRange) {
  DataCustodianViewController custodian;
  custodian.initWithAgent(site.agent.get());
  custodian.view()->resize(900, 500);
  PlotViewController graph;
  graph.initWithAgent(site.agent.get(), {kTemperature, kForecast}, local(2010, 3, 20), local(2010, 3, 21));
  graph.view()->resize(900, 600);
  ASSERT_TRUE(waitUntil([&] { return graph.plotData().has_value() && !graph.isWorking(); }));
  custodian.addProperties({kTemperature, kForecast});
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking(); }));

  for (const Range& range : rangesIn(GetParam())) {
    SCOPED_TRACE(range.what);
    for (DataClusterViewController* strip :
         {custodian.dataClusterViewController(), graph.dataClusterViewController()}) {
      strip->setFromDateValue(range.from);
      strip->setToDateValue(range.to);
    }
    custodian.refresh();
    graph.acquirePlot();
    ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking() && !graph.isWorking(); }));
    const double from = seconds(range.from);
    const double to = seconds(range.to);
    const Figures temperature = plainFigures(site, kTemperature, from, to, false);
    const Figures forecast = plainFigures(site, kForecast, from, to, true);
    EXPECT_EQ(custodianFigures(custodian, kTemperature), temperature);
    EXPECT_EQ(graphFigures(graph, kTemperature), temperature);
    EXPECT_EQ(custodianFigures(custodian, kForecast), forecast);
    EXPECT_EQ(graphFigures(graph, kForecast), forecast);
  }
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothChanges, InfoStatisticsTest, ::testing::Values("Europe/Berlin", "America/New_York"),
                         [](const auto& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('/'));
                         });

// An edit of the custodian is stored, and the figures of its table are those of the rows stored.
TEST(InfoStatisticsEditTest, AnEditOrADeletionIsStoredThenSummedUpAgain) {
  ScopedTimeZone zone("UTC");
  DavisSite site;
  AlertRecorder alerts;
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
  storeReadings(site);
  DataCustodianViewController custodian;
  custodian.initWithAgent(site.agent.get());
  custodian.view()->resize(900, 500);
  // Whole days, so the figures come from the day summaries.
  const QDateTime from = QDateTime::fromSecsSinceEpoch(utc(2010, 3, 13));
  const QDateTime to = QDateTime::fromSecsSinceEpoch(utc(2010, 3, 20));
  custodian.dataClusterViewController()->setFromDateValue(from);
  custodian.dataClusterViewController()->setToDateValue(to);
  custodian.addProperties({kTemperature});
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking() && !custodian.isReadingStatistics(); }));
  ASSERT_EQ(custodianFigures(custodian, kTemperature),
            plainFigures(site, kTemperature, seconds(from), seconds(to), false));

  const auto edit = [&](int row, const QString& text) {
    custodian.gridModel()->setData(custodian.gridModel()->index(row, 1), text, Qt::EditRole);
    ASSERT_TRUE(waitUntil([&] { return !custodian.isReadingStatistics(); }));
    EXPECT_EQ(custodianFigures(custodian, kTemperature),
              plainFigures(site, kTemperature, seconds(from), seconds(to), false))
        << row << " " << text.toStdString();
  };
  edit(200, QStringLiteral("3000000.126"));  // a new maximum, one single precision would round
  edit(300, QStringLiteral("-41.25"));       // a new minimum
  edit(400, QString());                      // a reading deleted
  EXPECT_EQ(custodianFigures(custodian, kTemperature).at(1), "3000000.13");
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

// The figures of a range asked for earlier, already handed to the main thread when the next range
// is asked for, are not shown: the info row is the newer range's, also after both answers came.
TEST(InfoStatisticsOrderTest, AnOlderAnswerWaitingForTheMainThreadIsNotShown) {
  ScopedTimeZone zone("UTC");
  DavisSite site;
  AlertRecorder alerts;
  storeReadings(site);
  DataCustodianViewController custodian;
  custodian.initWithAgent(site.agent.get());
  custodian.view()->resize(900, 500);
  // The first stretch holds the highest reading, the second the lowest.
  const QDateTime springFrom = QDateTime::fromSecsSinceEpoch(utc(2010, 3, 12));
  const QDateTime springTo = QDateTime::fromSecsSinceEpoch(utc(2010, 4, 1));
  const QDateTime autumnFrom = QDateTime::fromSecsSinceEpoch(utc(2010, 10, 29));
  const QDateTime autumnTo = QDateTime::fromSecsSinceEpoch(utc(2010, 11, 10));
  const Figures spring = plainFigures(site, kTemperature, seconds(springFrom), seconds(springTo), false);
  const Figures autumn = plainFigures(site, kTemperature, seconds(autumnFrom), seconds(autumnTo), false);
  ASSERT_NE(spring, autumn);
  custodian.dataClusterViewController()->setFromDateValue(springFrom);
  custodian.dataClusterViewController()->setToDateValue(springTo);
  custodian.addProperties({kTemperature});
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking() && !custodian.isReadingStatistics(); }));
  ASSERT_EQ(custodianFigures(custodian, kTemperature), spring);

  // The autumn read, finished on the queue and its answers posted, but the main thread busy.
  custodian.dataClusterViewController()->setFromDateValue(autumnFrom);
  custodian.dataClusterViewController()->setToDateValue(autumnTo);
  custodian.refresh();
  site.db->waitForOperationsToFinish();
  // Stopped and asked for spring before the main loop runs again: the autumn answers wait in its
  // queue.
  ASSERT_TRUE(custodian.isWorking());
  custodian.cancel();
  custodian.dataClusterViewController()->setFromDateValue(springFrom);
  custodian.dataClusterViewController()->setToDateValue(springTo);
  custodian.refresh();
  ASSERT_TRUE(custodian.isReadingStatistics());
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking() && !custodian.isReadingStatistics(); }));
  site.db->waitForOperationsToFinish();
  QCoreApplication::processEvents();
  EXPECT_EQ(custodianFigures(custodian, kTemperature), spring);
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

// The figures come before the window's read of its rows or points, however many steps the first
// pass over the range takes: each step goes back to the end of the store's queue, and a read the
// window queued beside it (here held until the figures are shown) would wait in front of it.
TEST(InfoStatisticsEarlyTest, TheFiguresAreShownWhileThePointsAreStillRead) {
  ScopedTimeZone zone("UTC");
  DavisSite site;
  AlertRecorder alerts;
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
  storeReadings(site);
  const QDateTime from = DataClusterViewController::distantPast();
  const QDateTime to = DataClusterViewController::distantFuture();
  const Figures plain = plainFigures(site, kTemperature, seconds(from), seconds(to), false);
  // One step for the whole site, and steps of about a day's rows.
  for (const qint64 rowsPerStep : {DBManager::kRowsPerSummaryStep, qint64(100)}) {
    SCOPED_TRACE(rowsPerStep);
    site.db->setRowsPerSummaryStep(rowsPerStep);
    const auto withoutSummaries = [&site] {
      ASSERT_TRUE(
          site.db->executeSQL(QStringLiteral("DROP TABLE IF EXISTS DaySummaries"), site.agent->properties()).isOK());
    };
    {
      withoutSummaries();
      HeldPointReads held;
      DataCustodianViewController custodian;
      custodian.initWithAgent(site.agent.get());
      custodian.view()->resize(900, 500);
      custodian.dataClusterViewController()->setFromDateValue(from);
      custodian.dataClusterViewController()->setToDateValue(to);
      custodian.addProperties({kTemperature});
      EXPECT_TRUE(waitUntil([&] { return custodianFigures(custodian, kTemperature) == plain; }));
      EXPECT_TRUE(custodian.isWorking());
      held.release();
      ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking(); }));
      EXPECT_EQ(custodianFigures(custodian, kTemperature), plain);
    }
    {
      withoutSummaries();
      HeldPointReads held;
      PlotViewController graph;
      graph.initWithAgent(site.agent.get(), {kTemperature}, from, to);
      graph.view()->resize(900, 600);
      EXPECT_TRUE(waitUntil([&] { return graphFigures(graph, kTemperature) == plain; }));
      EXPECT_TRUE(graph.isWorking());
      EXPECT_FALSE(graph.plotData().has_value());
      held.release();
      ASSERT_TRUE(waitUntil([&] { return graph.plotData().has_value() && !graph.isWorking(); }));
      EXPECT_EQ(graphFigures(graph, kTemperature), plain);
    }
  }
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

// Another window's read, asked for while the figures' first pass waits on the queue, is answered
// after the pass's first step, not after its last: each step goes back to the end of the queue.
TEST(InfoStatisticsEarlyTest, AnotherWindowsReadIsAnsweredBetweenTheStepsOfAFirstPass) {
  ScopedTimeZone zone("UTC");
  DavisSite site;
  AlertRecorder alerts;
  storeReadings(site);
  const QDateTime from = DataClusterViewController::distantPast();
  const QDateTime to = DataClusterViewController::distantFuture();
  const Figures plain = plainFigures(site, kTemperature, seconds(from), seconds(to), false);
  ASSERT_TRUE(
      site.db->executeSQL(QStringLiteral("DROP TABLE IF EXISTS DaySummaries"), site.agent->properties()).isOK());
  site.db->setRowsPerSummaryStep(100);
  DataCustodianViewController custodian;
  custodian.initWithAgent(site.agent.get());
  custodian.view()->resize(900, 500);
  custodian.dataClusterViewController()->setFromDateValue(from);
  custodian.dataClusterViewController()->setToDateValue(to);
  OperationQueue& queue = site.db->queue();
  queue.setSuspended(true);
  custodian.addProperties({kTemperature});
  StoredReadingsRequest other;
  std::optional<bool> figuresShownBeforeTheRead;
  other.fetch(site.agent.get(), double(utc(2010, 3, 20)), double(utc(2010, 3, 21)), {kTemperature}, false,
              [&](const DBOperationResult& result) {
                EXPECT_FALSE(result.isError());
                EXPECT_FALSE(result.isEmpty());
                figuresShownBeforeTheRead = custodianFigures(custodian, kTemperature) == plain;
              });
  queue.setSuspended(false);
  ASSERT_TRUE(waitUntil([&] { return figuresShownBeforeTheRead.has_value() && !custodian.isWorking(); }));
  EXPECT_FALSE(*figuresShownBeforeTheRead);
  EXPECT_EQ(custodianFigures(custodian, kTemperature), plain);
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

}  // namespace
