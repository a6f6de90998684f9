// The built-in web server under several keep-alive clients on 127.0.0.1: requests per second and
// the latency of a request (p50, p99 in ms, from sending it to its last byte) for "/sites.json"
// and for an agent's JSON (both versions) and HTML page, beside plain servers on the same machine
// answering with the same bytes: nginx (one process, as our server has one thread) serving the
// agent's JSON as a file, a trivial QTcpServer that writes one fixed response per request, and
// Python's http.server serving a file. The goal: the agent's JSON at half nginx's rate or more at
// 16 connections, with a p99 of 5 ms or less.
//
// The servers run on threads (or processes) of their own; the clients are non-blocking sockets
// driven by poll() on the benchmark's thread, each with one request in flight. nginx comes from
// the Debian package nginx-light (scripts/bench.sh installs it); without it its benchmark is
// skipped with a message.
//
// Run a Release build: bench_http_server [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "CXProperty.h"
#include "HTTPServer/GCXHTTPConnection.h"
#include "HTTPServer/GCXHTTPServer.h"
#include "Services/CredentialStore.h"

namespace {

constexpr int kRequestsPerIteration = 256;

// A station with the properties of a typical console, none of them stored.
class BenchStation : public WeatherAgent {
 public:
  void addReadings() {
    const auto add = [this](std::unique_ptr<CXProperty> property, double value) {
      addProperty(std::move(property))->setValue(value);
    };
    add(CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outdoor Temperature")), 71.5);
    add(CXProperty::temperaturePropertyNamed(QStringLiteral("indoorTemperature"), QStringLiteral("Indoor Temperature")), 70.2);
    add(CXProperty::temperaturePropertyNamed(QStringLiteral("dewPoint"), QStringLiteral("Dew Point")), 55.1);
    add(CXProperty::temperaturePropertyNamed(QStringLiteral("windChill"), QStringLiteral("Wind Chill")), 71.5);
    add(CXProperty::temperaturePropertyNamed(QStringLiteral("heatIndex"), QStringLiteral("Heat Index")), 72.0);
    add(CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Outdoor Humidity")), 55.0);
    add(CXProperty::humidityPropertyNamed(QStringLiteral("indoorHumidity"), QStringLiteral("Indoor Humidity")), 40.0);
    add(CXProperty::pressurePropertyNamed(QStringLiteral("barometer"), QStringLiteral("Barometer")), 29.92);
    add(CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed")), 5.0);
    add(CXProperty::velocityPropertyNamed(QStringLiteral("windGust"), QStringLiteral("Wind Gust")), 9.0);
    add(CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Wind Direction")), 225.0);
    add(CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Day Rain")), 0.12);
    add(CXProperty::lengthPropertyNamed(QStringLiteral("rainRate"), QStringLiteral("Rain Rate")), 0.0);
    add(CXProperty::radiationPropertyNamed(QStringLiteral("solarRadiation"), QStringLiteral("Solar Radiation")), 640.0);
    auto forecast = CXProperty::stringPropertyNamed(QStringLiteral("forecast"), QStringLiteral("Forecast"));
    addProperty(std::move(forecast))->setStringValue(QStringLiteral("Partly cloudy"));
  }

  QStringList instrumentWindowClasses() const override { return {}; }
  QString agentName() const override { return QStringLiteral("Bench Station"); }
  QString agentDescription() const override { return QStringLiteral("A station for the benchmarks."); }
  QString agentImage() const override { return {}; }
  QString viewControllerClass() const override { return {}; }
  QList<CXProperty*> temperatureProperties() const override { return {}; }
  QList<CXProperty*> rainProperties() const override { return {}; }
  QList<CXProperty*> windProperties() const override { return {}; }
  QList<CXProperty*> humidityProperties() const override { return {}; }
  QString archiveClassName() const override { return QStringLiteral("BenchStation"); }
};

// Runs a function on a thread with its own event loop and waits for it.
class ServerThread {
 public:
  ServerThread() {
    thread_.start();
    context_.moveToThread(&thread_);
  }
  ~ServerThread() {
    thread_.quit();
    thread_.wait();
  }
  template <typename F>
  void run(F&& f) {
    QMetaObject::invokeMethod(&context_, std::forward<F>(f), Qt::BlockingQueuedConnection);
  }

 private:
  QThread thread_;
  QObject context_;
};

// The application's server with two open documents.
struct WebServer {
  ServerThread thread;
  std::unique_ptr<BenchStation> first;
  std::unique_ptr<BenchStation> second;
  std::unique_ptr<GCXHTTPServer> server;
  quint16 port = 0;
  QString uuid;

  WebServer() {
    thread.run([this] {
      first = std::make_unique<BenchStation>();
      first->initWithDB(nullptr);
      first->setSiteName(QStringLiteral("Hill Top"));
      first->setSiteLocation(QStringLiteral("Ridge Road"));
      first->addReadings();
      second = std::make_unique<BenchStation>();
      second->initWithDB(nullptr);
      second->addReadings();
      uuid = first->uuid();
      server = std::make_unique<GCXHTTPServer>([this] {
        return QList<GCXSiteDocument>{{QUrl::fromLocalFile(QStringLiteral("/home/weather/Hill Top.cxsite")), first.get()},
                                      {QUrl::fromLocalFile(QStringLiteral("/home/weather/Barn.cxsite")), second.get()}};
      });
      server->setConnectionClass(&GCXHTTPConnection::create);
      server->setInterface(QHostAddress(QHostAddress::LocalHost));
      if (!server->start()) port = server->listeningPort();
    });
  }
  ~WebServer() {
    thread.run([this] {
      server.reset();
      first.reset();
      second.reset();
    });
  }
};

// The plainest keep-alive server Qt makes: one fixed response for every request it finds.
class FixedResponseServer : public QObject {
 public:
  explicit FixedResponseServer(QByteArray body) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nContent-Type: application/json\r\n\r\n" + body;
    connect(&listener_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        auto* pending = new QByteArray;
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
          *pending += socket->readAll();
          for (qsizetype end; (end = pending->indexOf("\r\n\r\n")) >= 0;) {
            pending->remove(0, end + 4);
            socket->write(response_);
          }
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, pending] {
          delete pending;
          socket->deleteLater();
        });
      }
    });
    listener_.listen(QHostAddress::LocalHost, 0);
  }
  quint16 port() const { return listener_.serverPort(); }

