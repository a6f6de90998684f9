// The built-in web server against one LAN peer that holds on to it, on the loopback:
//
// - FreshRequestFromAnotherPeer: the time from connecting to the last byte of one request from
//   127.0.0.2 (a page of the sites list), with no crowd, while 127.0.0.1 holds 10,000 idle
//   connections, and while it has 200 clients sending their request heads a byte every 200 ms.
//   Goal: under a second with either crowd. The crowd runs in a child process of its own (this
//   program started again with --crowd), so that its descriptors are not the server's.
//   Arg 3: 200 peers (127.0.1.0 and on) each holding 128 idle connections, more than the
//   server's descriptors take (it stops at its limit less the reserve) and more than its listening
//   queue holds beyond that; rss_growth_mb is what the server's process grew by the crowd.
//   Goal: under a second, worst round included.
// - KeepAliveClients: requests per second of 32 and of 100 keep-alive clients of one peer asking
//   for the sites list, a short round of each in turn in every iteration; ratio = 100 / 32.
//   Goal: 0.5 or more.
// - LargePageOnAKeptAliveConnection: one client asking again and again on one connection for an
//   agent's JSON page larger than 64 KiB, beside the same for the sites list (a few hundred bytes):
//   requests per second of each, a round of each in turn.
//
// Run a Release build: bench_http_connections [--benchmark_filter=...]

#include <csignal>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "BenchSupport.h"
#include "HTTPServer/ClientCrowd.h"
#include "HTTPServer/GCXHTTPConnection.h"
#include "HTTPServer/GCXHTTPServer.h"
#include "TestAgent.h"

namespace {

constexpr in_addr_t kAnotherPeer = 0x7F000002;

void raiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The application's server, on this thread, with one open document whose agent has enough
// properties for its JSON page to pass 64 KiB.
struct WebServer {
  std::unique_ptr<TestAgent> agent;
  std::unique_ptr<GCXHTTPServer> server;
  quint16 port = 0;
  QByteArray largePagePath;

  WebServer() {
    agent = std::make_unique<TestAgent>();
    agent->initWithDB(nullptr);
    for (CXProperty* property : agent->addExtraProperties(400)) property->setValue(60.5);
    largePagePath = "/" + agent->uuid().toUtf8() + ".json";
    server = std::make_unique<GCXHTTPServer>([this] {
      return QList<GCXSiteDocument>{{QUrl::fromLocalFile(QStringLiteral("/home/weather/Hill Top.cxsite")), agent.get()}};
    });
    server->setConnectionClass(&GCXHTTPConnection::create);
    server->setInterface(QHostAddress(QHostAddress::LocalHost));
    if (!server->start()) port = server->listeningPort();
  }
};

WebServer* web = nullptr;

// The crowd of one peer in a child process: started, connected, then ended with the benchmark.
class CrowdProcess {
 public:
  // `peers` addresses from 127.0.1.`firstPeer` on, when more than one.
  CrowdProcess(const char* behaviour, int count, int peers = 1, int firstPeer = 0) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/proc/self/exe"),
                   {QStringLiteral("--crowd"), QString::fromLatin1(behaviour), QString::number(count),
                    QString::number(web->port), QString::number(peers), QString::number(firstPeer)});
    // Ready once every client is connected; the server runs meanwhile.
    ready_ = process_.waitForStarted(5000) &&
             runUntil([this] { return process_.canReadLine() || process_.state() != QProcess::Running; }, 60000) &&
             process_.readLine().startsWith("ready");
  }
  ~CrowdProcess() {
    process_.terminate();
    runUntil([this] { return process_.state() == QProcess::NotRunning; }, 10000);
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
    // The server lets go of the crowd's connections.
    runUntil([] { return web->server->numberOfHTTPConnections() + web->server->numberOfWaitingClients() == 0; }, 30000);
  }
  bool ready() const { return ready_; }

 private:
  QProcess process_;
  bool ready_ = false;
};

