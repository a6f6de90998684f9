// The extrema and database reports on a large site: 20 properties of 1,000,000 rows each. The
// extrema report "For All Time" runs beside plain SQLite queries that find each property's low
// and high over the same range (two per property, as the report asks); the database report beside
// plain queries of each table's count of values and its first and last time. Both reports run on
// the site database's queue as the windows run them, and so do the plain queries. Each case
// reports the growth of the peak resident memory over the run (kB), which stays flat when no rows
// are kept, and the queue thread's processor time (ms) beside the wall-clock time.
//
// The ratios come from the side-by-side cases, which run a report and its plain queries in turn
// (the order changing every round), so that a shared machine's noise falls on both alike: the
// median of each, the ratio of the medians and the worst round's ratio.
//
// The site is made once into the build folder ("bench-data/reports-20x1000000.db") and reused by
// later runs; delete the file to make it again. The small cases (20 x 1000 rows) show in a moment
// that the measures run.
//
// Long sites: 10 properties of a reading a minute over 1, 5 and 20 years up to the start of the
// day the site was made ("bench-data/reports-years-10x<days>.db", made once; 20 years are some 105
// million rows, about 4 GB). The extrema report of All Time runs beside one plain pass per table
// computing MIN, MAX, COUNT and SUM together; rounds alternate. The report's first run after the
// site was made writes the day summaries (first_report_ms); the rounds read them. Each round's
// answers are checked against the plain pass.

#include <csignal>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "LongSiteBench.h"
#include "OperationQueue.h"
#include "QuietAgent.h"
#include "StoredReadingsBenchSite.h"
#include "ui/Reports/DatabaseReportWindowController.h"
#include "ui/Reports/ExtremaReportWindowController.h"
#include "ui/SiteData/DataClusterViewController.h"

#ifndef CIRROLUX_BENCH_DATA_DIR
#define CIRROLUX_BENCH_DATA_DIR "bench-data"
#endif

namespace {


constexpr int kTables = 20;
constexpr int kRows = 1000000;
constexpr qint64 kFirstTime = 1000000000;

QString tableName(int t) { return QStringLiteral("p%1").arg(t); }

// Peak resident memory since the last reset (kB), and the reset (Linux: "5" to clear_refs).
long peakKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return 0;
}
void resetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// Readings a minute apart, value texts as the agents store them (whole and decimal numbers,
// repeated values).
bool makeSiteFile(const QString& path, int rows) {
  return long_site_bench::writeSiteFile(path, kTables, tableName, rows, [](int t, qint64 i) {
    return std::pair{kFirstTime + i * 60, QByteArray::number(20.0 + double((i * 37 + t * 101) % 700) / 10.0)};
  });
}

using stored_readings_bench::SiteAgent;

// A site of kTables tables of `rows` readings each.
struct Site : SiteAgent {
  explicit Site(int rows) : rows(rows) {
    QDir().mkpath(QStringLiteral(CIRROLUX_BENCH_DATA_DIR));
    path = QStringLiteral(CIRROLUX_BENCH_DATA_DIR "/reports-%1x%2.db").arg(kTables).arg(rows);
    if (!QFileInfo::exists(path) && !makeSiteFile(path, rows)) qFatal("the bench site could not be made");
    auto database = std::make_unique<DBManager>();
    if (database->openDatabase(path) != 0) qFatal("the bench site could not be opened");
    attach(std::move(database));
    for (int t = 0; t < kTables; ++t)
      agent->setProperty(CXProperty::temperaturePropertyNamed(tableName(t), tableName(t).toUpper()));
  }
  int rows;
  QString path;
};

// Made on first use, one for each number of rows, gone before the application object.
std::map<int, std::unique_ptr<Site>>& madeSites() {
  static std::map<int, std::unique_ptr<Site>> made;
  return made;
}
Site& site(int rows = kRows) {
  std::unique_ptr<Site>& made = madeSites()[rows];
  if (!made) made = std::make_unique<Site>(rows);
  return *made;
}