 private:
  QTcpServer listener_;
  QByteArray response_;
};

// Keep-alive clients, each with one request in flight, answered in turn. A client whose answer
// says the server closes the connection (a server with more clients than connections) opens a
// new one for its next request, as HTTP clients do.
class KeepAliveClients {
 public:
  KeepAliveClients(quint16 port, int count, const std::string& path) : port_(port) {
    request_ = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      const int fd = connectClient();
      if (fd < 0) {
        ok_ = false;
        return;
      }
      clients_.push_back({fd, {}, false, {}});
    }
  }
  ~KeepAliveClients() {
    for (const Client& client : clients_) ::close(client.fd);
  }
  bool ok() const { return ok_ && !clients_.empty(); }
  qint64 bytesReceived() const { return bytesReceived_; }
  // Connections the server ended after an answer, and opened again.
  qint64 reconnections() const { return reconnections_; }
  // The latency of every answered request so far, in ms, at the given fraction (0.5, 0.99).
  double latencyPercentileMs(double fraction) const {
    if (latenciesNs_.empty()) return 0.0;
    std::vector<qint64> sorted = latenciesNs_;
    const size_t index = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(index), sorted.end());
    return double(sorted[index]) / 1e6;
  }

  // Sends `total` requests over the clients and waits for every answer.
  bool run(int total) {
    int toSend = total;
    int answered = 0;
    std::vector<pollfd> fds(clients_.size());
    std::vector<char> chunk(256 * 1024);
    while (answered < total) {
      for (Client& client : clients_) {
        if (client.waiting || toSend == 0) continue;
        client.sentAt = Clock::now();
        if (::send(client.fd, request_.data(), request_.size(), MSG_NOSIGNAL) != qint64(request_.size())) return false;
        client.waiting = true;
        --toSend;
      }
      for (size_t i = 0; i < clients_.size(); ++i) fds[i] = {clients_[i].fd, POLLIN, 0};
      if (::poll(fds.data(), fds.size(), 10000) <= 0) return false;
      for (size_t i = 0; i < clients_.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Client& client = clients_[i];
        const ssize_t n = ::recv(client.fd, chunk.data(), chunk.size(), 0);
        // An idle connection the server ended (its slot went to a waiting client): a new one.
        if (n <= 0 && !client.waiting) {
          ::close(client.fd);
          client.fd = connectClient();
          client.received.clear();
          ++reconnections_;
          if (client.fd < 0) return false;
          continue;
        }
        if (n <= 0) return false;
        bytesReceived_ += n;
        client.received.append(chunk.data(), size_t(n));
        bool closes = false;
        if (takeResponse(client, closes)) {
          latenciesNs_.push_back(
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - client.sentAt).count());
          client.waiting = false;
          ++answered;
          if (closes) {
            ::close(client.fd);
            client.fd = connectClient();
            client.received.clear();
            ++reconnections_;
            if (client.fd < 0) return false;
          }
        }
      }
    }
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    int fd;
    std::string received;
    bool waiting;
    Clock::time_point sentAt{};
  };

  int connectClient() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  static bool takeResponse(Client& client, bool& closes) {
    const size_t end = client.received.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    for (const char* name : {"Content-Length:", "content-length:"}) {
      const size_t at = client.received.find(name);
      if (at != std::string::npos && at < end) length = std::stoul(client.received.substr(at + std::strlen(name)));
    }
    if (client.received.size() < end + 4 + length) return false;
    const std::string head = client.received.substr(0, end);
    closes = head.find("Connection: close") != std::string::npos;
    client.received.erase(0, end + 4 + length);
    return true;
  }

  quint16 port_;
  std::string request_;
  std::vector<Client> clients_;
  bool ok_ = true;
  qint64 bytesReceived_ = 0;
  qint64 reconnections_ = 0;
  std::vector<qint64> latenciesNs_;
};

