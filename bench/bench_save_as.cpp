// Save As of a large site (a database of about 700 MB) beside what a save to a new place at
// least costs: a durable copy of the package (`cp -r`, then every copied file and folder
// flushed to the disk, as a save must survive a power cut). The older way of copying the
// database, SQLite's backup of the whole store, runs beside them for comparison. The three take
// turns round by round (the order changing every round), so that the noise of a shared machine
// falls on all alike; the counters are their medians and the ratios to the durable copy (of the
// medians, and the worst round's).
//
// The site is built once into the build folder ("bench-data/SaveAs-30x600000.cxsite") with plain
// SQLite inserts, which takes some seconds; later runs reuse it. The small case (a site of 3 x 1000
// rows) shows in a moment that the whole measure runs.

#include <csignal>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "DBManager.h"
#include "SiteDocumentBenchSupport.h"
#include "ui/CXDocument.h"
#include "ui/InterfaceClasses.h"

namespace {

constexpr qint64 kStart = 1577836800;        // 2020-01-01

QString dataFolder() {
  const QString folder = QStringLiteral(CIRROLUX_BENCH_DATA_DIR);
  QDir().mkpath(folder);
  return folder;
}

// A site of `properties` tables of `rows` readings each, made once.
QString siteOf(int properties, qint64 rows) {
  const QString site = dataFolder() + QStringLiteral("/SaveAs-%1x%2.cxsite").arg(properties).arg(rows);
  if (QFileInfo::exists(site + QStringLiteral("/complete"))) return site;
  const QStringList keys = site_document_bench::makeDavisSite(site, properties);
  if (keys.isEmpty()) return {};
  site_document_bench::fillTables(site, keys, rows, kStart);
  QFile marker(site + QStringLiteral("/complete"));
  marker.open(QIODevice::WriteOnly);
  return site;
}

bool syncPath(const QString& path, bool folder) {
  const int fd = ::open(QFile::encodeName(path).constData(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// `cp -r`, then every file and folder of the copy and the folder holding it flushed.
bool durableCopy(const QString& from, const QString& to) {
  if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to}) != 0) return false;
  bool synced = true;
  QDirIterator files(to, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (files.hasNext()) synced = syncPath(files.next(), false) && synced;
  return syncPath(to, true) && syncPath(QFileInfo(to).absolutePath(), true) && synced;
}

double secondsOf(const std::function<bool()>& work, bool* ok) {
  QElapsedTimer timer;
  timer.start();
  *ok = work() && *ok;
  return double(timer.nsecsElapsed()) / 1e9;
}

// Arguments: the site's properties and the readings of each.
void BM_SaveAsBesideDurableCopy(benchmark::State& state) {
  const QString site = siteOf(int(state.range(0)), state.range(1));
  if (site.isEmpty()) {
    state.SkipWithError("the site could not be made");
    return;
  }
  const QString folder = dataFolder() + QStringLiteral("/SaveAsRounds");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  // The document lives in a copy of the site, moving to a new place with each Save As.
  QString home = folder + QStringLiteral("/Home-0.cxsite");
  if (!durableCopy(site, home)) {
    state.SkipWithError("the site could not be copied");
    return;
  }
  auto document = std::make_unique<CXDocument>();
  if (document->readFromURL(home)) {
    state.SkipWithError("open failed");
    document.reset();
    drainDeferredDeletes();
    return;
  }
  std::vector<double> saveAs, copy, backup, roundRatios;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const QString next = folder + QStringLiteral("/Home-%1.cxsite").arg(round);
    const QString copied = folder + QStringLiteral("/Copy-%1.cxsite").arg(round);
    const QString backedUp = folder + QStringLiteral("/Backup-%1.db").arg(round);
    bool ok = true;
    const auto runSaveAs = [&] {
      saveAs.push_back(secondsOf([&] { return !document->writeSafelyToURL(next); }, &ok));
    };
    const auto runCopy = [&] { copy.push_back(secondsOf([&] { return durableCopy(next, copied); }, &ok)); };
    const auto runBackup = [&] {
      backup.push_back(secondsOf(
          [&] {
            DBManager db;
            return db.openDatabase(home + QStringLiteral("/weather.db")) == 0 && db.writeToPath(backedUp) == 0;
          },
          &ok));
    };
    // The copy reads the package the Save As wrote, so it comes after it; the backup reads the
    // package the document left; the order turns every round.
    if (round % 2) {
      runBackup();
      runSaveAs();
      runCopy();
    } else {
      runSaveAs();
      runCopy();
      runBackup();
    }
    if (!ok) {
      state.SkipWithError("a round failed");
      break;
    }
    roundRatios.push_back(copy.back() > 0 ? saveAs.back() / copy.back() : 0.0);
    QDir(home).removeRecursively();
    QDir(copied).removeRecursively();
    QFile::remove(backedUp);
    QFile::remove(backedUp + QStringLiteral("-wal"));
    QFile::remove(backedUp + QStringLiteral("-shm"));
    home = next;
  }
  document.reset();
  drainDeferredDeletes();
  QDir(folder).removeRecursively();
  const double saveAsMs = medianOf(saveAs) * 1e3;
  const double copyMs = medianOf(copy) * 1e3;
  const double backupMs = medianOf(backup) * 1e3;
  state.counters["databaseMB"] = double(QFileInfo(site + QStringLiteral("/weather.db")).size()) / 1e6;
  state.counters["save_as_ms"] = saveAsMs;
  state.counters["durable_copy_ms"] = copyMs;
  state.counters["backup_api_ms"] = backupMs;
  state.counters["save_as_max_ms"] = largestOf(saveAs) * 1e3;
  state.counters["durable_copy_max_ms"] = largestOf(copy) * 1e3;
  state.counters["save_as_over_copy"] = copyMs > 0 ? saveAsMs / copyMs : 0.0;
  state.counters["save_as_over_copy_worst_round"] = largestOf(roundRatios);
  state.counters["backup_over_copy"] = copyMs > 0 ? backupMs / copyMs : 0.0;
}

// 30 tables of 600,000 readings: about 23 MB a table with its index.
BENCHMARK(BM_SaveAsBesideDurableCopy)->Args({3, 1000})->Args({30, 600000})->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return runBenchmarkProgram<QApplication>(argc, argv, registerInterfaceClasses);
}