// The processor time of the calling thread (ms): on a shared machine it shows the work itself
// where the wall clock also shows the waits for a processor.
double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs `work` on the site database's queue, as the report windows do, and waits for it; answers
// the queue thread's processor time for it.
template <class Work>
double onQueue(Site& s, Work work) {
  double spent = 0;
  s.db->queue().addOperation([&] {
    const double start = threadMilliseconds();
    work();
    spent = threadMilliseconds() - start;
  });
  s.db->queue().waitUntilAllOperationsAreFinished();
  return spent;
}

// Each run is timed whole, with the growth of the peak resident memory over it.
template <class Work>
void measured(benchmark::State& state, Work work) {
  Site& s = site();
  long growth = 0;
  double processor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const long before = stored_readings_bench::residentKilobytes();
    state.ResumeTiming();
    processor += work(s);
    state.PauseTiming();
    growth = std::max(growth, peakKilobytes() - before);
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_kB"] = double(growth);
  state.counters["queue_cpu_ms"] = processor / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// A plain statement on a connection of its own; `step` sees each row.
template <class Step>
void plainQuery(sqlite3* db, const char* sql, const QList<qint64>& parameters, Step step) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  for (int i = 0; i < parameters.size(); ++i) sqlite3_bind_int64(statement, i + 1, parameters[i]);
  while (sqlite3_step(statement) == SQLITE_ROW) step(statement);
  sqlite3_finalize(statement);
}

sqlite3* openPlain(const Site& s) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(s.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  return db;
}

const qint64 kAllTimeFrom = DataClusterViewController::distantPast().toSecsSinceEpoch();
const qint64 kAllTimeTo = DataClusterViewController::distantFuture().toSecsSinceEpoch();