// A free port on 127.0.0.1 (closed again, for a server process to take).
quint16 freeLocalPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// Waits until something listens on the port; false after a few seconds.
bool waitForListener(quint16 port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(100)) return true;
    QThread::msleep(50);
  }
  return false;
}

// nginx in one process serving files from a folder of its own, keeping connections alive for
// the whole run, logging nothing but errors.
class NginxServer {
 public:
  // Serves `files` (path in the site, bytes); does nothing when nginx is not installed.
  explicit NginxServer(const QList<std::pair<QString, QByteArray>>& files) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty()) {
      why_ = "nginx is not installed (scripts/bench.sh installs nginx-light)";
      return;
    }
    const QDir root(folder_.path());
    root.mkpath(QStringLiteral("www"));
    for (const auto& [path, bytes] : files) {
      QFile file(root.filePath(QStringLiteral("www") + path));
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return;
    }
    const quint16 port = freeLocalPort();
    const QString prefix = folder_.path();
    const QString config = QStringLiteral(
        "daemon off;\nmaster_process off;\npid %1/nginx.pid;\nerror_log %1/error.log error;\n"
        "events { worker_connections 1024; }\n"
        "http {\n  access_log off;\n  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
        "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
        "  keepalive_requests 100000000;\n  keepalive_timeout 600s;\n  tcp_nodelay on;\n  sendfile on;\n"
        "  types { application/json json; }\n"
        "  server { listen 127.0.0.1:%2; root %1/www; }\n}\n").arg(prefix).arg(port);
    QFile file(root.filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(config.toUtf8());
    file.close();
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(program, {QStringLiteral("-p"), prefix, QStringLiteral("-e"), prefix + QStringLiteral("/error.log"),
                             QStringLiteral("-c"), file.fileName()});
    if (!process_.waitForStarted(5000)) {
      why_ = "nginx did not start";
      return;
    }
    if (waitForListener(port))
      port_ = port;
    else
      why_ = "nginx did not listen (see its error.log)";
  }
  ~NginxServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  quint16 port() const { return port_; }
  const char* whyNot() const { return why_; }

 private:
  QTemporaryDir folder_;
  QProcess process_;
  quint16 port_ = 0;
  const char* why_ = "nginx could not be set up";
};

