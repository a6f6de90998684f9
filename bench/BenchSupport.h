#pragma once
// Set-up shared by the benchmark programs.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Application/CoreClasses.h"
#include "QVLog.h"

// Points the data, cache and configuration folders at a temporary folder for the life of the
// program, so the logs, settings and scratch files of a run never land in the user's own folders.
inline QTemporaryDir& isolateUserFolders() {
  static QTemporaryDir dir;
  const QByteArray home = dir.path().toUtf8();
  qputenv("XDG_DATA_HOME", home + "/data");
  qputenv("XDG_CACHE_HOME", home + "/cache");
  qputenv("XDG_CONFIG_HOME", home + "/config");
  return dir;
}

// The median of the values (0 for none).
inline double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

// The largest and the smallest of the values (0 for none: a case skipped before its first round
// has none).
inline double largestOf(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}
inline double smallestOf(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Deletes what was left to be deleted later (closed documents, their windows), which no event
// loop of a benchmark's own runs.
inline void drainDeferredDeletes() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Runs the event loop until done() holds; false when the time runs out first.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// One archive download by a network station's agent from a fake on 127.0.0.1:port: the agent is
// started with the archive download on and timed until the archive is in and its connection is
// closed, then stopped. Answers whether it got that far in time and the seconds it took.
template <class Agent>
std::pair<bool, double> timeArchiveDownload(Agent& agent, quint16 port, int timeoutMs) {
  agent.setConnectionType(agent.ipConnectionName());
  agent.setNetworkAddress(QStringLiteral("127.0.0.1:%1").arg(port));
  agent.setPollInterval(3600.0);
  agent.setObtainArchive(true);

  QElapsedTimer timer;
  timer.start();
  agent.start();
  const bool done =
      runUntil([&] { return agent.archiveSuccessfullyObtained() && !agent.isUsingConnection(); }, timeoutMs);
  const double elapsed = double(timer.nsecsElapsed()) / 1e9;
  agent.stop();
  return {done, elapsed};
}

// The main of a benchmark program: the user's folders set aside, the classes registered (the
// core's, or a program of windows passes registerInterfaceClasses so that it can open a site), the
// log as the application runs it without echoing every line to the terminal, then the benchmarks
// the arguments pick. A program of widgets (Application: QApplication) draws on the offscreen
// platform unless told otherwise.
template <typename Application>
int runBenchmarkProgram(int argc, char** argv, void (*registerClasses)() = registerCoreClasses) {
  if (!std::is_same_v<Application, QCoreApplication> && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  isolateUserFolders();
  Application app(argc, argv);
  registerClasses();
  QVLog::setLogStandardError(false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

inline int runDownloadBenchmarks(int argc, char** argv) { return runBenchmarkProgram<QCoreApplication>(argc, argv); }
