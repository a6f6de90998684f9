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
//   Arg 4: at a descriptor limit of 8,192, 1,000 peers each holding 12 idle connections; arg 5: the
//   same limit, 200 peers of 50 idle ones; arg 6: at a limit of 128, 4 peers with 60 clients each
//   sending their request heads a byte every 200 ms. Goal: under a second, max_ms included, none
//   unanswered or refused.
//   Each iteration's client comes from a peer address of its own (127.0.0.2, 127.0.0.3, ...), so
//   every one is new to the server; p50_ms and max_ms are their times to the answer's last byte.
// - KeepAliveClients: requests per second of 32 and of 100 keep-alive clients of one peer asking
//   for the sites list, a short round of each in turn in every iteration; ratio = 100 / 32.
//   Goal: 0.5 or more.
// - LargePageOnAKeptAliveConnection: one client asking again and again on one connection for an
//   agent's JSON page larger than 64 KiB, beside the same for the sites list (a few hundred bytes):
//   requests per second of each, a round of each in turn.
//
// Run a Release build: bench_http_connections [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>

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
      return QList<GCXSiteDocument>{
          {QUrl::fromLocalFile(QStringLiteral("/home/weather/Hill Top.cxsite")), agent.get()}};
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

// The crowds beside which a fresh peer asks for a page. A crowd of many peers larger than one
// process's descriptors runs in two processes; `limit` is the server's descriptor limit during
// the case (0: the process's own).
struct Crowd {
  const char* behaviour = nullptr;  // none: no crowd
  int clients = 0;
  int peers = 1;
  rlim_t limit = 0;
  bool twoProcesses = false;
};

const Crowd kCrowds[] = {
    {},
    {"idle", 10000},
    {"slow", 200},
    {"idle", 200 * 128, 200, 0, true},
    {"idle", 1000 * 12, 1000, 8192},
    {"idle", 200 * 50, 200, 8192},
    {"slow", 240, 4, 128},
};

// How long one fresh client is given before it counts as unanswered.
constexpr int kFreshClientWaitMs = 10000;

// The server's soft descriptor limit lowered for a case, and restored after it.
class ServerDescriptorLimit {
 public:
  explicit ServerDescriptorLimit(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    if (limit == 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(limit, saved_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ServerDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  // The fresh clients' sockets lie above it, so that the low descriptors are the server's.
  int aboveTheLimit() const {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur == saved_.rlim_cur ? 0 : int(now.rlim_cur) + 64;
  }

 private:
  rlimit saved_{};
};

// Each iteration a client of a peer new to the server (127.0.0.2, 127.0.0.3, ...) asks for the
// sites list: its time from connecting to the last byte of the answer. p50_ms and max_ms over the
// iterations; unanswered: clients without a whole answer within 10 s (their time counts as 10 s);
// refused: answers other than 200; retransmits: the connection attempts and segments the fresh
// clients' systems sent again (a dropped first attempt costs a second).
void BM_FreshRequestFromAnotherPeer(benchmark::State& state) {
  if (web->port == 0) {
    state.SkipWithError("server did not start");
    return;
  }
  const Crowd& shape = kCrowds[state.range(0)];
  const ServerDescriptorLimit limit(shape.limit);
  const double residentBefore = residentMB();
  std::unique_ptr<CrowdProcess> crowd;
  std::unique_ptr<CrowdProcess> secondHalf;
  if (shape.behaviour && shape.twoProcesses) {
    crowd = std::make_unique<CrowdProcess>(shape.behaviour, shape.clients / 2, shape.peers / 2, 0);
    secondHalf = std::make_unique<CrowdProcess>(shape.behaviour, shape.clients / 2, shape.peers / 2, shape.peers / 2);
  } else if (shape.behaviour) {
    crowd = std::make_unique<CrowdProcess>(shape.behaviour, shape.clients, shape.peers, 0);
  }
  if ((crowd && !crowd->ready()) || (secondHalf && !secondHalf->ready())) {
    state.SkipWithError("the crowd did not connect");
    return;
  }
  // The crowd is ready once the server holds what it will of it: idle clients join the listening
  // queue only a second after they connect, slow ones with their first byte.
  if (crowd) {
    qsizetype most = 0;
    QElapsedTimer sinceGrowth;
    sinceGrowth.start();
    runUntil(
        [&] {
          const qsizetype held = web->server->numberOfHTTPConnections() + web->server->numberOfWaitingClients();
          if (held > most) {
            most = held;
            sinceGrowth.restart();
          }
          return sinceGrowth.elapsed() > 2000;
        },
        60000);
  }
  std::vector<double> times;
  int unanswered = 0;
  int refused = 0;
  unsigned retransmissions = 0;
  in_addr_t fresh = kAnotherPeer;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    FreshClient client(web->port, fresh++, "/sites.json", limit.aboveTheLimit());
    const bool answered = runUntil([&] { return client.step(); }, kFreshClientWaitMs) && client.status() != 0;
    const double seconds = answered ? double(timer.nsecsElapsed()) / 1e9 : kFreshClientWaitMs / 1000.0;
    if (!answered) ++unanswered;
    if (answered && client.status() != 200) ++refused;
    retransmissions += client.retransmissions();
    times.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  std::sort(times.begin(), times.end());
  state.counters["p50_ms"] = times.empty() ? 0.0 : times[times.size() / 2];
  state.counters["max_ms"] = times.empty() ? 0.0 : times.back();
  state.counters["unanswered"] = unanswered;
  state.counters["refused"] = refused;
  state.counters["retransmits"] = retransmissions;
  state.counters["peer_connections"] = double(web->server->numberOfHTTPConnections());
  state.counters["peer_waiting"] = double(web->server->numberOfWaitingClients());
  state.counters["rss_growth_mb"] = residentMB() - residentBefore;
  const double slowest = times.empty() ? 0.0 : times.back();
  const bool met = slowest < 1000 && unanswered == 0 && refused == 0;
  std::printf(
      "FreshRequestFromAnotherPeer/%d: %s: slowest %.0f ms, %d unanswered, %d refused (goal: every one under "
      "1 s, none unanswered or refused)\n",
      int(state.range(0)), met ? "goal met" : "GOAL MISSED", slowest, unanswered, refused);
  std::fflush(stdout);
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

BENCHMARK(BM_FreshRequestFromAnotherPeer)
    ->DenseRange(0, 6)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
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