// Everything the benchmarks talk to, made once in main() and torn down before the application.
struct Servers {
  WebServer web;
  ServerThread plainThread;
  std::unique_ptr<FixedResponseServer> plain;
  quint16 plainPort = 0;
  QTemporaryDir pythonFolder;
  QProcess python;
  quint16 pythonPort = 0;
  std::unique_ptr<NginxServer> nginx;

  Servers() {
    // The plain servers answer with the very bytes of the web server's sites list.
    QByteArray sitesJson;
    web.thread.run([this, &sitesJson] {
      GCXHTTPResponse response(web.server->siteProvider(), web.port);
      response.initWithURI(QStringLiteral("/sites.json"));
      sitesJson = response.htmlResponse();
    });
    plainThread.run([this, &sitesJson] {
      plain = std::make_unique<FixedResponseServer>(sitesJson);
      plainPort = plain->port();
    });
    startPython(sitesJson);

    // nginx serves the agent's JSON, as the web server builds it, at the same path.
    QByteArray agentJson;
    const QString agentPath = QLatin1Char('/') + web.uuid + QStringLiteral(".json");
    web.thread.run([this, &agentJson, &agentPath] {
      GCXHTTPResponse response(web.server->siteProvider(), web.port);
      response.initWithURI(agentPath);
      agentJson = response.htmlResponse();
    });
    nginx = std::make_unique<NginxServer>(QList<std::pair<QString, QByteArray>>{{agentPath, agentJson}});
  }

  ~Servers() {
    plainThread.run([this] { plain.reset(); });
    python.kill();
    python.waitForFinished(5000);
  }

  // Python's http.server in HTTP/1.1 (so it keeps connections alive) and without Nagle's delay
  // (as our server and clients write whole answers), serving the page as a file;
  // its benchmark is skipped when there is no python3.
  void startPython(const QByteArray& page) {
    QFile file(pythonFolder.filePath(QStringLiteral("sites.json")));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(page);
    file.close();
    const quint16 chosen = freeLocalPort();
    python.setWorkingDirectory(pythonFolder.path());
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import http.server as h, sys\n"
                                 "class Quiet(h.SimpleHTTPRequestHandler):\n"
                                 "    protocol_version = 'HTTP/1.1'\n"
                                 "    disable_nagle_algorithm = True\n"
                                 "    def log_message(self, *args): pass\n"
                                 "h.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Quiet).serve_forever()\n"),
                  QString::number(chosen)});
    if (!python.waitForStarted(5000)) return;
    if (waitForListener(chosen)) pythonPort = chosen;
  }
};

Servers* servers = nullptr;

