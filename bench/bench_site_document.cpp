// Opening and saving a site: a site whose database holds five years of one-minute readings of
// 30 properties against a new, empty site. The database never leaves the package, so both
// should cost about the same; the plain baseline beside them is copying that database once,
// which is what a save that moved or copied the file would at least pay.
//
// Start-up: the application controller from launch to its first window, with no site (the
// welcome window) and with the large site reopened (its agent window); and the real program,
// from its start to its first window painted, with no site, with an empty site and with the large
// site to reopen, and without and with a site (the empty one, the large one) taking turns in
// batches, each batch with its own ratio (the goal's measure: in every batch a site costs at most
// a fifth more), on the offscreen platform and on a private X server.
//
// The large site is built once into the build folder ("bench-data"), which takes a few minutes;
// later runs reuse it.

#include <csignal>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sqlite3.h>
#include <vector>

#include "BenchSupport.h"
#include "SiteDocumentBenchSupport.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "UserDefaults.h"
#include "ui/AgentWindowController.h"
#include "Widgets/ui/CXAlert.h"
#include "ui/CXAppController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "ui/InterfaceClasses.h"
#include "ui/NewIntroWindowController.h"
#include "ui/XvfbDisplay.h"

namespace {

constexpr int kProperties = 30;
constexpr qint64 kStart = 1577836800;                 // 2020-01-01
constexpr qint64 kRowsPerProperty = 5 * 365 * 24 * 60;  // five years of minutes

QString dataFolder() {
  const QString folder = QStringLiteral(CIRROLUX_BENCH_DATA_DIR);
  QDir().mkpath(folder);
  return folder;
}

QStringList makeSite(const QString& path) { return site_document_bench::makeDavisSite(path, kProperties); }

QString emptySite() {
  static const QString path = dataFolder() + QStringLiteral("/Empty.cxsite");
  static bool made = !makeSite(path).isEmpty();
  (void)made;
  return path;
}

QString largeSite() {
  static QString path = [] {
    const QString site = dataFolder() + QStringLiteral("/FiveYears.cxsite");
    if (QFileInfo::exists(site + QStringLiteral("/complete"))) return site;
    const QStringList keys = makeSite(site);
    site_document_bench::fillTables(site, keys, kRowsPerProperty, kStart);
    QFile marker(site + QStringLiteral("/complete"));
    marker.open(QIODevice::WriteOnly);
    return site;
  }();
  return path;
}

void BM_OpenSite(benchmark::State& state, const QString& (*site)()) {
  const QString path = site();
  for (auto _ : state) {
    auto* document = new CXDocument;
    if (document->readFromURL(path)) state.SkipWithError("open failed");
    delete document;
  }
  state.counters["databaseMB"] = double(QFileInfo(path + QStringLiteral("/weather.db")).size()) / 1e6;
}

void BM_SaveSite(benchmark::State& state, const QString& (*site)()) {
  CXDocument document;
  if (document.readFromURL(site())) state.SkipWithError("open failed");
  for (auto _ : state) {
    if (document.saveDocument()) state.SkipWithError("save failed");
  }
}

// What saving would cost at least if the database were copied: one copy of the file.
void BM_CopyDatabaseBaseline(benchmark::State& state) {
  const QString source = largeSite() + QStringLiteral("/weather.db");
  const QString target = dataFolder() + QStringLiteral("/copy.db");
  for (auto _ : state) {
    QFile::remove(target);
    QFile::copy(source, target);
  }
  QFile::remove(target);
}

void BM_StartUp(benchmark::State& state, const QString& (*site)()) {
  const bool withSite = site != nullptr;
  const QString path = withSite ? site() : QString();
  for (auto _ : state) {
    if (withSite)
      UserDefaults::standard().setValue(QStringLiteral("OpenDocuments"), QStringList{path});
    else
      UserDefaults::standard().removeValue(QStringLiteral("OpenDocuments"));
    QElapsedTimer timer;
    timer.start();
    {
      CXAppController controller;
      controller.applicationWillFinishLaunching();
      controller.applicationDidFinishLaunching();
      if (CXDocumentController::sharedDocumentController().documents().isEmpty())
        controller.applicationShouldOpenUntitledFile();
      QWidget* first = nullptr;
      if (withSite) {
        CXDocument* document = CXDocumentController::sharedDocumentController().documents().value(0);
        if (document && document->agentWindowController()) first = document->agentWindowController()->window();
      } else if (controller.introWindowController()) {
        first = controller.introWindowController()->window();
      }
      if (!first || !first->isVisible()) state.SkipWithError("no first window");
      state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
      controller.applicationShouldTerminate();
      drainDeferredDeletes();
    }
    drainDeferredDeletes();
  }
}

const QString& emptySiteRef() {
  static const QString path = emptySite();
  return path;
}
const QString& largeSiteRef() {
  static const QString path = largeSite();
  return path;
}

// Where the real program shows its first window: the offscreen platform, or a private X server
// (Xvfb), where the window is mapped and exposed as on a desktop.
enum class Screen { offscreen, x11 };

// The X server of this run, started on first use; an empty display when Xvfb cannot run here.
const QString& x11Display() {
  static XvfbDisplay server;
  static const QString display = [] {
    const QString why = server.start();
    if (!why.isEmpty()) std::fprintf(stderr, "No X server for the start-up on X11: %s\n", qUtf8Printable(why));
    return why.isEmpty() ? server.display() : QString();
  }();
  return display;
}

// The program started: this build's, or the one CIRROLUX_BENCH_PROGRAM names (another build of
// it, to set two builds side by side in one run).
QString programPath() {
  const QString other = qEnvironmentVariable("CIRROLUX_BENCH_PROGRAM");
  return other.isEmpty() ? QStringLiteral(CIRROLUX_PROGRAM) : other;
}

// The real program, from its start (exec) to its end once its first window has been painted,
// with the user's settings in a folder of this run; seconds, or none when it did not end well.
std::optional<double> programStartUpSeconds(const QString& site, Screen screen = Screen::offscreen) {
  QTemporaryDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  if (screen == Screen::x11) {
    if (x11Display().isEmpty()) return std::nullopt;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), x11Display());
    environment.remove(QStringLiteral("XAUTHORITY"));
  } else {
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  environment.insert(QStringLiteral("CIRROLUX_QUIT_AFTER_FIRST_WINDOW"), QStringLiteral("1"));
  // The settings of a user who has run the program before: past the first run, and with a site
  // the one the last quit left open, which is the latest site opened too.
  QDir().mkpath(home.path() + QStringLiteral("/config/Cirrolux"));
  QFile settings(home.path() + QStringLiteral("/config/Cirrolux/Cirrolux.conf"));
  settings.open(QIODevice::WriteOnly);
  settings.write("[General]\nfirstRun=false\n");
  if (!site.isEmpty()) settings.write("OpenDocuments=" + site.toUtf8() + "\nRecentDocuments=" + site.toUtf8() + "\n");
  settings.close();
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer timer;
  timer.start();
  program.start(programPath(), {});
  if (!program.waitForFinished(30000) || program.exitCode() != 0) return std::nullopt;
  return double(timer.nsecsElapsed()) / 1e9;
}

