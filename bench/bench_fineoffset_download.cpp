// A full Fine Offset history (4080 records, the whole ring) read from the simulated console and
// stored into a site database file. On the real USB link the console answers about 30 reads a
// second, so the 4081 reads of such a poll (and the few blocks read twice) take about 136 s;
// decoding and storing should stay under 5 % of that.
//
// Three figures: the reads alone (a bare client that sends each read and waits for its 32 bytes),
// decoding and storing the 4080 downloaded records with nothing else, and the whole poll by the
// agent (reads, decoding, storing, the clear). The whole poll less the reads is the driver's cost.
//
// Run a Release build: bench_fineoffset_download [--benchmark_filter=...]

#include <csignal>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>

#include "BenchSupport.h"
#include "DBManager.h"
#include "FineOffset/FakeFineOffsetConsole.h"
#include "FineOffset/FineOffsetAgent.h"
#include "FineOffset/FineOffsetProtocol.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"

namespace {

constexpr int kRecords = FineOffsetProtocol::kRingRecords;
constexpr double kReadsPerSecondOnUSB = 30.0;
constexpr double kUSBSeconds = (kRecords + 1) / kReadsPerSecondOnUSB;

QList<QByteArray> fullHistory() {
  QList<QByteArray> records;
  for (int i = 0; i < kRecords + 7; ++i) {
    FakeFineOffsetRecord r;
    r.delayMinutes = 5;
    r.indoorTemperatureTenths = 200 + i % 30;
    r.indoorHumidity = 35 + i % 10;
    r.outdoorTemperatureTenths = -50 + i % 200;
    r.outdoorHumidity = 40 + i % 50;
    r.pressureTenths = 10000 + i % 300;
    r.windAverageTenths = i % 80;
    r.windGustTenths = i % 120;
    r.windDirectionByte = i % 16;
    r.rainCounts = i / 10;
    records.append(r.bytes());
  }
  return records;
}

std::unique_ptr<FakeFineOffsetConsole> fullConsole() {
  auto console = std::make_unique<FakeFineOffsetConsole>();
  console->logRecords(fullHistory());
  return console;
}

void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_ReadsAlone(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<FakeFineOffsetConsole> console = fullConsole();
    console->open();
    int received = 0;
    int reads = 0;
    std::uint16_t address = 0x0100;
    console->setInputReportHandler([&](const QByteArray&) { ++received; });
    QElapsedTimer timer;
    timer.start();
    // The control block, then every record: one read at a time, each waiting for its answer.
    for (reads = 0; reads <= kRecords; ++reads) {
      const QByteArray command = FineOffsetProtocol::readBlockCommand(reads == 0 ? 0 : address);
      console->setOutputReport(0, command);
      const int expected = 4 * (reads + 1);
      runUntil([&] { return received >= expected; });
      if (reads > 0) address = FineOffsetProtocol::nextRecordAddress(address);
    }
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["usb_s"] = kUSBSeconds;
}

void BM_DecodeAndStore(benchmark::State& state) {
  QList<QByteArray> records = fullHistory().mid(7);
  double seconds = 0.0;
  for (auto _ : state) {
    QTemporaryDir dir;
    DBManager db;
    db.writeToPath(dir.filePath(QStringLiteral("weather.db")));
    FineOffsetAgent agent;
    agent.initWithDB(&db);
    agent.setIsRunning(true);
    QElapsedTimer timer;
    timer.start();
    agent.processDownloadedRecords(records, QDateTime::currentDateTimeUtc());
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    seconds += elapsed;
    state.SetIterationTime(elapsed);
    agent.setIsRunning(false);
  }
  state.counters["share_of_usb_%"] = 100.0 * seconds / double(state.iterations()) / kUSBSeconds;
}

void BM_AgentFullPoll(benchmark::State& state) {
  double seconds = 0.0;
  for (auto _ : state) {
    QTemporaryDir dir;
    DBManager db;
    db.writeToPath(dir.filePath(QStringLiteral("weather.db")));
    ScriptedUSBBus bus;
    USBAgent::setHIDDeviceManagerFactoryForTesting([&bus] { return bus.makeManager(); });
    FineOffsetAgent agent;
    agent.initWithDB(&db);
    agent.setPollIntervalSecondsForTesting(3600.0);
    agent.start();
    std::unique_ptr<FakeFineOffsetConsole> console = fullConsole();
    FakeFineOffsetConsole* raw = console.get();
    QElapsedTimer timer;
    timer.start();
    bus.plug(std::move(console));
    runUntil([&] { return !agent.isPolling(); });
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    if (raw->reads.size() < kRecords + 1) state.SkipWithError("the poll did not read the whole ring");
    seconds += elapsed;
    state.SetIterationTime(elapsed);
    agent.stop();
    USBAgent::setHIDDeviceManagerFactoryForTesting({});
  }
  state.counters["usb_s"] = kUSBSeconds;
  state.counters["records"] = kRecords;
}

BENCHMARK(BM_ReadsAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeAndStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AgentFullPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  isolateUserFolders();
  QCoreApplication app(argc, argv);
  QVLog::setLogStandardError(false);
  QTemporaryDir credentials;
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(credentials.filePath(QStringLiteral("c.json"))));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CredentialStore::setShared(nullptr);
  return 0;
}
