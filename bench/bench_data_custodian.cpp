// The data custodian on large sites: "All Time" over one property of 1,000,000 rows and over four
// properties of 250,000 rows each at different times (fetch, align and first paint), beside a
// plain SQLite loop reading the same rows with one prepared statement; a frame of scrolling at a
// million rows; a unit change redrawn without a fetch. RSS growth per cell is reported as a counter.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "StoredReadingsBenchSite.h"
#include "ui/SiteData/DataCustodianViewController.h"

namespace {

using namespace stored_readings_bench;


void plainLoop(benchmark::State& state, int tables, int rows, bool offset) {
  Site& s = site(tables, rows, offset);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(s.db->databaseName().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    size_t read = 0;
    for (const QString& key : s.keys) {
      sqlite3_stmt* statement = nullptr;
      const QByteArray sql = "SELECT time,value FROM \"" + key.toUtf8() + "\" WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC;";
      sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
      sqlite3_bind_int64(statement, 1, -62135596800LL);
      sqlite3_bind_int64(statement, 2, 64060588800LL);
      std::vector<double> times;
      std::vector<float> values;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        times.push_back(sqlite3_column_double(statement, 0));
        values.push_back(float(sqlite3_column_double(statement, 1)));
      }
      read += times.size();
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(read);
  }
}

void custodianAllTime(benchmark::State& state, int tables, int rows, bool offset) {
  Site& s = site(tables, rows, offset);
  long cells = 0;
  double mostBytesPerCell = 0.0;
  for (auto _ : state) {
    // Each pass from its own idle: what the one before freed goes back to the system first.
    state.PauseTiming();
    const long idle = idleResidentKilobytes();
    state.ResumeTiming();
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
    cells = long(custodian->gridRowCount()) * (tables + 1);
    state.PauseTiming();
    mostBytesPerCell =
        std::max(mostBytesPerCell, double(residentKilobytes() - idle) * 1024.0 / double(std::max(cells, 1L)));
    custodian.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["bytes_per_cell"] = mostBytesPerCell;
  state.counters["rows"] = double(cells / (tables + 1));
}

void BM_PlainSQLite_1M(benchmark::State& state) { plainLoop(state, 1, 1000000, false); }
void BM_Custodian_AllTime_1M(benchmark::State& state) { custodianAllTime(state, 1, 1000000, false); }
void BM_PlainSQLite_4x250k(benchmark::State& state) { plainLoop(state, 4, 250000, true); }
void BM_Custodian_AllTime_4x250k(benchmark::State& state) { custodianAllTime(state, 4, 250000, true); }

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

BENCHMARK(BM_PlainSQLite_1M)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Custodian_AllTime_1M)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSQLite_4x250k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Custodian_AllTime_4x250k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Custodian_ScrollAndUnitChange_1M)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return stored_readings_bench::runBenchmarks(argc, argv); }
