// A full Davis log download (a wrapped log: 513 pages, 2,560 records) from the scripted console
// over loopback TCP, as fast as the console can send, into a site database file. At 19,200 baud
// the same bytes take about 71 s on the wire; the driver's own cost (decoding, the twins and
// storing every row) should stay under 5 % of that.
//
// Two figures: the console alone, answered by a bare client that only ACKs each page (the
// console's page building and the loopback), and the whole download by the Davis agent. The
// difference is the driver's cost.
//
// Run a Release build: bench_davis_download [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "BenchSupport.h"
#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "Davis/FakeVantageConsole.h"
#include "QVLog.h"

namespace {

// Three records more than the log holds: it has wrapped inside a page, so the whole log is 513
// pages, the first coming round again as the last.
constexpr int kLogged = DavisProtocol::kArchiveRecordsInLog + 3;
constexpr int kPages = DavisProtocol::kFullLogPages;
constexpr int kRecords = DavisProtocol::kArchiveRecordsInLog;
// Console to computer: DMPAFT's ACK, the header, every page; 10 bits a byte at 19,200 baud.
constexpr double kWireBytes = 1.0 + DavisProtocol::kArchiveHeaderSize + double(kPages) * DavisProtocol::kArchivePageSize;
constexpr double kWireSeconds = kWireBytes * 10.0 / 19200.0;

// A log like a station's: five-minute records with the usual sensors, some rain.
QList<QByteArray> fullLog() {
  QList<QByteArray> records;
  records.reserve(kLogged);
  const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
  for (int i = 0; i < kLogged; ++i) {
    const QDateTime at = start.addSecs(qint64(i) * 300);
    FakeArchiveRecord r;
    r.stamp = DavisProtocol::ArchiveStamp{at.date().year(), at.date().month(), at.date().day(), at.time().hour(),
                                          at.time().minute()};
    r.outsideTemperatureTenths = 400 + (i % 200);
    r.outsideHumidity = 40 + i % 50;
    r.insideTemperatureTenths = 690 + i % 20;
    r.insideHumidity = 35 + i % 5;
    r.barometerThousandths = 29800 + i % 400;
    r.averageWindSpeed = i % 15;
    r.prevailingWindDirectionCode = i % 16;
    r.solarRadiation = (i % 288) < 144 ? (i % 144) * 5 : 0;
    r.rainClicks = i % 37 == 0 ? 2 : 0;
    r.highRainRateClicks = i % 37 == 0 ? 30 : 0;
    records.append(r.bytes());
  }
  return records;
}

const QList<QByteArray>& theLog() {
  static const QList<QByteArray> log = fullLog();
  return log;
}

constexpr int kTimeoutMs = 120000;

// The far end of the download without a driver: ACK every page, look at nothing.
class BareDownloader {
 public:
  explicit BareDownloader(quint16 port) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { onData(); });
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket_.waitForConnected(5000);
    socket_.write("DMPAFT\n");
  }
  bool done() const { return pages_ == kPages; }

 private:
  void onData() {
    buffer_ += socket_.readAll();
    for (;;) {
      if (stage_ == 0 && buffer_.size() >= 1) {
        buffer_.remove(0, 1);
        socket_.write(DavisProtocol::dmpaftArgumentForWholeLog());
        stage_ = 1;
      } else if (stage_ == 1 && buffer_.size() >= DavisProtocol::kArchiveHeaderSize) {
        buffer_.remove(0, DavisProtocol::kArchiveHeaderSize);
        socket_.write(QByteArray(1, DavisProtocol::kAck));
        stage_ = 2;
      } else if (stage_ == 2 && buffer_.size() >= DavisProtocol::kArchivePageSize) {
        buffer_.remove(0, DavisProtocol::kArchivePageSize);
        ++pages_;
        socket_.write(QByteArray(1, DavisProtocol::kAck));
      } else {
        return;
      }
    }
  }

  QTcpSocket socket_;
  QByteArray buffer_;
  int stage_ = 0;
  int pages_ = 0;
};

void reportAgainstTheWire(benchmark::State& state) {
  state.counters["wire_s"] = kWireSeconds;
  state.counters["records"] = kRecords;
}

void BM_ConsoleAloneOverLoopback(benchmark::State& state) {
  for (auto _ : state) {
    FakeVantageConsole console;
    console.listen();
    console.engine().setArchiveRecords(theLog());
    QElapsedTimer timer;
    timer.start();
    BareDownloader downloader(console.port());
    if (!runUntil([&] { return downloader.done(); }, kTimeoutMs))
      state.SkipWithError("the console did not send every page");
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  reportAgainstTheWire(state);
}

void BM_DavisAgentFullLogDownload(benchmark::State& state) {
  double seconds = 0.0;
  for (auto _ : state) {
    QTemporaryDir dir;
    DBManager db;
    db.writeToPath(dir.filePath(QStringLiteral("weather.db")));
    FakeVantageConsole console;
    console.listen();
    console.engine().setArchiveRecords(theLog());
    DavisAgent agent;
    agent.initWithDB(&db);
    const auto [done, elapsed] = timeArchiveDownload(agent, console.port(), kTimeoutMs);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (!done || agent.pageCount() != kPages) state.SkipWithError("the download did not complete");
  }
  reportAgainstTheWire(state);
  state.counters["share_of_wire_%"] = 100.0 * seconds / double(state.iterations()) / kWireSeconds;
}

BENCHMARK(BM_ConsoleAloneOverLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DavisAgentFullLogDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runDownloadBenchmarks(argc, argv); }
