// A full CC-3000 memory download (10,000 records) from the scripted logger over loopback TCP, as
// fast as the logger can send, into a site database file. At 115,200 baud the same listing takes
// over a minute on the wire; the driver's own cost (decoding the lines, the twins and storing
// every row) should stay under 5 % of that.
//
// Two figures: the logger alone, answered by a bare client that only reads the listing to its
// "OK" line (the logger's line building and the loopback), and the whole first exchange of the
// CC-3000 agent (set-up, memory query, download). The difference is the driver's cost.
//
// Run a Release build: bench_rainwise_download [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>

#include "BenchSupport.h"
#include "Clock.h"
#include "DBManager.h"
#include "FakeCC3000Logger.h"
#include "QVLog.h"
#include "RainWiseCC3000/RainWiseCC3000Agent.h"

namespace {

constexpr int kRecords = 10000;

// Five-minute records ending an hour ago, with moving values.
QList<FakeCC3000Record> fullMemory() {
  QList<FakeCC3000Record> records;
  records.reserve(kRecords);
  const QDateTime last = QDateTime::currentDateTime().addSecs(-3600);
  for (int i = 0; i < kRecords; ++i) {
    FakeCC3000Record record;
    record.time = last.addSecs(qint64(i - kRecords + 1) * 300);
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

const QList<FakeCC3000Record>& theMemory() {
  static const QList<FakeCC3000Record> memory = fullMemory();
  return memory;
}

// The listing's bytes on the line: each record line and its CR LF, the leading CR LF and "OK".
double wireSeconds() {
  static const double seconds = [] {
    FakeCC3000Logger logger;
    double bytes = 2.0 + 4.0;
    for (const FakeCC3000Record& record : theMemory()) bytes += double(logger.recordLine(record).size()) + 2.0;
    return bytes * 10.0 / double(RainWiseCC3000Protocol::kBaudRate);
  }();
  return seconds;
}

constexpr int kTimeoutMs = 300000;

void reportAgainstTheWire(benchmark::State& state) {
  state.counters["wire_s"] = wireSeconds();
  state.counters["records"] = kRecords;
}

void BM_LoggerAloneOverLoopback(benchmark::State& state) {
  for (auto _ : state) {
    FakeCC3000Logger logger;
    FakeLoggerServer server(logger);
    server.listen();
    logger.setRecords(theMemory());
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
  reportAgainstTheWire(state);
}

void BM_CC3000AgentFullMemoryDownload(benchmark::State& state) {
  double seconds = 0.0;
  for (auto _ : state) {
    QTemporaryDir dir;
    DBManager db;
    db.writeToPath(dir.filePath(QStringLiteral("weather.db")));
    FakeCC3000Logger logger;
    FakeLoggerServer server(logger);
    server.listen();
    logger.setRecords(theMemory());
    RainWiseCC3000Agent agent;
    agent.initWithDB(&db);
    const auto [done, elapsed] = timeArchiveDownload(agent, server.port(), kTimeoutMs);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (!done || agent.currentRecord() != kRecords) state.SkipWithError("the download did not complete");
  }
  reportAgainstTheWire(state);
  state.counters["share_of_wire_%"] = 100.0 * seconds / double(state.iterations()) / wireSeconds();
}

BENCHMARK(BM_LoggerAloneOverLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CC3000AgentFullMemoryDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runDownloadBenchmarks(argc, argv); }
