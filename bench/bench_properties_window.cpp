// The properties window of a station with 60 properties (56 numbers of eleven kinds and 4 texts)
// taking a reading of every property every 2 s, as a console's loop pushes them: the CPU the
// process spends per second of that pace, with the window shown and every push painted.
//
// The pushes run on simulated time (the clock is fixed and moved 2 s per push), so an hour of
// them takes a few seconds; the share is the process's CPU time over the 3600 s those pushes
// stand for. After each push the event loop runs twice: once for the window's batched change
// notice (its filter runs there), once for the paint that notice asked for, as would happen
// between two readings on a real screen. The paints are counted to show each push was drawn.
//
// Beside it, in the same run:
// - the same pushes with no window open: what the readings cost the agent by themselves, so the
//   window's own share is the difference of the two;
// - a plain QTableView over a QStandardItemModel of the same 60 rows × 5 texts, each push
//   setting every cell's text anew (the straightforward way to keep such a list live; the model
//   itself skips the notice of a cell whose text stays the same);
// - the window with its search ("reading", which hides the four texts) and "Hide N/A Values" on,
//   so every push runs both filters over every row.
//
// Then, on the real clock, a check of what simulated time cannot see (the window's own timers,
// a blinking cursor in a focused field): the window shown and the pushes alone for 20 s each,
// a push every 2 s, the share being the CPU time over the wall time.

#include <csignal>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "CXProperty.h"
#include "Clock.h"
#include "QVDateTransformer.h"
#include "QVDateUtilities.h"
#include "QuietAgent.h"
#include "ui/CXDocument.h"
#include "ui/SiteData/WeatherPropertiesViewController.h"

namespace {

constexpr int kPushesPerHour = 1800;
constexpr double kPushSeconds = 2.0;

class BenchStation : public QuietAgent {
 public:
  BenchStation() {
    using Factory = std::unique_ptr<CXProperty> (*)(const QString&, const QString&);
    const Factory numbers[] = {&CXProperty::temperaturePropertyNamed, &CXProperty::humidityPropertyNamed,
                               &CXProperty::pressurePropertyNamed,    &CXProperty::velocityPropertyNamed,
                               &CXProperty::directionPropertyNamed,   &CXProperty::lengthPropertyNamed,
                               &CXProperty::heightPropertyNamed,      &CXProperty::radiationPropertyNamed,
                               &CXProperty::electromotiveForcePropertyNamed, &CXProperty::volumetricFlowPropertyNamed,
                               &CXProperty::densityPropertyNamed};
    for (int i = 0; i < 56; ++i) {
      const Factory make = numbers[i % std::size(numbers)];
      setProperty(make(QStringLiteral("reading%1").arg(i), QStringLiteral("Reading %1").arg(i)));
    }
    for (int i = 0; i < 4; ++i)
      setProperty(CXProperty::stringPropertyNamed(QStringLiteral("text%1").arg(i), QStringLiteral("Text %1").arg(i)));
  }
};

// Readings that keep changing: every number walks a little at each push, every text takes the
// next of a few forecasts.
class Readings {
 public:
  explicit Readings(BenchStation& station) : station_(station) {
    for (CXProperty* property : station_.properties()) levels_.push_back(property->isStringProperty() ? 0.0 : 50.0);
  }
  void push() {
    static const QStringList forecasts{QStringLiteral("Mostly clear"), QStringLiteral("Increasing clouds"),
                                       QStringLiteral("Rain within 12 hours"), QStringLiteral("Windy, cooler")};
    const QList<CXProperty*>& properties = station_.properties();
    for (int i = 0; i < properties.size(); ++i) {
      CXProperty* property = properties.at(i);
      if (property->isStringProperty()) {
        property->setStringValue(forecasts.at((count_ + i) % forecasts.size()));
      } else {
        levels_[i] += step_(random_);
        property->setValue(levels_[i]);
      }
    }
    ++count_;
  }

 private:
  BenchStation& station_;
  std::vector<double> levels_;
  std::mt19937 random_{20100310};
  std::uniform_real_distribution<double> step_{-0.5, 0.5};
  int count_ = 0;
};

struct PaintCounter : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  long paints = 0;
};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// An hour of pushes (`afterPush` lets the loop catch up after each): the CPU share of one core at
// the real pace, and the paints of `painted` per push.
void runHour(benchmark::State& state, BenchStation& station, QWidget* painted) {
  PaintCounter counter;
  if (painted) painted->installEventFilter(&counter);
  Readings readings(station);
  // A June day from 10:00 local time: the hour stays inside it.
  Clock::setFixed(QDateTime(QDate(2026, 6, 10), QTime(10, 0), Qt::LocalTime));
  readings.push();
  QApplication::processEvents();
  QApplication::processEvents();
  double cpuShare = 0;
  for (auto _ : state) {
    counter.paints = 0;
    const double cpuStart = processCpuSeconds();
    for (int push = 0; push < kPushesPerHour; ++push) {
      Clock::advance(kPushSeconds);
      readings.push();
      // The batched change notice, then the paint it asked for.
      QApplication::processEvents();
      QApplication::processEvents();
    }
    cpuShare = (processCpuSeconds() - cpuStart) / (kPushesPerHour * kPushSeconds);
  }
  Clock::reset();
  state.counters["cpu_percent_of_one_core"] = cpuShare * 100.0;
  state.counters["paints_per_push"] = double(counter.paints) / kPushesPerHour;
}