int runCrowd(const char* behaviour, int count, quint16 port, int peers, int firstPeer) {
  raiseDescriptorLimit();
  ClientCrowd::Options options;
  options.driveFromEventLoop = false;
  options.behaviour = std::strcmp(behaviour, "slow") == 0 ? ClientCrowd::Behaviour::Slow : ClientCrowd::Behaviour::Idle;
  if (peers > 1) {
    options.from = 0x7F000100 + in_addr_t(firstPeer);
    options.peers = peers;
  }
  ClientCrowd crowd(port, count, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A crowd larger than the server takes is ready once its connections stop growing.
  auto lastGrowth = std::chrono::steady_clock::now();
  int most = 0;
  while (crowd.connectedClients() < count && std::chrono::steady_clock::now() < deadline) {
    crowd.step(10);
    if (crowd.connectedClients() > most) {
      most = crowd.connectedClients();
      lastGrowth = std::chrono::steady_clock::now();
    } else if (peers > 1 && std::chrono::steady_clock::now() - lastGrowth > std::chrono::seconds(3)) {
      break;
    }
  }
  std::printf("ready %d\n", crowd.connectedClients());
  std::fflush(stdout);
  for (;;) crowd.step(20);
}

// The resident memory of this process, in MB.
double residentMB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

// 0: no crowd; 1: 10,000 idle connections; 2: 200 slow clients; 3: 200 peers of 128 idle ones.
void BM_FreshRequestFromAnotherPeer(benchmark::State& state) {
  if (web->port == 0) {
    state.SkipWithError("server did not start");
    return;
  }
  const double residentBefore = residentMB();
  std::unique_ptr<CrowdProcess> crowd;
  if (state.range(0) == 1) crowd = std::make_unique<CrowdProcess>("idle", 10000);
  if (state.range(0) == 2) crowd = std::make_unique<CrowdProcess>("slow", 200);
  // Two processes, as one has fewer descriptors than the crowd needs.
  std::unique_ptr<CrowdProcess> secondHalf;
  if (state.range(0) == 3) {
    crowd = std::make_unique<CrowdProcess>("idle", 100 * 128, 100, 0);
    secondHalf = std::make_unique<CrowdProcess>("idle", 100 * 128, 100, 100);
    if (!secondHalf->ready()) {
      state.SkipWithError("the crowd did not connect");
      return;
    }
  }
  if (crowd && !crowd->ready()) {
    state.SkipWithError("the crowd did not connect");
    return;
  }
  double worstMs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    ClientCrowd other(web->port, 1, {.from = kAnotherPeer});
    if (!runUntil([&] { return other.answers() > 0; }, 20000)) {
      state.SkipWithError("no answer within 20 s");
      return;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    worstMs = std::max(worstMs, seconds * 1000);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["peer_connections"] = double(web->server->numberOfHTTPConnections());
  state.counters["peer_waiting"] = double(web->server->numberOfWaitingClients());
  state.counters["rss_growth_mb"] = residentMB() - residentBefore;
}

// Clients on a thread of their own for `duration`, while this thread runs the server; answers
// per second.
double rateOf(ClientCrowd& crowd, std::chrono::milliseconds duration) {
  std::atomic<bool> done = false;
  int answers = 0;
  std::thread clients([&] {
    const int before = crowd.answers();
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) crowd.step(1);
    answers = crowd.answers() - before;
    done = true;
  });
  runUntil([&] { return done.load(); }, int(duration.count()) + 30000);
  clients.join();
  return double(answers) / (double(duration.count()) / 1000.0);
}

// Two sets of clients of their own peer addresses (each gets all the slots it asks for), a
// round of each in turn; the first and second rates and their ratio.
void sideBySide(benchmark::State& state, ClientCrowd::Options first, int firstCount, ClientCrowd::Options second,
                int secondCount, const char* firstName, const char* secondName) {
  if (web->port == 0) {
    state.SkipWithError("server did not start");
    return;
  }
  constexpr std::chrono::milliseconds kRound{400};
  first.driveFromEventLoop = false;
  second.driveFromEventLoop = false;
  std::unique_ptr<ClientCrowd> a;
  std::unique_ptr<ClientCrowd> b;
  // Made on the clients' thread's behalf here; they are only stepped there.
  a = std::make_unique<ClientCrowd>(web->port, firstCount, first);
  b = std::make_unique<ClientCrowd>(web->port, secondCount, second);
  double firstTotal = 0;
  double secondTotal = 0;
  for (auto _ : state) {
    firstTotal += rateOf(*a, kRound);
    secondTotal += rateOf(*b, kRound);
  }
  const double rounds = double(state.iterations());
  state.counters[firstName] = firstTotal / rounds;
  state.counters[secondName] = secondTotal / rounds;
  state.counters["ratio"] = firstTotal > 0 ? secondTotal / firstTotal : 0.0;
  state.counters["lost"] = double(a->lost() + b->lost());
}

void BM_KeepAliveClients_100Beside32(benchmark::State& state) {
  sideBySide(state, {.from = 0x7F000003}, 32, {.from = 0x7F000004}, 100, "clients32_per_s", "clients100_per_s");
}

void BM_LargePageOnAKeptAliveConnection(benchmark::State& state) {
  sideBySide(state, {.from = 0x7F000005}, 1, {.from = 0x7F000006, .path = web->largePagePath}, 1, "small_per_s",
             "large_per_s");
  QByteArray page;
  {
    GCXHTTPResponse response(web->server->siteProvider(), web->port);
    response.initWithURI(QString::fromUtf8(web->largePagePath));
    page = response.htmlResponse();
  }
  state.counters["large_bytes"] = double(page.size());
}

BENCHMARK(BM_FreshRequestFromAnotherPeer)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepAliveClients_100Beside32)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargePageOnAKeptAliveConnection)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 7 && std::strcmp(argv[1], "--crowd") == 0)
    return runCrowd(argv[2], std::atoi(argv[3]), quint16(std::atoi(argv[4])), std::atoi(argv[5]), std::atoi(argv[6]));
  isolateUserFolders();
  QCoreApplication app(argc, argv);
  QVLog::setLogStandardError(false);
  raiseDescriptorLimit();
  WebServer server;
  web = &server;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  web = nullptr;
  return 0;
}
