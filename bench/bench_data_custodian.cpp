// The data custodian on large sites: "All Time" over one property of 1,000,000 rows and over four
// properties of 250,000 rows each at different times (fetch, align and first paint), beside plain
// SQLite loops doing the same work by hand (the rows read with one prepared statement per table
// and merged onto one time axis), the sides taking turns in every round; a frame of scrolling at
// a million rows; a unit change redrawn without a fetch. RSS growth per cell is reported as a
// counter.
//
// On long sites (a reading a minute over 3 days, 5 and 20 years; the files bench_reports makes
// and uses too), the time from a fetch of All Time of one property to its info row's figures,
// beside one plain pass of MIN, MAX, AVG and COUNT over its rows, the sides taking turns; the
// figures are checked against the plain pass each round. The first fetch after the site was made
// writes the day summaries (first_ms).

#include <csignal>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <malloc.h>
#include <sys/resource.h>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "LongSiteBench.h"
#include "PlainAlignedRead.h"
#include "StoredReadingsBenchSite.h"
#include "ui/SiteData/DataClusterViewController.h"
#include "ui/SiteData/DataCustodianViewController.h"

namespace {

using namespace stored_readings_bench;

// The two plain reads open the site database as its own connection does (one thread, no mutex).
sqlite3* openPlain(Site& s) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(s.db->databaseName()).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  return db;
}

constexpr qint64 kAllTimeStart = -62135596800LL;
constexpr qint64 kAllTimeEnd = 64060588800LL;

// The plain read of what the custodian shows: every stored moment of the tables over all time as
// one row with each table's value (its latest repeated where it has none), held in single
// precision as the custodian holds it. Answers the rows.
size_t plainAlignedRows(Site& s) {
  sqlite3* db = openPlain(s);
  const PlainAlignedRows<float> aligned = plainAlignedRead<float>(db, s.keys, kAllTimeStart, kAllTimeEnd);
  sqlite3_close(db);
  benchmark::DoNotOptimize(aligned.values.data());
  return aligned.time.size();
}

// The bare read: every row of each table with one prepared statement per table, the time as a
// number and the value as a single-precision number, the tables left apart. Answers the rows read.
size_t bareRead(Site& s) {
  sqlite3* db = openPlain(s);
  size_t read = 0;
  for (const QString& key : s.keys) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = "SELECT time,value FROM \"" + key.toUtf8() + "\" WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC;";
    sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, DataClusterViewController::distantPast().toSecsSinceEpoch());
    sqlite3_bind_int64(statement, 2, DataClusterViewController::distantFuture().toSecsSinceEpoch());
    std::vector<double> times;
    std::vector<float> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      times.push_back(sqlite3_column_double(statement, 0));
      values.push_back(float(sqlite3_column_double(statement, 1)));
    }
    read += times.size();
    benchmark::DoNotOptimize(values.data());
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return read;
}

struct CustodianRead {
  double ms = 0.0;
  qint64 rowsRead = 0;
  int gridRows = 0;
  double bytesPerCell = 0.0;
};

// The custodian opened on the site, "All Time" over its tables until the grid is painted, timed
// from its own idle (what the read before freed handed back to the system first) and without
// its closing. Answers the milliseconds, the rows the custodian read (every table's, as its info
// table counts them) and the grid's rows; `bytesPerCell` is what the process grew by for each
// cell of the grid.
CustodianRead custodianRead(Site& s) {
  CustodianRead read;
  const long idle = idleResidentKilobytes();
  const auto start = std::chrono::steady_clock::now();
  auto custodian = std::make_unique<DataCustodianViewController>();
  custodian->initWithAgent(s.agent.get());
  QWidget* view = custodian->view();
  view->resize(1000, 600);
  view->show();
  custodian->dataClusterViewController()->setDateRangeAllTime();
  custodian->addProperties(s.keys);
  waitUntil([&] { return !custodian->isWorking(); }, 600000);
  view->repaint();
  QApplication::processEvents();
  read.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  read.gridRows = custodian->gridRowCount();
  for (const QVariantMap& info : custodian->infoTableArray()) read.rowsRead += info.value(QStringLiteral("points")).toLongLong();
  const long cells = long(read.gridRows) * (s.keys.size() + 1);
  read.bytesPerCell = double(residentKilobytes() - idle) * 1024.0 / double(std::max(cells, 1L));
  custodian.reset();
  QApplication::processEvents();
  return read;
}