// The properties window of the station, shown at the size a user gives it.
QWidget* showWindow(WeatherPropertiesViewController& list, BenchStation& station) {
  list.initWithAgent(&station);
  QWidget* view = list.view();
  view->resize(860, 520);
  view->show();
  return view;
}

void BM_PropertiesWindow(benchmark::State& state, bool filtersOn) {
  BenchStation station;
  WeatherPropertiesViewController list;
  showWindow(list, station);
  if (filtersOn) {
    list.searchField()->setText(QStringLiteral("reading"));
    list.setUninitializedValueFlag(true);
  }
  QApplication::processEvents();
  runHour(state, station, list.tableView()->viewport());
  state.counters["rows_shown"] = list.filter()->rowCount();
}

void BM_PropertiesWindowShown(benchmark::State& state) { BM_PropertiesWindow(state, false); }
void BM_PropertiesWindowFiltered(benchmark::State& state) { BM_PropertiesWindow(state, true); }

// The pushes alone: the readings' cost to the agent with no window open.
void BM_PushesWithoutWindow(benchmark::State& state) {
  BenchStation station;
  runHour(state, station, nullptr);
}

// The plain yardstick: the same 60 rows in a QStandardItemModel under a QTableView, every cell's
// text set anew at each push.
void BM_PlainTableShown(benchmark::State& state) {
  BenchStation station;
  QStandardItemModel model(int(station.properties().size()), 5);
  model.setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value"), QStringLiteral("Last Updated"),
                                   QStringLiteral("Min Today"), QStringLiteral("Max Today")});
  QTableView table;
  table.setModel(&model);
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.verticalHeader()->hide();
  table.horizontalHeader()->setStretchLastSection(true);
  table.setColumnWidth(0, 200);
  table.setColumnWidth(1, 130);
  table.setColumnWidth(2, 170);
  table.setColumnWidth(3, 170);
  table.resize(848, 460);
  table.show();
  const auto extreme = [](const CXProperty* value) {
    if (!value || !value->isValid() || !value->time()) return QStringLiteral("N/A");
    return QStringLiteral("%1 at %2").arg(value->unitStringValueWithUnitShort(), QVDate::localizedTime(*value->time()));
  };
  const auto fill = [&] {
    const QList<CXProperty*>& properties = station.properties();
    for (int row = 0; row < properties.size(); ++row) {
      const CXProperty* property = properties.at(row);
      model.setData(model.index(row, 0), property->name());
      model.setData(model.index(row, 1), property->unitStringValueWithUnitShort());
      model.setData(model.index(row, 2), property->isValid() ? QVDateTransformer().transformedValue(property->time())
                                                             : QStringLiteral("N/A"));
      model.setData(model.index(row, 3), extreme(property->minValueToday()));
      model.setData(model.index(row, 4), extreme(property->maxValueToday()));
    }
  };
  // The model follows each push as the window does: once, after the readings of the push.
  QTimer refresh;
  refresh.setSingleShot(true);
  refresh.setInterval(0);
  QObject::connect(&refresh, &QTimer::timeout, &table, fill);
  for (CXProperty* property : station.properties())
    QObject::connect(property, &CXProperty::valueChanged, &refresh, [&refresh] {
      if (!refresh.isActive()) refresh.start();
    });
  QApplication::processEvents();
  runHour(state, station, table.viewport());
}

// 20 s on the real clock, a push every 2 s; `list` null for the pushes alone.
void runRealPace(benchmark::State& state, BenchStation& station, WeatherPropertiesViewController* list) {
  constexpr int kSeconds = 20;
  Readings readings(station);
  readings.push();
  QApplication::processEvents();
  PaintCounter counter;
  if (list) list->tableView()->viewport()->installEventFilter(&counter);
  double cpuShare = 0;
  for (auto _ : state) {
    QTimer pushes;
    QObject::connect(&pushes, &QTimer::timeout, &pushes, [&readings] { readings.push(); });
    pushes.start(int(kPushSeconds * 1000));
    const double cpuStart = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    cpuShare = (processCpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9);
  }
  state.counters["cpu_percent_of_one_core"] = cpuShare * 100.0;
  state.counters["paints"] = double(counter.paints);
}

void BM_PropertiesWindowRealPace(benchmark::State& state) {
  BenchStation station;
  WeatherPropertiesViewController list;
  showWindow(list, station)->activateWindow();
  QApplication::processEvents();
  runRealPace(state, station, &list);
  state.counters["search_field_focused"] = list.searchField()->hasFocus() ? 1 : 0;
}

void BM_PushesWithoutWindowRealPace(benchmark::State& state) {
  BenchStation station;
  runRealPace(state, station, nullptr);
}

BENCHMARK(BM_PushesWithoutWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTableShown)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PropertiesWindowShown)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PropertiesWindowFiltered)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PushesWithoutWindowRealPace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PropertiesWindowRealPace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return runBenchmarkProgram<QApplication>(argc, argv);
}