double plainLowAndHigh(Site& s) {
  return onQueue(s, [&] {
    sqlite3* db = openPlain(s);
    double sum = 0;
    for (int t = 0; t < kTables; ++t) {
      for (const char* aggregate : {"MIN", "MAX"}) {
        const QByteArray sql = QByteArray("SELECT time, ") + aggregate + "(value) FROM \"" + tableName(t).toUtf8() +
                               "\" WHERE time >= ?1 AND time < ?2;";
        plainQuery(db, sql.constData(), {kAllTimeFrom, kAllTimeTo},
                   [&](sqlite3_stmt* row) { sum += sqlite3_column_double(row, 1) + double(sqlite3_column_int64(row, 0)); });
      }
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
  });
}

void BM_PlainSQLite_LowAndHigh_20x1M(benchmark::State& state) { measured(state, plainLowAndHigh); }

double extremaReportAllTime(Site& s) {
  const ExtremaUpdateOperation operation(s.agent.get(), DataClusterViewController::distantPast(),
                                         DataClusterViewController::distantFuture());
  std::optional<QString> page;
  const double spent = onQueue(s, [&] { page = operation.page(s.db.get(), nullptr); });
  if (!page || !page->contains(QStringLiteral("<td>P19</td>"))) qFatal("the extrema page lacks a row");
  benchmark::DoNotOptimize(page);
  return spent;
}

void BM_ExtremaReport_AllTime_20x1M(benchmark::State& state) { measured(state, extremaReportAllTime); }

// Runs `queries` (each written with "%1" for the quoted table name) on every table, one plain
// prepared statement each, summing the first column of each answer.
double plainQueriesPerTable(Site& s, std::initializer_list<const char*> queries) {
  return onQueue(s, [&] {
    sqlite3* db = openPlain(s);
    qint64 sum = 0;
    for (int t = 0; t < kTables; ++t) {
      const QString table = QStringLiteral("\"%1\"").arg(tableName(t));
      const auto add = [&](sqlite3_stmt* row) { sum += sqlite3_column_int64(row, 0); };
      for (const char* query : queries) plainQuery(db, QString::fromLatin1(query).arg(table).toUtf8().constData(), {}, add);
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
  });
}

double plainCountAndFirstLast(Site& s) {
  return plainQueriesPerTable(s, {"SELECT COUNT(value) FROM %1;", "SELECT time FROM %1 ORDER BY time ASC LIMIT 1;",
                                  "SELECT time FROM %1 ORDER BY time DESC LIMIT 1;"});
}

void BM_PlainSQLite_CountAndFirstLast_20x1M(benchmark::State& state) { measured(state, plainCountAndFirstLast); }

// For comparison only: a count of rows (not of values) that SQLite answers from the b-tree's
// page headers without reading a row.
void BM_PlainSQLite_CountRowsAndFirstLast_20x1M(benchmark::State& state) {
  measured(state, [](Site& s) {
    return plainQueriesPerTable(s, {"SELECT COUNT(*) FROM %1;", "SELECT MIN(time) FROM %1;", "SELECT MAX(time) FROM %1;"});
  });
}

double databaseReport(Site& s) {
  DatabaseUpdateOperation operation(s.agent.get());
  std::optional<QString> page;
  const double spent = onQueue(s, [&] { page = operation.page(s.db.get(), nullptr); });
  if (!page || operation.totalCount() != quint64(kTables) * quint64(s.rows)) qFatal("the database page miscounts");
  benchmark::DoNotOptimize(page);
  return spent;
}

void BM_DatabaseReport_20x1M(benchmark::State& state) { measured(state, databaseReport); }

// ---------------------------------------------------------------------------------------------
// Long sites

using long_site_bench::kYearsTables;
using long_site_bench::YearsSite;
using long_site_bench::yearsTableName;

struct OnePass {
  double minimum = 0, maximum = 0, sum = 0;
  qint64 count = 0;
};

// One plain pass per table over the report's range, on a connection of its own.
std::vector<OnePass> plainOnePass(const YearsSite& s) {
  std::vector<OnePass> passes(kYearsTables);
  sqlite3* db = nullptr;
  sqlite3_open_v2(s.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (int t = 0; t < kYearsTables; ++t) {
    const QByteArray sql =
        "SELECT MIN(CAST(value AS REAL)), MAX(CAST(value AS REAL)), COUNT(*), SUM(CAST(value AS REAL)) "
        "FROM \"" +
        yearsTableName(t).toUtf8() + "\" WHERE time >= ?1 AND time < ?2;";
    plainQuery(db, sql.constData(), {kAllTimeFrom, kAllTimeTo}, [&](sqlite3_stmt* row) {
      passes[size_t(t)] = {sqlite3_column_double(row, 0), sqlite3_column_double(row, 1), sqlite3_column_double(row, 3),
                           sqlite3_column_int64(row, 2)};
    });
  }
  sqlite3_close(db);
  return passes;
}

// The extrema report of All Time on the site's queue, as its window runs it.
void longExtremaReport(YearsSite& s) {
  const ExtremaUpdateOperation operation(s.agent.get(), DataClusterViewController::distantPast(),
                                         DataClusterViewController::distantFuture());
  std::optional<QString> page;
  s.db->queue().addOperation([&] { page = operation.page(s.db.get(), nullptr); });
  s.db->queue().waitUntilAllOperationsAreFinished();
  if (!page || !page->contains(QStringLiteral("<td>Y9</td>"))) qFatal("the extrema page lacks a row");
  benchmark::DoNotOptimize(page);
}

// The store's answers against the plain pass: extremes and counts exactly, sums to the last bits.
void checkAgainst(YearsSite& s, const std::vector<OnePass>& plain) {
  for (int t = 0; t < kYearsTables; ++t) {
    DBRangeSummary summary;
    s.db->summarizeRange(yearsTableName(t), kAllTimeFrom, kAllTimeTo, summary);
    const OnePass& p = plain[size_t(t)];
    if (summary.rows != p.count || summary.minimum != p.minimum || summary.maximum != p.maximum ||
        std::abs(summary.sum - p.sum) > 1e-9 * std::max(1.0, std::abs(p.sum)))
      qFatal("the day summaries of %s do not answer as the plain pass", qPrintable(yearsTableName(t)));
  }
}

// Made on first use, gone before the application object.
std::map<int, std::unique_ptr<YearsSite>>& longSites() {
  static std::map<int, std::unique_ptr<YearsSite>> made;
  return made;
}

void BM_LongExtremaAllTimeBesidePlainOnePass(benchmark::State& state) {
  const int days = int(state.range(0));
  std::unique_ptr<YearsSite>& made = longSites()[days];
  double firstMs = 0;
  if (!made) {
    made = std::make_unique<YearsSite>(days);
    const auto start = std::chrono::steady_clock::now();
    longExtremaReport(*made);
    firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  YearsSite& s = *made;
  long_site_bench::TurnsBesidePlain turns;
  bool reportFirst = false;
  std::vector<OnePass> plain;
  for (auto _ : state) {
    double roundReport = 0, roundPlain = 0;
    for (const bool isReport : {reportFirst, !reportFirst}) {
      const auto start = std::chrono::steady_clock::now();
      if (isReport)
        longExtremaReport(s);
      else
        plain = plainOnePass(s);
      (isReport ? roundReport : roundPlain) =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.PauseTiming();
    checkAgainst(s, plain);
    state.ResumeTiming();
    turns.add(roundReport, roundPlain);
    reportFirst = !reportFirst;
  }
  state.counters["first_report_ms"] = firstMs;
  turns.report(state, "report");
  // A long site's pages leave the memory before the next one's.
  longSites().erase(days);
}

// A report and its plain queries in turn, each round in the other order: the goal's measure.
void BM_ReportBesidePlainSQLite(benchmark::State& state, double (*report)(Site&), double (*plain)(Site&), int rows) {
  Site& s = site(rows);
  std::vector<double> reportMs;
  std::vector<double> plainMs;
  std::vector<double> roundRatios;
  bool reportFirst = false;
  for (auto _ : state) {
    double roundReport = 0;
    double roundPlain = 0;
    for (const bool isReport : {reportFirst, !reportFirst}) {
      const auto start = std::chrono::steady_clock::now();
      (isReport ? report : plain)(s);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      (isReport ? roundReport : roundPlain) = ms;
    }
    reportMs.push_back(roundReport);
    plainMs.push_back(roundPlain);
    roundRatios.push_back(roundPlain > 0 ? roundReport / roundPlain : 0.0);
    reportFirst = !reportFirst;
  }
  const double plainMedian = medianOf(plainMs);
  state.counters["report_ms"] = medianOf(reportMs);
  state.counters["plain_ms"] = plainMedian;
  state.counters["report_over_plain"] = plainMedian > 0 ? medianOf(reportMs) / plainMedian : 0.0;
  state.counters["worst_round_ratio"] = largestOf(roundRatios);
}

BENCHMARK(BM_PlainSQLite_LowAndHigh_20x1M)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtremaReport_AllTime_20x1M)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSQLite_CountAndFirstLast_20x1M)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSQLite_CountRowsAndFirstLast_20x1M)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatabaseReport_20x1M)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReportBesidePlainSQLite, extremaAllTime_20x1M, &extremaReportAllTime, &plainLowAndHigh, kRows)
    ->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReportBesidePlainSQLite, database_20x1M, &databaseReport, &plainCountAndFirstLast, kRows)
    ->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongExtremaAllTimeBesidePlainOnePass)
    ->ArgName("days")
    ->Arg(3)
    ->Arg(365)
    ->Arg(1826)
    ->Arg(7305)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReportBesidePlainSQLite, extremaAllTime_20x1k, &extremaReportAllTime, &plainLowAndHigh, 1000)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReportBesidePlainSQLite, database_20x1k, &databaseReport, &plainCountAndFirstLast, 1000)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  isolateUserFolders();
  QApplication app(argc, argv);
  if (QVLog* log = QVLog::sharedLog()) log->setLogLevel(QVLog::kError);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  madeSites().clear();
  longSites().clear();
  QApplication::processEvents();
  return 0;
}