double millisecondsOf(const std::function<void()>& work) {
  malloc_trim(0);
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The minor page faults of the process so far (memory touched for the first time, or again after
// it was handed back).
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The custodian beside the plain reads, taking turns so that the noise of a shared machine falls
// on all alike: each round runs every side in five turns, the custodian and the plain aligned read
// next to each other in every turn, in an order that changes from turn to turn (each side going
// first in turn), and counts each side's median; one pass before them warms up.
// A round's ratio is the median of its turns' ratios, each turn's custodian against the plain
// read run right before or after it: this machine's speed changes from one second to the next
// (all sides at once, the bare read with the same page faults in every pass, run up to 1.6 times
// as long for a while), and the medians of the sides over a whole round would set the custodian's
// slow turns against plain turns that ran before the change.
// Reported: the medians of each side, the custodian's ratio to the plain aligned read (the same
// work: the rows it shows) with its worst round, which the goal bounds, for comparison its ratio
// to the bare read of the tables, and the page faults of a pass of each side (medians).
void custodianBesidePlainRead(benchmark::State& state, int tables, int rows, bool offset) {
  Site& s = site(tables, rows, offset);
  enum Side { kCustodian, kPlainAligned, kBareRead, kSides };
  double mostBytesPerCell = 0.0;
  int gridRows = 0;
  std::vector<double> faults[kSides];
  const auto runSide = [&](Side side) {
    bool allRows = true;
    double ms = 0.0;
    const long faultsBefore = minorFaults();
    if (side == kCustodian) {
      const CustodianRead read = custodianRead(s);
      ms = read.ms;
      // The custodian reads every row of every table.
      allRows = read.rowsRead == qint64(tables) * rows;
      mostBytesPerCell = std::max(mostBytesPerCell, read.bytesPerCell);
      gridRows = read.gridRows;
    } else if (side == kPlainAligned) {
      size_t aligned = 0;
      ms = millisecondsOf([&] { aligned = plainAlignedRows(s); });
      // A moment of its own for every row when the tables' times differ.
      allRows = qint64(aligned) == (offset ? qint64(tables) * rows : qint64(rows));
    } else {
      size_t read = 0;
      ms = millisecondsOf([&] { read = bareRead(s); });
      allRows = qint64(read) == qint64(tables) * rows;
    }
    faults[side].push_back(double(minorFaults() - faultsBefore));
    if (!allRows) state.SkipWithError("a side did not read every row");
    return ms;
  };
  for (int side = 0; side < kSides; ++side) runSide(Side(side));
  for (std::vector<double>& list : faults) list.clear();

  std::vector<double> ms[kSides];
  std::vector<double> roundRatios;
  std::vector<double> roundBareRatios;
  // The orders of a turn that keep the custodian and the plain read next to each other.
  constexpr Side kOrders[][kSides] = {{kCustodian, kPlainAligned, kBareRead},
                                      {kPlainAligned, kCustodian, kBareRead},
                                      {kBareRead, kCustodian, kPlainAligned},
                                      {kBareRead, kPlainAligned, kCustodian}};
  constexpr int kTurns = 5;
  int turn = 0;
  for (auto _ : state) {
    // Every side once in each turn; a round counts each side's median, which one pass that the
    // machine slowed by itself cannot move, and the median of its turns' ratios.
    std::vector<double> turnsMs[kSides];
    std::vector<double> turnRatios;
    std::vector<double> turnBareRatios;
    for (int t = 0; t < kTurns; ++t, ++turn) {
      double turnMs[kSides] = {};
      for (const Side side : kOrders[turn % std::size(kOrders)]) {
        turnMs[side] = runSide(side);
        turnsMs[side].push_back(turnMs[side]);
      }
      turnRatios.push_back(turnMs[kCustodian] / std::max(turnMs[kPlainAligned], 1e-9));
      turnBareRatios.push_back(turnMs[kCustodian] / std::max(turnMs[kBareRead], 1e-9));
    }
    for (int side = 0; side < kSides; ++side) ms[side].push_back(medianOf(turnsMs[side]));
    roundRatios.push_back(medianOf(turnRatios));
    roundBareRatios.push_back(medianOf(turnBareRatios));
  }
  if (roundRatios.empty()) return;
  const double custodianMs = medianOf(ms[kCustodian]);
  state.counters["custodian_ms"] = custodianMs;
  state.counters["plain_ms"] = medianOf(ms[kPlainAligned]);
  state.counters["bare_read_ms"] = medianOf(ms[kBareRead]);
  state.counters["custodian_over_plain"] = custodianMs / std::max(medianOf(ms[kPlainAligned]), 1e-9);
  state.counters["worst_round_ratio"] = largestOf(roundRatios);
  state.counters["custodian_over_bare_read"] = custodianMs / std::max(medianOf(ms[kBareRead]), 1e-9);
  state.counters["worst_round_over_bare_read"] = largestOf(roundBareRatios);
  state.counters["custodian_faults"] = medianOf(faults[kCustodian]);
  state.counters["plain_faults"] = medianOf(faults[kPlainAligned]);
  state.counters["bare_read_faults"] = medianOf(faults[kBareRead]);
  state.counters["bytes_per_cell"] = mostBytesPerCell;
  state.counters["rows"] = gridRows;
}

void BM_CustodianBesidePlainSQLite_AllTime_1M(benchmark::State& state) { custodianBesidePlainRead(state, 1, 1000000, false); }
// A small site that shows in a moment that the measure runs.
void BM_CustodianBesidePlainSQLite_AllTime_4x1k(benchmark::State& state) { custodianBesidePlainRead(state, 4, 1000, true); }
void BM_CustodianBesidePlainSQLite_AllTime_4x250k(benchmark::State& state) {
  custodianBesidePlainRead(state, 4, 250000, true);
}

// The memory the process keeps after reads: 20 custodian reads of a million rows in a row, each
// custodian closed before the next; the resident size after each against the one before the
// first, as it is (the memory the allocator still holds) and once malloc_trim has handed back what
// it can. Reported after the last read and the largest after any.
void BM_Custodian_ResidentAfterReads_1M(benchmark::State& state) {
  Site& s = site(1, 1000000, false);
  QApplication::processEvents();
  const long start = residentKilobytes();
  const long startTrimmed = idleResidentKilobytes();
  std::vector<double> kept, keptTrimmed;
  for (auto _ : state) {
    const CustodianRead read = custodianRead(s);
    if (read.rowsRead != 1000000) {
      state.SkipWithError("the custodian did not read every row");
      break;
    }
    kept.push_back(double(residentKilobytes() - start) / 1024.0);
    keptTrimmed.push_back(double(idleResidentKilobytes() - startTrimmed) / 1024.0);
  }
  state.counters["kept_MB"] = kept.empty() ? 0.0 : kept.back();
  state.counters["kept_trimmed_MB"] = keptTrimmed.empty() ? 0.0 : keptTrimmed.back();
  state.counters["most_kept_MB"] = largestOf(kept);
  state.counters["most_kept_trimmed_MB"] = largestOf(keptTrimmed);
}

// One scrolled frame of the grid at a million rows, and a unit change redrawn without a fetch.
void BM_Custodian_ScrollAndUnitChange_1M(benchmark::State& state) {
  Site& s = site(1, 1000000, false);
  DataCustodianViewController custodian;
  custodian.initWithAgent(s.agent.get());
  QWidget* view = custodian.view();
  view->resize(1000, 600);
  view->show();
  custodian.dataClusterViewController()->setDateRangeAllTime();
  custodian.addProperties(s.keys);
  waitUntil([&] { return !custodian.isWorking(); }, 600000);
  QScrollBar* bar = custodian.tableView()->verticalScrollBar();
  int step = 0;
  QElapsedTimer unitTimer;
  double unitChange = 0;
  for (auto _ : state) {
    bar->setValue((step++ * 7919) % std::max(1, bar->maximum()));
    custodian.tableView()->viewport()->repaint();
  }
  unitTimer.start();
  s.agent->propertyForKey(s.keys.first())->setUnit(QStringLiteral("Celsius"));
  custodian.tableView()->viewport()->repaint();
  unitChange = double(unitTimer.nsecsElapsed()) / 1e6;
  s.agent->propertyForKey(s.keys.first())->setUnit(QStringLiteral("Fahrenheit"));
  state.counters["unit_change_ms"] = unitChange;
}

// ---------------------------------------------------------------------------------------------
// Long sites

// The info row's figures as shown, and the plain pass's in the same texts.
QStringList figuresShown(const DataCustodianViewController& custodian) {
  QStringList figures;
  if (custodian.infoTableArray().isEmpty()) return figures;
  const QVariantMap& row = custodian.infoTableArray().first();
  for (const char* key : {"minimum", "maximum", "average", "points"})
    figures << row.value(QString::fromLatin1(key)).toString();
  return figures;
}

QStringList plainFigures(const long_site_bench::YearsSite& s, const QString& table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(s.path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const QByteArray sql =
      "SELECT MIN(CAST(value AS REAL)), MAX(CAST(value AS REAL)), AVG(CAST(value AS REAL)), "
      "COUNT(CAST(value AS REAL)) FROM \"" +
      table.toUtf8() + "\" WHERE time BETWEEN ?1 AND ?2;";
  sqlite3_stmt* statement = nullptr;
  QStringList figures;
  if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, DataClusterViewController::distantPast().toSecsSinceEpoch());
    sqlite3_bind_int64(statement, 2, DataClusterViewController::distantFuture().toSecsSinceEpoch());
    if (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) figures << QString::asprintf("%.2f", sqlite3_column_double(statement, c));
      figures << QString::number(sqlite3_column_int64(statement, 3));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return figures;
}

// Another program's change of one reading (to its own value) while the site is open, as a user's
// script makes it: the next figures are summed up anew.
void changeOneReadingOutside(const long_site_bench::YearsSite& s, const QString& table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(s.path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 60000);
  const QByteArray sql = "UPDATE \"" + table.toUtf8() +
                         "\" SET value = value WHERE rowid = (SELECT min(rowid) FROM \"" + table.toUtf8() + "\")";
  if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
    qFatal("the outside change failed: %s", sqlite3_errmsg(db));
  sqlite3_close(db);
}

// The info row of All Time beside one plain pass, in turns: with the day summaries as the
// custodian left them, or (`afterOutsideChange`) each round right after another program's change.
void statisticsAllTimeBesidePlainPass(benchmark::State& state, bool afterOutsideChange) {
  const int days = int(state.range(0));
  long_site_bench::YearsSite s(days);
  const QString table = long_site_bench::yearsTableName(0);
  s.agent->propertyForKey(table)->setUnit(QStringLiteral("Fahrenheit"));
  DataCustodianViewController custodian;
  custodian.initWithAgent(s.agent.get());
  custodian.view()->resize(1000, 600);
  custodian.dataClusterViewController()->setDateRangeAllTime();
  // The rows' read that each fetch starts too is stopped once the figures are shown: the rounds
  // measure the figures alone.
  const auto figuresOfAFetch = [&](bool first) {
    const auto start = std::chrono::steady_clock::now();
    if (first)
      custodian.addProperties({table});
    else
      custodian.refresh();
    const bool shown = waitUntil([&] { return !custodian.isReadingStatistics(); }, 600000);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    custodian.cancel();
    s.db->waitForOperationsToFinish();
    QApplication::processEvents();
    return shown ? ms : -1.0;
  };
  const double firstMs = figuresOfAFetch(true);
  long_site_bench::TurnsBesidePlain turns;
  QStringList plain;
  bool custodianFirst = false;
  for (auto _ : state) {
    double roundShown = 0, roundPlain = 0;
    for (const bool isCustodian : {custodianFirst, !custodianFirst}) {
      if (isCustodian && afterOutsideChange) changeOneReadingOutside(s, table);
      const auto start = std::chrono::steady_clock::now();
      if (isCustodian)
        roundShown = figuresOfAFetch(false);
      else
        plain = plainFigures(s, table);
      if (!isCustodian)
        roundPlain = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    if (roundShown < 0 || figuresShown(custodian) != plain) {
      state.SkipWithError(qPrintable(QStringLiteral("the figures %1 are not the plain pass's %2")
                                         .arg(figuresShown(custodian).join(u' '), plain.join(u' '))));
      break;
    }
    turns.add(roundShown, roundPlain);
    custodianFirst = !custodianFirst;
  }
  state.counters["first_ms"] = firstMs;
  turns.report(state, "figures");
}

void BM_CustodianStatisticsAllTimeBesidePlainPass(benchmark::State& state) {
  statisticsAllTimeBesidePlainPass(state, false);
}

void BM_CustodianStatisticsAllTimeAfterAnOutsideChangeBesidePlainPass(benchmark::State& state) {
  statisticsAllTimeBesidePlainPass(state, true);
}

BENCHMARK(BM_CustodianBesidePlainSQLite_AllTime_4x1k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CustodianBesidePlainSQLite_AllTime_1M)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CustodianBesidePlainSQLite_AllTime_4x250k)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Custodian_ResidentAfterReads_1M)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Custodian_ScrollAndUnitChange_1M)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
// 3 days, 1, 5 and 20 years of minute readings.
void longSites(benchmark::internal::Benchmark* cases) {
  cases->ArgName("days")->Arg(3)->Arg(365)->Arg(1826)->Arg(7305)->Iterations(7)->Unit(benchmark::kMillisecond);
  cases->UseRealTime();
}
BENCHMARK(BM_CustodianStatisticsAllTimeBesidePlainPass)->Apply(longSites);
BENCHMARK(BM_CustodianStatisticsAllTimeAfterAnOutsideChangeBesidePlainPass)->Apply(longSites);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return stored_readings_bench::runBenchmarks(argc, argv);
}