void BM_ProgramStartUp(benchmark::State& state, const QString& (*siteOf)()) {
  const QString site = siteOf ? siteOf() : QString();
  for (auto _ : state) {
    const std::optional<double> seconds = programStartUpSeconds(site);
    if (!seconds) state.SkipWithError("the program did not end well");
    state.SetIterationTime(seconds.value_or(0.0));
  }
}

// The value below which the share `q` of the values lie (the nearest rank).
double quantileOf(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

// One batch of the goal's measure (a site costs at most a fifth more): rounds of a start without
// and a start with the site, the order changing every round, so that the noise of a shared machine
// falls on both alike. A round before the batch is not counted: its starts find the libraries and
// the site's file as whatever ran before left them. Each repetition is one batch with its own
// ratio of the medians; the "max" line is the worst batch.
void BM_ProgramStartUpWithAndWithoutSite(benchmark::State& state, const QString& (*siteOf)(), Screen screen) {
  const QString site = siteOf();
  if (screen == Screen::x11 && x11Display().isEmpty()) {
    state.SkipWithError("no X server (Xvfb) here");
    for (auto _ : state) {
    }
    return;
  }
  for (const QString& warmUp : {QString(), site}) programStartUpSeconds(warmUp, screen);
  std::vector<double> without;
  std::vector<double> with;
  std::vector<double> pairRatios;
  // Every other batch begins with the site.
  static int batchesRun = 0;
  bool siteFirst = batchesRun++ % 2 != 0;
  for (auto _ : state) {
    double round[2] = {0.0, 0.0};
    for (const bool withSite : {siteFirst, !siteFirst}) {
      const std::optional<double> seconds = programStartUpSeconds(withSite ? site : QString(), screen);
      if (!seconds) state.SkipWithError("the program did not end well");
      round[withSite] = seconds.value_or(0.0) * 1e3;
      (withSite ? with : without).push_back(round[withSite]);
    }
    if (round[0] > 0) pairRatios.push_back(round[1] / round[0]);
    siteFirst = !siteFirst;
  }
  const double withoutMs = medianOf(without);
  const double withMs = medianOf(with);
  state.counters["no_site_ms"] = withoutMs;
  state.counters["site_ms"] = withMs;
  state.counters["no_site_min_ms"] = smallestOf(without);
  state.counters["no_site_max_ms"] = largestOf(without);
  state.counters["site_min_ms"] = smallestOf(with);
  state.counters["site_max_ms"] = largestOf(with);
  state.counters["site_over_no_site"] = withoutMs > 0 ? withMs / withoutMs : 0.0;
  // The same batch judged round by round: the median of each round's ratio.
  state.counters["round_ratio_median"] = medianOf(pairRatios);
  // And by the quieter starts of each side (the first quarter): a busy machine only ever adds
  // time, so these move least with the load of others.
  const double withoutQuarterMs = quantileOf(without, 0.25);
  state.counters["quarter_ratio"] = withoutQuarterMs > 0 ? quantileOf(with, 0.25) / withoutQuarterMs : 0.0;
}

// Rounds per batch and batches per run of the measure above.
constexpr int kRoundsPerBatch = 30;
constexpr int kBatches = 6;

void inBatches(benchmark::internal::Benchmark* startUps) {
  startUps->Unit(benchmark::kMillisecond)->Iterations(kRoundsPerBatch)->Repetitions(kBatches)->ComputeStatistics("max", largestOf);
}

BENCHMARK_CAPTURE(BM_OpenSite, empty, &emptySiteRef)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenSite, fiveYears, &largeSiteRef)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveSite, empty, &emptySiteRef)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveSite, fiveYears, &largeSiteRef)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyDatabaseBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ProgramStartUpWithAndWithoutSite, emptySite, &emptySiteRef, Screen::offscreen)->Apply(inBatches);
BENCHMARK_CAPTURE(BM_ProgramStartUpWithAndWithoutSite, fiveYearSite, &largeSiteRef, Screen::offscreen)->Apply(inBatches);
BENCHMARK_CAPTURE(BM_ProgramStartUpWithAndWithoutSite, emptySiteX11, &emptySiteRef, Screen::x11)->Apply(inBatches);
BENCHMARK_CAPTURE(BM_ProgramStartUpWithAndWithoutSite, fiveYearSiteX11, &largeSiteRef, Screen::x11)->Apply(inBatches);
BENCHMARK_CAPTURE(BM_ProgramStartUp, noSite, nullptr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ProgramStartUp, emptySite, &emptySiteRef)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ProgramStartUp, fiveYearSite, &largeSiteRef)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_StartUp, noSite, nullptr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_StartUp, emptySite, &emptySiteRef)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_StartUp, fiveYearSite, &largeSiteRef)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  isolateUserFolders();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  registerInterfaceClasses();
  QApplication::setOrganizationName(QStringLiteral("Cirrolux"));
  QApplication::setApplicationName(QStringLiteral("Cirrolux"));
  QApplication::setQuitOnLastWindowClosed(false);
  CXAlert::setHandler([](const CXAlert::Request&) { return 0; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
