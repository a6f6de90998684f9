// The historical graph on large sites: "All Time" over one property of 1,000,000 rows and over
// four properties of 250,000 rows each at different times (fetch, align, thin and first paint),
// beside a plain SQLite loop reading the same rows plus QCustomPlot's setData and replot of the
// thinned points; a pan frame with four curves of 1,536 points; a unit change redrawn without a
// read; and the smart graph with six properties taking a value every 2 s for a simulated week
// (CPU time per update burst with its repaint, and the points kept). RSS growth is reported as a
// counter.

#include <csignal>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <map>
#include <memory>
#include <tuple>
#include <vector>
#include <qcustomplot.h>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "StoredReadingsBenchSite.h"
#include "ui/SiteData/CXSmartGraphViewController.h"
#include "ui/SiteData/PlotViewController.h"

namespace {

using namespace stored_readings_bench;


// The yardstick: the rows read with one prepared statement per table, thinned with the graph's
// rule on the union of times, drawn with setData and one replot.
void plainLoopAndPlot(benchmark::State& state, int tables, int rows, bool offset) {
  Site& s = site(tables, rows, offset);
  QCustomPlot plot;
  plot.resize(900, 420);
  plot.show();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(s.db->databaseName().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::vector<double>> times(tables), values(tables);
    for (int t = 0; t < tables; ++t) {
      sqlite3_stmt* statement = nullptr;
      const QByteArray sql = "SELECT time,value FROM \"" + s.keys[t].toUtf8() + "\" WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC;";
      sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
      sqlite3_bind_int64(statement, 1, -62135596800LL);
      sqlite3_bind_int64(statement, 2, 64060588800LL);
      while (sqlite3_step(statement) == SQLITE_ROW) {
        times[t].push_back(sqlite3_column_double(statement, 0));
        values[t].push_back(float(sqlite3_column_double(statement, 1)));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    plot.clearGraphs();
    const qsizetype n = qsizetype(times[0].size()) * tables;
    const QList<qsizetype> kept = PlotData::keptPositions(n);
    for (int t = 0; t < tables; ++t) {
      QVector<double> xs, ys;
      // Each table holds every tables-th place of the union.
      for (qsizetype k : kept) {
        const size_t i = size_t(k / tables);
        if (i < times[t].size()) {
          xs.append(times[t][i]);
          ys.append(values[t][i]);
        }
      }
      QCPGraph* curve = plot.addGraph();
      curve->setData(xs, ys, true);
    }
    plot.rescaleAxes();
    plot.replot();
  }
}

void graphAllTime(benchmark::State& state, int tables, int rows, bool offset) {
  Site& s = site(tables, rows, offset);
  for (int t = 0; t < tables; ++t) s.agent->propertyForKey(s.keys[t])->setGraphColorName(QStringLiteral("Red"));
  long mostGrowth = 0;
  for (auto _ : state) {
    // Each pass from its own idle: what the one before freed goes back to the system first.
    state.PauseTiming();
    const long idle = idleResidentKilobytes();
    resetPeakResident();
    state.ResumeTiming();
    auto graph = std::make_unique<PlotViewController>();
    graph->initWithAgent(s.agent.get(), s.keys, DataClusterViewController::distantPast(), DataClusterViewController::distantFuture());
    QWidget* view = graph->view();
    view->resize(900, 600);
    view->show();
    waitUntil([&] { return graph->plotData().has_value() && !graph->isWorking(); }, 600000);
    QApplication::processEvents();
    state.PauseTiming();
    mostGrowth = std::max(mostGrowth, peakResidentKilobytes() - idle);
    state.counters["points"] = double(graph->plotData()->time.size());
    graph.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_MB"] = double(mostGrowth) / 1024.0;
}

void BM_PlainSQLitePlot_1M(benchmark::State& state) { plainLoopAndPlot(state, 1, 1000000, false); }
void BM_Graph_AllTime_1M(benchmark::State& state) { graphAllTime(state, 1, 1000000, false); }
// A small site that shows in a moment that the measures run.
void BM_PlainSQLitePlot_4x1k(benchmark::State& state) { plainLoopAndPlot(state, 4, 1000, true); }
void BM_Graph_AllTime_4x1k(benchmark::State& state) { graphAllTime(state, 4, 1000, true); }
void BM_PlainSQLitePlot_4x250k(benchmark::State& state) { plainLoopAndPlot(state, 4, 250000, true); }
void BM_Graph_AllTime_4x250k(benchmark::State& state) { graphAllTime(state, 4, 250000, true); }

// A pan frame: four curves of 1,536 points, the range moved and the plot repainted.
void panFrame(benchmark::State& state, bool antialiased) {
  Site& s = site(4, 1536, false);
  for (int t = 0; t < 4; ++t) s.agent->propertyForKey(s.keys[t])->setGraphColorName(QStringLiteral("Red"));
  PlotViewController graph;
  graph.initWithAgent(s.agent.get(), s.keys, DataClusterViewController::distantPast(), DataClusterViewController::distantFuture());
  QWidget* view = graph.view();
  view->resize(900, 600);
  view->show();
  waitUntil([&] { return graph.plotData().has_value() && !graph.isWorking(); }, 600000);
  QCustomPlot* plot = graph.graph();
  if (!antialiased) plot->setNotAntialiasedElements(QCP::aeAll);
  plot->xAxis->setRange(1000000000, 1000000000 + 1536 * 60);
  plot->replot();
  double shift = 0;
  for (auto _ : state) {
    shift += 30;
    plot->xAxis->setRange(1000000000 + shift, 1000000000 + 1536 * 60 + shift);
    plot->replot();
    plot->repaint();
  }
  const int reads = graph.fetchCount();
  QElapsedTimer unitTimer;
  unitTimer.start();
  s.agent->propertyForKey(s.keys.first())->setUnit(QStringLiteral("Celsius"));
  state.counters["unit_change_ms"] = double(unitTimer.nsecsElapsed()) / 1e6;
  state.counters["reads_during_frames"] = graph.fetchCount() - reads;
  s.agent->propertyForKey(s.keys.first())->setUnit(QStringLiteral("Fahrenheit"));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Six properties, a value each every 2 s, a simulated week. The week's values are taken first
// (their CPU time per step is reported); then, with the graph full, what a running program does
// every 2 s: the six values, and the event loop running the replot they queue and painting the
// widget. The share of a core is the CPU time of one such burst over 2 s. The CPU time of one
// full replot and repaint of the full graph is reported beside it.
void smartGraphWeek(benchmark::State& state, bool antialiased) {
  std::vector<std::unique_ptr<CXProperty>> properties;
  for (int p = 0; p < 6; ++p) properties.push_back(CXProperty::temperaturePropertyNamed(QStringLiteral("p%1").arg(p), QStringLiteral("P%1").arg(p)));
  const long idle = residentKilobytes();
  double stepSeconds = 0, burstSeconds = 0, repaintSeconds = 0, paintsPerBurst = 0;
  int kept = 0;
  for (auto _ : state) {
    CXSmartGraphViewController graph;
    graph.view()->resize(700, 420);
    graph.view()->show();
    graph.setMode(CXSmartGraphViewController::kRealTimeMode);
    graph.setRealTimeDomainSpan(86400);
    if (!antialiased) graph.graph()->setNotAntialiasedElements(QCP::aeAll);
    for (auto& property : properties) graph.addProperty(property.get());
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
    const auto burst = [&](int i) {
      for (size_t p = 0; p < properties.size(); ++p) properties[p]->setValue(40.0 + double((i + p) % 30), start.addSecs(2 * i));
    };
    const int steps = 7 * 43200;
    std::clock_t before = std::clock();
    for (int i = 0; i < steps; ++i) burst(i);
    stepSeconds = double(std::clock() - before) / CLOCKS_PER_SEC / steps;
    PaintCounter counter(graph.graph());
    QApplication::processEvents();
    QApplication::processEvents();
    // 560 s: on a day's span the window moves a pixel about every 140 s.
    constexpr int kBursts = 280;
    const int paintsBefore = counter.paints;
    before = std::clock();
    for (int b = 0; b < kBursts; ++b) {
      burst(steps + b);
      QApplication::processEvents();
      QApplication::processEvents();
    }
    burstSeconds = double(std::clock() - before) / CLOCKS_PER_SEC / kBursts;
    paintsPerBurst = double(counter.paints - paintsBefore) / kBursts;
    constexpr int kRepaints = 20;
    before = std::clock();
    for (int r = 0; r < kRepaints; ++r) {
      graph.graph()->replot();
      graph.graph()->repaint();
    }
    repaintSeconds = double(std::clock() - before) / CLOCKS_PER_SEC / kRepaints;
    kept = graph.pointCount(QStringLiteral("p0"));
    for (auto& property : properties) graph.removeProperty(property.get());
  }
  state.counters["core_share_percent"] = burstSeconds / 2.0 * 100.0;
  state.counters["burst_ms"] = burstSeconds * 1e3;
  state.counters["paints_per_burst"] = paintsPerBurst;
  state.counters["step_us"] = stepSeconds * 1e6;
  state.counters["full_repaint_ms"] = repaintSeconds * 1e3;
  state.counters["points_kept_per_line"] = kept;
  state.counters["rss_growth_MB"] = double(residentKilobytes() - idle) / 1024.0;
}

// As the program draws, and with antialiasing off, to show what the antialiased lines cost.
void BM_Graph_PanFrame_4x1536(benchmark::State& state) { panFrame(state, true); }
void BM_Graph_PanFrame_4x1536_NotAntialiased(benchmark::State& state) { panFrame(state, false); }
void BM_SmartGraph_SixPropertiesAWeek(benchmark::State& state) { smartGraphWeek(state, true); }
void BM_SmartGraph_SixPropertiesAWeek_NotAntialiased(benchmark::State& state) { smartGraphWeek(state, false); }

BENCHMARK(BM_PlainSQLitePlot_4x1k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Graph_AllTime_4x1k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSQLitePlot_1M)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Graph_AllTime_1M)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSQLitePlot_4x250k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Graph_AllTime_4x250k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Graph_PanFrame_4x1536)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Graph_PanFrame_4x1536_NotAntialiased)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmartGraph_SixPropertiesAWeek)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmartGraph_SixPropertiesAWeek_NotAntialiased)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return stored_readings_bench::runBenchmarks(argc, argv);
}
