// RainWise memory downloads into a site database file.
//
// The figure that matters is what a download costs the computer while it runs at the station's
// own speed (PacedStationBench.h): the logger sends its listing at its baud rate from a child
// process over a pseudo-terminal while this process runs the agent through its serial bridge,
// and the benchmark reports this process's CPU time as a share of one core over the download.
// Goal: under 3 % of a core for the CC-3000 at 115,200 baud and for the WS-2000 at 9,600 baud.
// The plain baseline beside them is a bare serial port that only reads the same paced listing.
//
// The unpaced pair measures throughput instead: the CC-3000 listing over loopback TCP as fast as
// the logger can send it, once read by a bare client and once downloaded by the agent; the
// difference is the driver's own decoding and storing.
//
// Run a Release build: bench_rainwise_download [--benchmark_filter=...]
// (scripts/bench.sh bench_rainwise_download).

#include <csignal>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <mutex>

#include "BenchSupport.h"
#include "DBManager.h"
#include "PacedStationBench.h"
#include "QVLog.h"
#include "QVSerialManager.h"
#include "QVSerialPort.h"
#include "RainWise/FakeCC3000Logger.h"
#include "RainWise/FakeWS2000Logger.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseCC3000Protocol.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWise/RainWiseWS2000Protocol.h"

