#pragma once
// What the paced download benchmarks share: a station's fake played at its line speed on the
// master side of a real pseudo-terminal in a child process, and the CPU time of this whole
// process (user and system, every thread) as a share of one core while a download runs.
//
// A download at the station's own speed keeps the driver busy for as long as the wire takes, and
// every wake-up of the serial reader, the bridge and the agent in that time is paid for. The
// child sends what its fake answers in the small pieces a UART delivers (a millisecond's worth
// at a time), so this process sees the bytes as it would from a real adapter and the child's own
// work is not counted.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "DBManager.h"
#include "PseudoTerminalEndpoint.h"
#include "QVSerialManager.h"

// The master side of a pseudo-terminal that sends at a line speed: what the station answers
// waits here and goes out a millisecond's worth at a time.
class PacedTerminal : public QObject {
 public:
  // `received` gets what the far end writes to the station.
  PacedTerminal(double bitsPerSecond, std::function<void(const QByteArray&)> received)
      : bytesPerSecond_(bitsPerSecond / 10.0) {
    connect(&terminal_, &PseudoTerminalEndpoint::received, this, std::move(received));
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setInterval(1);
    connect(&ticker_, &QTimer::timeout, this, &PacedTerminal::tick);
  }

  bool open() { return terminal_.open(); }
  QString slavePath() const { return terminal_.slavePath(); }

  // The station's answer, sent at the line speed after whatever waits already.
  void send(const QByteArray& bytes) {
    if (pending_.isEmpty()) {
      clock_.start();
      sent_ = 0;
    }
    pending_ += bytes;
    if (!ticker_.isActive()) ticker_.start();
  }

 private:
  void tick() {
    const double due = double(clock_.nsecsElapsed()) / 1e9 * bytesPerSecond_ - double(sent_);
    const qsizetype count = std::min(pending_.size(), qsizetype(due));
    if (count > 0) {
      terminal_.write(pending_.left(count));
      pending_.remove(0, count);
      sent_ += count;
    }
    if (pending_.isEmpty()) ticker_.stop();
  }

  PseudoTerminalEndpoint terminal_;
  double bytesPerSecond_;
  QByteArray pending_;
  QElapsedTimer clock_;
  qint64 sent_ = 0;
  QTimer ticker_;
};

// The child's main once its station is set up on `terminal`: prints the terminal's path, then
// serves until its standard input closes (the benchmark ends it).
inline int servePacedTerminal(QCoreApplication& app, PacedTerminal& terminal) {
  if (!terminal.open()) return 1;
  std::printf("%s\n", terminal.slavePath().toLocal8Bit().constData());
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}

// The paced station as seen from here: this program started again as a child with
// `argument` (which makes it play the station), its terminal listed by the serial discovery
// under `portName`.
class PacedStation {
 public:
  PacedStation(const QString& argument, QString portName) : portName_(std::move(portName)) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setReadChannel(QProcess::StandardOutput);
    process_.start(QCoreApplication::applicationFilePath(), {argument});
    if (!process_.waitForStarted(10000)) return;
    QElapsedTimer waited;
    waited.start();
    while (!process_.canReadLine() && waited.elapsed() < 20000) process_.waitForReadyRead(100);
    const QString path = QString::fromLocal8Bit(process_.readLine()).trimmed();
    if (path.isEmpty()) return;
    QVSerialManager::registerPortForTesting(portName_, path);
    ready_ = true;
  }
  ~PacedStation() {
    QVSerialManager::unregisterPortForTesting(portName_);
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  PacedStation(const PacedStation&) = delete;
  PacedStation& operator=(const PacedStation&) = delete;

  bool ready() const { return ready_; }
  const QString& portName() const { return portName_; }

 private:
  QString portName_;
  QProcess process_;
  bool ready_ = false;
};

// What this process has spent, every thread of it.
inline double processCpuSeconds(double* systemSeconds = nullptr) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  if (systemSeconds) *systemSeconds = seconds(usage.ru_stime);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop from `begin` until `done`, adding up the process's CPU time and the wall
// time it took.
// Sets a station agent on `db` to download the archive of the paced station on `port` once (its
// live poll an hour away).
template <typename Agent>
void prepareArchiveDownload(Agent& agent, DBManager& db, const QString& port) {
  agent.initWithDB(&db);
  agent.setConnectionType(agent.serialConnectionName());
  agent.setPortName(port);
  agent.setPollInterval(3600.0);
  agent.setObtainArchive(true);
}

struct CpuShare {
  double cpuSeconds = 0;
  double systemSeconds = 0;
  double wallSeconds = 0;

  // Answers whether `done` came before `timeoutMs`; `seconds` is the wall time it took.
  bool measure(const std::function<void()>& begin, const std::function<bool()>& done, int timeoutMs,
               double& seconds) {
    double systemBefore = 0;
    const double before = processCpuSeconds(&systemBefore);
    QElapsedTimer timer;
    timer.start();
    begin();
    // The event loop sleeps between events; a look at `done` every 20 ms costs next to nothing
    // (unlike spinning the loop, which would be all this measured).
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    bool finished = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      finished = done();
      if (finished || timer.elapsed() > timeoutMs) loop.quit();
    });
    check.start();
    loop.exec();
    seconds = double(timer.nsecsElapsed()) / 1e9;
    wallSeconds += seconds;
    double systemAfter = 0;
    cpuSeconds += processCpuSeconds(&systemAfter) - before;
    systemSeconds += systemAfter - systemBefore;
    return finished;
  }

  void report(benchmark::State& state, double wireSeconds) const {
    state.counters["cpu_%_of_core"] = wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0.0;
    state.counters["cpu_s"] = cpuSeconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["kernel_%_of_cpu"] = cpuSeconds > 0 ? 100.0 * systemSeconds / cpuSeconds : 0.0;
    state.counters["wire_s"] = wireSeconds;
  }
};
