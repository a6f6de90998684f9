// Repaint cost of a panel of eight gauges whose indicators all move at once: the CPU the process
// spends per second of motion, with the static layers cached (the gauges' way) and with every
// picture drawn anew at each paint (the plain way the cache is measured against).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <ctime>

#include "GaugeDemoPanel.h"
#include "Gauges/ui/CXGaugeView.h"

namespace {

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct PaintCounter : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  long paints = 0;
};

void runPanel(benchmark::State& state, bool cached, bool shown = true) {
  GaugeDemoPanel panel;
  PaintCounter counter;
  for (CXGaugeView* gauge : panel.gauges()) {
    gauge->setCachesLayers(cached);
    gauge->installEventFilter(&counter);
  }
  if (shown) panel.show();
  QApplication::processEvents();
  constexpr int kMotionMs = 3000;
  double cpuShare = 0;
  for (auto _ : state) {
    counter.paints = 0;
    panel.startMoving(400);
    const double cpuStart = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(kMotionMs, &loop, &QEventLoop::quit);
    loop.exec();
    cpuShare = (processCpuSeconds() - cpuStart) / (wall.nsecsElapsed() / 1e9);
    panel.stopMoving();
  }
  state.counters["cpu_percent_of_one_core"] = cpuShare * 100.0;
  state.counters["gauge_paints_per_second"] = counter.paints / (kMotionMs / 1000.0);
}

void BM_GaugePanelCachedLayers(benchmark::State& state) { runPanel(state, true); }
void BM_GaugePanelNoCache(benchmark::State& state) { runPanel(state, false); }
// The same motion with the panel hidden: the timers and bindings alone, without any painting.
void BM_GaugePanelMotionWithoutPainting(benchmark::State& state) { runPanel(state, true, false); }

BENCHMARK(BM_GaugePanelCachedLayers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaugePanelNoCache)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaugePanelMotionWithoutPainting)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