void runClients(benchmark::State& state, quint16 port, const std::string& path, const char* whyNot = "server did not start") {
  if (port == 0) {
    state.SkipWithError(whyNot);
    return;
  }
  KeepAliveClients clients(port, int(state.range(0)), path);
  if (!clients.ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  for (auto _ : state) {
    if (!clients.run(kRequestsPerIteration)) {
      state.SkipWithError("request failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
  state.SetBytesProcessed(clients.bytesReceived());
  state.counters["p50_ms"] = clients.latencyPercentileMs(0.50);
  state.counters["p99_ms"] = clients.latencyPercentileMs(0.99);
  state.counters["reconnects"] = double(clients.reconnections());
}

std::string agentPath(const char* suffix) {
  std::string path(1, '/');
  path += servers->web.uuid.toStdString();
  path += suffix;
  return path;
}

void BM_WebServer_SitesJson(benchmark::State& state) { runClients(state, servers->web.port, "/sites.json"); }
void BM_WebServer_AgentJsonV1(benchmark::State& state) { runClients(state, servers->web.port, agentPath(".json")); }
void BM_WebServer_AgentJsonV2(benchmark::State& state) { runClients(state, servers->web.port, agentPath("_v2.json")); }
void BM_WebServer_AgentHtml(benchmark::State& state) { runClients(state, servers->web.port, agentPath(".html")); }
void BM_PlainQtServer_FixedResponse(benchmark::State& state) { runClients(state, servers->plainPort, "/sites.json"); }
void BM_PythonHttpServer_StaticFile(benchmark::State& state) { runClients(state, servers->pythonPort, "/sites.json"); }
void BM_Nginx_AgentJsonV1File(benchmark::State& state) {
  runClients(state, servers->nginx->port(), agentPath(".json"), servers->nginx->whyNot());
}

// Building the documents alone, on the server's thread, without a socket.
void buildDocument(benchmark::State& state, const QString& uri) {
  qint64 bytes = 0;
  for (auto _ : state) {
    servers->web.thread.run([&] {
      for (int i = 0; i < kRequestsPerIteration; ++i) {
        GCXHTTPResponse response(servers->web.server->siteProvider(), servers->web.port);
        response.initWithURI(uri);
        bytes += response.contentLength();
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
  state.SetBytesProcessed(bytes);
}

void BM_Build_SitesJson(benchmark::State& state) { buildDocument(state, QStringLiteral("/sites.json")); }
void BM_Build_AgentJsonV1(benchmark::State& state) {
  buildDocument(state, QString::fromStdString(agentPath(".json")));
}
void BM_Build_AgentHtml(benchmark::State& state) {
  buildDocument(state, QString::fromStdString(agentPath(".html")));
}

// Of an agent's JSON, the part its properties write themselves (their own description fragments).
void BM_Build_PropertyFragmentsOnly(benchmark::State& state) {
  qint64 bytes = 0;
  for (auto _ : state) {
    servers->web.thread.run([&] {
      for (int i = 0; i < kRequestsPerIteration; ++i)
        for (const CXProperty* property : servers->web.first->properties()) bytes += property->jsonDescription().size();
    });
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
}

BENCHMARK(BM_Build_SitesJson)->UseRealTime();
BENCHMARK(BM_Build_PropertyFragmentsOnly)->UseRealTime();
BENCHMARK(BM_Build_AgentJsonV1)->UseRealTime();
BENCHMARK(BM_Build_AgentHtml)->UseRealTime();
// Beyond the 64 connections the server keeps: the clients take turns.
BENCHMARK(BM_WebServer_SitesJson)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(80)->Arg(100)->UseRealTime();
BENCHMARK(BM_WebServer_AgentJsonV1)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_Nginx_AgentJsonV1File)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_WebServer_AgentJsonV2)->Arg(4)->UseRealTime();
BENCHMARK(BM_WebServer_AgentHtml)->Arg(4)->UseRealTime();
BENCHMARK(BM_PlainQtServer_FixedResponse)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_PythonHttpServer_StaticFile)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  isolateUserFolders();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral("3.0"));
  QTemporaryDir credentials;
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(credentials.filePath(QStringLiteral("credentials.json"))));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    Servers running;
    servers = &running;
    benchmark::RunSpecifiedBenchmarks();
    servers = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
