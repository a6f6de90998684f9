// A full Davis log download (a wrapped log: 513 pages, 2,560 records) into a site database file.
//
// The figure that matters is what the download costs the computer at the console's own speed
// (PacedStationBench.h): the console sends its pages at 19,200 baud from a child process over a
// pseudo-terminal while this process runs the agent through its serial bridge, and the benchmark
// reports this process's CPU time as a share of one core over the download (goal: under 3 %).
// The plain baseline beside it is a bare serial port that only asks for the same pages and ACKs
// each one.
//
// The unpaced pair measures throughput instead, over loopback TCP as fast as the console can
// send: the console answered by a bare client that only ACKs each page (the console's page
// building and the loopback), and the whole download by the Davis agent. The difference is the
// driver's own decoding and storing; at 19,200 baud the same bytes take about 71 s on the wire,
// and the driver's own cost should stay under 5 % of that.
//
// Run a Release build: bench_davis_download [--benchmark_filter=...]

#include <csignal>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "BenchSupport.h"
#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "Davis/FakeVantageConsole.h"
#include "PacedStationBench.h"
#include "QVLog.h"
#include "QVSerialManager.h"
#include "QVSerialPort.h"

namespace {

// Three records more than the log holds: it has wrapped inside a page, so the whole log is 513
// pages, the first coming round again as the last.
constexpr int kLogged = DavisProtocol::kArchiveRecordsInLog + 3;
constexpr int kPages = DavisProtocol::kFullLogPages;
constexpr int kRecords = DavisProtocol::kArchiveRecordsInLog;
// Console to computer: DMPAFT's ACK, the header, every page; 10 bits a byte at 19,200 baud.
constexpr double kWireBytes = 1.0 + DavisProtocol::kArchiveHeaderSize + double(kPages) * DavisProtocol::kArchivePageSize;
constexpr long kBaudRate = 19200;
constexpr double kWireSeconds = kWireBytes * 10.0 / double(kBaudRate);
constexpr char kStationArgument[] = "--paced-console";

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
constexpr int kPacedTimeoutMs = 300000;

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

// ---------------------------------------------------------------------------------------------
// Paced at 19,200 baud over a pseudo-terminal

// The child's main: the console with the full log on a paced terminal.
int runPacedConsole(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  FakeVantageEngine engine;
  engine.setArchiveRecords(theLog());
  PacedTerminal terminal(double(kBaudRate), [&engine](const QByteArray& bytes) { engine.feed(bytes); });
  QObject::connect(&engine, &FakeVantageEngine::output, &terminal, [&terminal](const QByteArray& bytes) { terminal.send(bytes); });
  engine.resetConversation();
  return servePacedTerminal(app, terminal);
}

// The agent on the paced console's port, started with the archive download on, until the
// archive is in and its exchange is over. The argument is the log level: 7 (debug, which logs
// every read of the link), 6 (info, the application's default, a status line for every page) or
// 5 (notices and worse), to tell the log's share apart.
void BM_DavisPacedDownload_Agent(benchmark::State& state) {
  const int previousLevel = QVLog::sharedLog()->logLevel();
  QVLog::sharedLog()->setLogLevel(int(state.range(0)));
  CpuShare share;
  for (auto _ : state) {
    PacedStation station(QString::fromLatin1(kStationArgument), QStringLiteral("cxpaced-davis"));
    if (!station.ready()) {
      state.SkipWithError("the paced console did not start");
      break;
    }
    QTemporaryDir dir;
    DBManager db;
    db.writeToPath(dir.filePath(QStringLiteral("weather.db")));
    DavisAgent agent;
    prepareArchiveDownload(agent, db, station.portName());
    double seconds = 0;
    const bool done = share.measure(
        [&] { agent.start(); }, [&] { return agent.archiveSuccessfullyObtained() && !agent.isUsingConnection(); },
        kPacedTimeoutMs, seconds);
    state.SetIterationTime(seconds);
    agent.stop();
    if (!done || agent.pageCount() != kPages) state.SkipWithError("the download did not complete");
  }
  share.report(state, kWireSeconds);
  state.counters["records"] = kRecords;
  QVLog::sharedLog()->setLogLevel(previousLevel);
}

// A bare serial port at 19,200 baud asks for the whole log and ACKs every page, looking at
// nothing: the reader thread hands each block to this thread, which counts it and answers.
class BarePortDownloader : public QObject, public QVSerialPortDelegate {
 public:
  explicit BarePortDownloader(const QString& device) : port_(device) { port_.setDelegate(this); }
  ~BarePortDownloader() override { port_.closePort(); }

  bool open() {
    if (!port_.openPort(this)) return false;
    port_.setBaudRate(kBaudRate);
    return true;
  }
  void begin() { port_.writeData("DMPAFT\n"); }
  bool done() const { return pages_ == kPages; }

  void didReceiveData(QVSerialPort&, const QByteArray& data) override {
    QMetaObject::invokeMethod(this, [this, data] { onData(data); }, Qt::QueuedConnection);
  }

 private:
  void onData(const QByteArray& data) {
    buffer_ += data;
    for (;;) {
      if (stage_ == 0 && buffer_.size() >= 1) {
        buffer_.remove(0, 1);
        port_.writeData(DavisProtocol::dmpaftArgumentForWholeLog());
        stage_ = 1;
      } else if (stage_ == 1 && buffer_.size() >= DavisProtocol::kArchiveHeaderSize) {
        buffer_.remove(0, DavisProtocol::kArchiveHeaderSize);
        port_.writeData(QByteArray(1, DavisProtocol::kAck));
        stage_ = 2;
      } else if (stage_ == 2 && buffer_.size() >= DavisProtocol::kArchivePageSize) {
        buffer_.remove(0, DavisProtocol::kArchivePageSize);
        ++pages_;
        port_.writeData(QByteArray(1, DavisProtocol::kAck));
      } else {
        return;
      }
    }
  }

  QVSerialPort port_;
  QByteArray buffer_;
  int stage_ = 0;
  int pages_ = 0;
};

void BM_DavisPacedDownload_BarePort(benchmark::State& state) {
  CpuShare share;
  for (auto _ : state) {
    PacedStation station(QString::fromLatin1(kStationArgument), QStringLiteral("cxpaced-bare-davis"));
    if (!station.ready()) {
      state.SkipWithError("the paced console did not start");
      break;
    }
    BarePortDownloader downloader(QVSerialManager::availablePorts().value(station.portName()));
    if (!downloader.open()) {
      state.SkipWithError("the terminal did not open");
      break;
    }
    double seconds = 0;
    const bool done =
        share.measure([&] { downloader.begin(); }, [&] { return downloader.done(); }, kPacedTimeoutMs, seconds);
    state.SetIterationTime(seconds);
    if (!done) state.SkipWithError("the pages did not arrive");
  }
  share.report(state, kWireSeconds);
}

BENCHMARK(BM_DavisPacedDownload_BarePort)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DavisPacedDownload_Agent)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Arg(7)->Arg(6)->Arg(5);
BENCHMARK(BM_ConsoleAloneOverLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DavisAgentFullLogDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], kStationArgument) == 0) return runPacedConsole(argc, argv);
  return runDownloadBenchmarks(argc, argv);
}