namespace {

constexpr int kCC3000Records = 10000;
constexpr int kWS2000Records = 1000;
constexpr int kTimeoutMs = 300000;
constexpr char kStationArgument[] = "--paced-station=";

// ---------------------------------------------------------------------------------------------
// What the loggers hold

// Five-minute records ending an hour ago, with moving values.
QList<FakeCC3000Record> fullCC3000Memory() {
  QList<FakeCC3000Record> records;
  records.reserve(kCC3000Records);
  const QDateTime last = QDateTime::currentDateTime().addSecs(-3600);
  for (int i = 0; i < kCC3000Records; ++i) {
    FakeCC3000Record record;
    record.time = last.addSecs(qint64(i - kCC3000Records + 1) * 300);
    record.reading.temperature = 40.0 + (i % 400) * 0.1;
    record.reading.humidity = 30 + i % 60;
    record.reading.pressure = 29.5 + (i % 100) * 0.01;
    record.reading.windDirection = (i * 7) % 360;
    record.reading.windSpeed = (i % 25) * 0.5;
    record.reading.indoorTemperature = 66.0 + (i % 50) * 0.1;
    records.append(record);
  }
  return records;
}

const QList<FakeCC3000Record>& theCC3000Memory() {
  static const QList<FakeCC3000Record> memory = fullCC3000Memory();
  return memory;
}

// Memory lines of the WS-2000 ("M,MM/dd,HH:mm,temperature,humidity,pressure,direction,speed"),
// five minutes apart, ending an hour ago.
QList<QByteArray> fullWS2000Memory() {
  QList<QByteArray> lines;
  lines.reserve(kWS2000Records);
  const QDateTime last = QDateTime::currentDateTime().addSecs(-3600);
  for (int i = 0; i < kWS2000Records; ++i) {
    const QDateTime at = last.addSecs(qint64(i - kWS2000Records + 1) * 300);
    lines.append(QStringLiteral("M,%1,%2,%3,%4,%5,%6,%7")
                     .arg(at.toString(QStringLiteral("MM/dd")), at.toString(QStringLiteral("HH:mm")))
                     .arg(40.0 + (i % 400) * 0.1, 0, 'f', 1)
                     .arg(30 + i % 60)
                     .arg(29.5 + (i % 100) * 0.01, 0, 'f', 2)
                     .arg((i * 7) % 360)
                     .arg((i % 25) * 0.5, 0, 'f', 1)
                     .toLatin1());
  }
  return lines;
}

// The listing's bytes on the line: each record line and its CR LF, the leading CR LF and "OK".
double cc3000WireSeconds() {
  static const double seconds = [] {
    FakeCC3000Logger logger;
    double bytes = 2.0 + 4.0;
    for (const FakeCC3000Record& record : theCC3000Memory()) bytes += double(logger.recordLine(record).size()) + 2.0;
    return bytes * 10.0 / double(RainWiseCC3000Protocol::kBaudRate);
  }();
  return seconds;
}

double ws2000WireSeconds() {
  static const double seconds = [] {
    double bytes = 4.0;
    for (const QByteArray& line : fullWS2000Memory()) bytes += double(line.size()) + 2.0;
    return bytes * 10.0 / double(RainWiseWS2000Protocol::kBaudRate);
  }();
  return seconds;
}

// ---------------------------------------------------------------------------------------------
// The paced logger (child process)

// The child's main: the logger named after "--paced-station=" on a paced terminal.
int runPacedStation(int argc, char** argv, const QByteArray& which) {
  QCoreApplication app(argc, argv);
  std::unique_ptr<FakeLoggerEngine> engine;
  double bitsPerSecond = 0;
  if (which == "cc3000") {
    auto logger = std::make_unique<FakeCC3000Logger>();
    logger->setRecords(theCC3000Memory());
    engine = std::move(logger);
    bitsPerSecond = double(RainWiseCC3000Protocol::kBaudRate);
  } else if (which == "ws2000") {
    auto logger = std::make_unique<FakeWS2000Logger>();
    logger->setMemory(fullWS2000Memory());
    engine = std::move(logger);
    bitsPerSecond = double(RainWiseWS2000Protocol::kBaudRate);
  } else {
    return 2;
  }
  PacedTerminal terminal(bitsPerSecond, [&engine](const QByteArray& bytes) { engine->feed(bytes); });
  QObject::connect(engine.get(), &FakeLoggerEngine::output, &terminal, [&terminal](const QByteArray& bytes) { terminal.send(bytes); });
  engine->resetConversation();
  return servePacedTerminal(app, terminal);
}

QString stationArgument(const char* which) {
  return QStringLiteral("%1%2").arg(QLatin1String(kStationArgument), QLatin1String(which));
}

// The agent on the paced logger's port, started with the archive download on, until the archive
// is in and its exchange is over.
// The argument is the log level: 7 (debug, which logs every read of the link), 6 (info, the
// application's default, a status line for every record) or 5 (notices and worse), to tell the
// log's share apart.
template <class Agent>
void pacedAgentDownload(benchmark::State& state, const char* which, double wireSeconds, int records) {
  const int previousLevel = QVLog::sharedLog()->logLevel();
  QVLog::sharedLog()->setLogLevel(int(state.range(0)));
  CpuShare share;
  for (auto _ : state) {
    PacedStation station(stationArgument(which), QStringLiteral("cxpaced-%1").arg(QLatin1String(which)));
    if (!station.ready()) {
      state.SkipWithError("the paced logger did not start");
      break;
    }
    QTemporaryDir dir;
    DBManager db;
    db.writeToPath(dir.filePath(QStringLiteral("weather.db")));
    Agent agent;
    prepareArchiveDownload(agent, db, station.portName());
    agent.setReadTimeout(30.0);
    double seconds = 0;
    const bool done = share.measure(
        [&] { agent.start(); }, [&] { return agent.archiveSuccessfullyObtained() && !agent.isUsingConnection(); },
        kTimeoutMs, seconds);
    state.SetIterationTime(seconds);
    agent.stop();
    if (!done) state.SkipWithError("the download did not complete");
  }
  share.report(state, wireSeconds);
  state.counters["records"] = records;
  QVLog::sharedLog()->setLogLevel(previousLevel);
}

// A bare serial port at the line speed reads the paced listing and does nothing with it.
void pacedBarePortRead(benchmark::State& state, const char* which, const QByteArray& command, long bitsPerSecond,
                       double wireSeconds) {
  struct Counter : QVSerialPortDelegate {
    void didReceiveData(QVSerialPort&, const QByteArray& data) override {
      std::lock_guard lock(mutex);
      tail = (tail + data).right(8);
      bytes += data.size();
    }
    // The listing's "OK", not the one answering the command before it (which may come a pause
    // ahead of the listing's first line).
    bool ended() {
      std::lock_guard lock(mutex);
      return bytes >= listingBytes && tail.endsWith("\r\nOK\r\n");
    }
    std::mutex mutex;
    QByteArray tail;
    qint64 bytes = 0;
    qint64 listingBytes = 0;
  };
  CpuShare share;
  for (auto _ : state) {
    PacedStation station(stationArgument(which), QStringLiteral("cxpaced-bare-%1").arg(QLatin1String(which)));
    if (!station.ready()) {
      state.SkipWithError("the paced logger did not start");
      break;
    }
    Counter counter;
    // Nearly all of the listing (its bytes on the wire, less a margin for the count of its frame).
    counter.listingBytes = qint64(0.99 * wireSeconds * double(bitsPerSecond) / 10.0);
    QVSerialPort port(QVSerialManager::availablePorts().value(station.portName()));
    port.setDelegate(&counter);
    if (!port.openPort(&counter)) {
      state.SkipWithError("the terminal did not open");
      break;
    }
    port.setBaudRate(bitsPerSecond);
    double seconds = 0;
    const bool done =
        share.measure([&] { port.writeData(command); }, [&] { return counter.ended(); }, kTimeoutMs, seconds);
    state.SetIterationTime(seconds);
    port.closePort();
    if (!done) state.SkipWithError("the listing did not arrive");
  }
  share.report(state, wireSeconds);
}

void BM_CC3000PacedDownload_BarePort(benchmark::State& state) {
  pacedBarePortRead(state, "cc3000", "ECHO=OFF\rDOWNLOAD\r", RainWiseCC3000Protocol::kBaudRate, cc3000WireSeconds());
}

void BM_CC3000PacedDownload_Agent(benchmark::State& state) {
  pacedAgentDownload<RainWiseCC3000Agent>(state, "cc3000", cc3000WireSeconds(), kCC3000Records);
}

void BM_WS2000PacedDownload_BarePort(benchmark::State& state) {
  pacedBarePortRead(state, "ws2000", ":O\r", RainWiseWS2000Protocol::kBaudRate, ws2000WireSeconds());
}

void BM_WS2000PacedDownload_Agent(benchmark::State& state) {
  pacedAgentDownload<RainWiseWS2000Agent>(state, "ws2000", ws2000WireSeconds(), kWS2000Records);
}

// ---------------------------------------------------------------------------------------------
// Unpaced, over loopback TCP

void BM_CC3000UnpacedOverLoopback_LoggerAlone(benchmark::State& state) {
  for (auto _ : state) {
    FakeCC3000Logger logger;
    FakeLoggerServer server(logger);
    server.listen();
    logger.setRecords(theCC3000Memory());
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    QByteArray buffer;
    bool done = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
      buffer += socket.readAll();
      done = buffer.endsWith("\r\nOK\r\n");
    });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    socket.waitForConnected(5000);
    socket.write("ECHO=OFF\rDOWNLOAD\r");
    if (!runUntil([&] { return done; }, kTimeoutMs)) state.SkipWithError("the logger did not send its listing");
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["records"] = kCC3000Records;
}

