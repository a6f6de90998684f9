// Repaint cost of a panel of eight gauges whose indicators all move at once: the CPU the process
// spends per second of motion, with the static layers cached (the gauges' way) and with every
// picture drawn anew at each paint (the plain way the cache is measured against).
//
// Memory over an hour of readings: the same panel given a reading every 2.5 s (a console's
// pace), 1440 readings, whose values either keep changing (a random walk) or stay as they are
// (the baseline). The hour runs on simulated time: the indicators' timers are driven by the
// benchmark, and every 16 ms frame of simulated time in which an indicator moved is painted, as
// the screen would. Reported: the turned pictures the gauges keep, the process's resident memory
// gained over the hour, and then, on the real timers, the CPU share of the panel taking changing
// readings every 400 ms for a few seconds with what the hour left behind.

#include <csignal>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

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

// A motion timer on simulated time.
class SimulatedMotionTimer final : public CXMotionTimer {
 public:
  void start(double intervalSeconds) override {
    interval_ = due_ = intervalSeconds;
    active_ = true;
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  void setNextFireIn(double seconds) override { due_ = seconds; }
  // Makes the firings due in the next `seconds`; answers whether there were any.
  bool advance(double seconds) {
    bool fired = false;
    while (active_ && due_ <= seconds) {
      seconds -= due_;
      due_ = interval_;  // a firing that moves the next one sets due_ itself
      if (onFire) onFire();
      fired = true;
    }
    if (active_) due_ -= seconds;
    return fired;
  }

 private:
  double interval_ = 0.0;
  double due_ = 0.0;
  bool active_ = false;
};

double residentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

double turnedPictureMegabytes(const GaugeDemoPanel& panel) {
  qsizetype bytes = 0;
  for (const CXGaugeView* gauge : panel.gauges()) bytes += gauge->turnedPictureBytes();
  return double(bytes) / 1e6;
}

void runHour(benchmark::State& state, bool changing) {
  constexpr int kReadingsPerHour = 1440;
  constexpr double kReadingSeconds = 2.5;
  constexpr double kFrameSeconds = 0.016;
  for (auto _ : state) {
    GaugeDemoPanel panel;
    panel.show();
    QApplication::processEvents();
    std::vector<SimulatedMotionTimer*> timers;
    for (CXGaugeView* gauge : panel.gauges()) {
      auto timer = std::make_unique<SimulatedMotionTimer>();
      timers.push_back(timer.get());
      gauge->motion().setTimer(std::move(timer));
    }
    panel.repaint();
    QApplication::processEvents();
    // What earlier runs in this process freed goes back first, so that each run starts from what
    // the panel itself holds.
    malloc_trim(0);
    const double residentBefore = residentMegabytes();
    const double cpuStart = processCpuSeconds();
    long framesPainted = 0;
    for (int reading = 0; reading < kReadingsPerHour; ++reading) {
      panel.pushReading(changing);
      for (double t = 0; t < kReadingSeconds; t += kFrameSeconds) {
        bool anyMoved = false;
        for (size_t i = 0; i < timers.size(); ++i) {
          if (timers[i]->advance(kFrameSeconds)) {
            panel.gauges()[i]->repaint();
            anyMoved = true;
          }
        }
        if (anyMoved) ++framesPainted;
        bool anyActive = false;
        for (const SimulatedMotionTimer* timer : timers) anyActive = anyActive || timer->isActive();
        if (!anyActive) break;
      }
      QApplication::processEvents();
    }
    state.counters["hour_cpu_seconds"] = processCpuSeconds() - cpuStart;
    state.counters["frames_painted"] = double(framesPainted);
    state.counters["turned_pictures_MB"] = turnedPictureMegabytes(panel);
    state.counters["resident_gain_MB"] = residentMegabytes() - residentBefore;

    // The same panel on its real timers, readings every 400 ms.
    for (CXGaugeView* gauge : panel.gauges()) gauge->motion().setTimer(std::make_unique<CXPreciseMotionTimer>());
    QTimer readings;
    QObject::connect(&readings, &QTimer::timeout, &panel, [&panel, changing] { panel.pushReading(changing); });
    readings.start(400);
    const double liveCpuStart = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    readings.stop();
    state.counters["cpu_percent_of_one_core"] = 100.0 * (processCpuSeconds() - liveCpuStart) / (wall.nsecsElapsed() / 1e9);
    state.counters["turned_pictures_MB_after_live"] = turnedPictureMegabytes(panel);
    state.counters["resident_gain_MB_after_live"] = residentMegabytes() - residentBefore;
  }
}

void BM_GaugePanelCachedLayers(benchmark::State& state) { runPanel(state, true); }
void BM_GaugePanelNoCache(benchmark::State& state) { runPanel(state, false); }
// The same motion with the panel hidden: the timers and bindings alone, without any painting.
void BM_GaugePanelMotionWithoutPainting(benchmark::State& state) { runPanel(state, true, false); }

void BM_GaugePanelHourOfSteadyReadings(benchmark::State& state) { runHour(state, false); }
void BM_GaugePanelHourOfChangingReadings(benchmark::State& state) { runHour(state, true); }

BENCHMARK(BM_GaugePanelHourOfSteadyReadings)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_GaugePanelHourOfChangingReadings)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_GaugePanelCachedLayers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaugePanelNoCache)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaugePanelMotionWithoutPainting)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
