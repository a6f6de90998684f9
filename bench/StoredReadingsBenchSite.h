#pragma once
// The site the stored-readings benchmarks read: an agent on a real site database whose tables
// t0..t3 hold the rows of the case, made once per shape, and the process's resident memory.

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <tuple>

#include "BenchSupport.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "QVLog.h"
#include "QuietAgent.h"

namespace stored_readings_bench {

// A field of /proc/self/status in kilobytes: "VmRSS" the resident size, "VmHWM" its peak.
inline long statusKilobytes(const QByteArray& field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  const QByteArray prefix = field + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
  return 0;
}

inline long residentKilobytes() { return statusKilobytes("VmRSS"); }

// The peak resident size since the last resetPeakResident().
inline long peakResidentKilobytes() { return statusKilobytes("VmHWM"); }
inline void resetPeakResident() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The resident size once the allocator has handed freed memory back to the system.
inline long idleResidentKilobytes() {
  malloc_trim(0);
  return residentKilobytes();
}

// Runs the main loop until `done`, sleeping between events as the program's loop does (a loop that
// spun would take a core from the read it waits for); a short timer wakes it to ask again.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QTimer tick;
  tick.start(2);
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A quiet agent on a site database; the agent is stopped and let go before its database.
struct SiteAgent {
  void attach(std::unique_ptr<DBManager> database) {
    db = std::move(database);
    agent = std::make_unique<QuietAgent>();
    agent->initWithDB(db.get());
  }
  ~SiteAgent() {
    if (agent) agent->stop();
    agent.reset();
    db.reset();
  }
  std::unique_ptr<DBManager> db;
  std::unique_ptr<QuietAgent> agent;
};

// A site whose tables t0..t3 hold `rows` rows each; with `offset` the tables' times differ.
struct Site : SiteAgent {
  Site(int tables, int rows, bool offset) {
    auto database = std::make_unique<DBManager>();
    database->writeToPath(dir.filePath(QStringLiteral("weather.db")));
    attach(std::move(database));
    for (int t = 0; t < tables; ++t) {
      const QString key = QStringLiteral("t%1").arg(t);
      agent->setProperty(CXProperty::temperaturePropertyNamed(key, key.toUpper()));
      QList<DBTimedValue> values;
      values.reserve(rows);
      for (int i = 0; i < rows; ++i) values.append({1000000000 + qint64(i) * 60 + (offset ? t * 15 : 0), QString::number(50 + i % 40)});
      db->insertValues(key, values);
      keys.append(key);
    }
  }
  QTemporaryDir dir;
  QStringList keys;
};

// Made once per shape, gone before the application object.
inline std::map<std::tuple<int, int, bool>, std::unique_ptr<Site>>& sites() {
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<Site>> made;
  return made;
}

inline Site& site(int tables, int rows, bool offset) {
  auto& made = sites()[{tables, rows, offset}];
  if (!made) made = std::make_unique<Site>(tables, rows, offset);
  return *made;
}

// The program's main: an offscreen application in folders of its own, quiet logs, the benchmarks,
// then the sites gone before the application object.
inline int runBenchmarks(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  isolateUserFolders();
  QApplication app(argc, argv);
  if (QVLog* log = QVLog::sharedLog()) log->setLogLevel(QVLog::kError);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sites().clear();
  QApplication::processEvents();
  return 0;
}

}  // namespace stored_readings_bench