void BM_CC3000UnpacedOverLoopback_Agent(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir dir;
    DBManager db;
    db.writeToPath(dir.filePath(QStringLiteral("weather.db")));
    FakeCC3000Logger logger;
    FakeLoggerServer server(logger);
    server.listen();
    logger.setRecords(theCC3000Memory());
    RainWiseCC3000Agent agent;
    agent.initWithDB(&db);
    const auto [done, elapsed] = timeArchiveDownload(agent, server.port(), kTimeoutMs);
    state.SetIterationTime(elapsed);
    if (!done || agent.currentRecord() != kCC3000Records) state.SkipWithError("the download did not complete");
  }
  state.counters["records"] = kCC3000Records;
}

BENCHMARK(BM_CC3000PacedDownload_BarePort)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_CC3000PacedDownload_Agent)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Arg(7)->Arg(6)->Arg(5);
BENCHMARK(BM_WS2000PacedDownload_BarePort)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WS2000PacedDownload_Agent)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Arg(7)->Arg(6)->Arg(5);
BENCHMARK(BM_CC3000UnpacedOverLoopback_LoggerAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CC3000UnpacedOverLoopback_Agent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kStationArgument, std::strlen(kStationArgument)) == 0)
      return runPacedStation(argc, argv, QByteArray(argv[i] + std::strlen(kStationArgument)));
  }
  return runDownloadBenchmarks(argc, argv);
}
