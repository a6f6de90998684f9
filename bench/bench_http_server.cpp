// The built-in web server under several keep-alive clients on 127.0.0.1: requests per second and
// the latency of a request (p50, p99 in ms, from sending it to its last byte) for every document
// it serves, beside plain servers on the same machine answering with the same bytes: nginx (one
// process, as our server has one thread) serving the documents as files, a trivial QTcpServer
// that writes one fixed response per request, and Python's http.server serving a file.
//
// The goal: every document the server serves (the index page, both lists of sites, and of each
// agent its XML and JSON in both versions and its HTML page) at 0.9 of nginx's rate or more at 1,
// 4, 16 and 64 connections, for a small station and for a Davis site with every property (whose
// documents are the largest, one of them over 64 KiB). The SideBySide benchmarks measure that on
// a shared, noisy machine: every iteration sends one batch to our server and one to nginx over the
// same number of connections (the two taking turns at going first), so both see the same load,
// and report both rates and their ratio.
// Each side's latency of a request is measured by its clients, from sending the request to the
// answer's last byte: ours_p50_ms, ours_p99_ms beside nginx_p50_ms, nginx_p99_ms, and
// p99_ratio = ours / nginx. Every side-by-side benchmark runs twice per connection count: with
// clients reading whatever has arrived at once (256 KiB at a time), and with clients reading 8 KiB
// at a time as wrk and many HTTP libraries do (a large page then takes several reads, so how its
// bytes arrive shows). Run them with --benchmark_repetitions=5 for the median of the rounds and
// the worst one: "_min" of ratio, "_max" of the latencies and of p99_ratio.
//
// --serve=SECONDS starts every server as the benchmarks have them, prints their ports and the
// documents' paths, and keeps them for that long without running a benchmark, for an outside
// client (wrk) on 127.0.0.1.
//
// Both serve the very same bytes: the clock the documents show is fixed for the run (the server
// still makes its kept pages again every second, as it does when time runs), and the clients
// check the status and every byte of every body they receive against the document.
//
// The clients are non-blocking sockets driven by poll(), each with one request in flight, spread
// over up to kClientThreads threads so that the client is not what limits nginx. The client's own
// ceiling is measured against a trivial server that answers each connection on a thread of its
// own with fixed bytes (ClientCeiling). nginx comes from the Debian package nginx-light
// (scripts/bench.sh installs it); without it its benchmarks are skipped with a message.
//
// Run a Release build: bench_http_server [--benchmark_filter=...]

#include <csignal>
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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "CXProperty.h"
#include "Clock.h"
#include "Davis/DavisAgent.h"
#include "HTTPServer/GCXHTTPConnection.h"
#include "HTTPServer/GCXHTTPServer.h"
#include "Services/CredentialStore.h"

namespace {

constexpr int kRequestsPerIteration = 256;
// A side-by-side batch is smaller: a page that stalls on a connection (a large one, 40 ms for
// the delayed acknowledgement of each answer) must still finish a batch within seconds.
constexpr int kSideBySideRequestsPerIteration = 64;
// The most threads the clients of one benchmark use.
constexpr int kClientThreads = 4;
// How much a client reads at a time unless told otherwise: all that has arrived.
constexpr size_t kWholeReadBytes = 256 * 1024;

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

  // A gateway of many sensors: as many more temperatures, each with a reading of its own.
  void addSensors(int count) {
    for (int i = 1; i <= count; ++i)
      addProperty(CXProperty::temperaturePropertyNamed(QStringLiteral("sensorTemperature%1").arg(i),
                                                       QStringLiteral("Sensor Temperature %1").arg(i)))
          ->setValue(40.0 + i * 0.125);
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

// Every property of a Davis site with a reading, today's lowest and highest differing from it.
void giveEveryPropertyReadings(WeatherAgent& agent) {
  int n = 0;
  for (CXProperty* property : agent.properties()) {
    ++n;
    if (property->isStringProperty()) {
      property->setStringValue(QStringLiteral("Mostly clear, winds from the north-west %1").arg(n));
      continue;
    }
    const double value = 10.0 + n * 1.25;
    property->setValue(value - 3.5);
    property->setValue(value + 4.25);
    property->setValue(value);
  }
}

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

// The application's server with four open documents: two small stations, a Davis site and a
// station of 120 sensors (whose documents are over 64 KiB).
struct WebServer {
  ServerThread thread;
  std::unique_ptr<BenchStation> first;
  std::unique_ptr<BenchStation> second;
  std::unique_ptr<DavisAgent> davis;
  std::unique_ptr<BenchStation> large;
  std::unique_ptr<GCXHTTPServer> server;
  quint16 port = 0;
  QString uuid;
  QString davisUuid;
  QString largeUuid;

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
      davis = std::make_unique<DavisAgent>();
      davis->initWithDB(nullptr);
      davis->setSiteName(QStringLiteral("Davis Ridge"));
      davis->setSiteLocation(QStringLiteral("Orchard Lane"));
      giveEveryPropertyReadings(*davis);
      large = std::make_unique<BenchStation>();
      large->initWithDB(nullptr);
      large->setSiteName(QStringLiteral("Sensor Field"));
      large->addReadings();
      large->addSensors(120);
      uuid = first->uuid();
      davisUuid = davis->uuid();
      largeUuid = large->uuid();
      server = std::make_unique<GCXHTTPServer>([this] {
        return QList<GCXSiteDocument>{{QUrl::fromLocalFile(QStringLiteral("/home/weather/Hill Top.cxsite")), first.get()},
                                      {QUrl::fromLocalFile(QStringLiteral("/home/weather/Barn.cxsite")), second.get()},
                                      {QUrl::fromLocalFile(QStringLiteral("/home/weather/Davis Ridge.cxsite")), davis.get()},
                                      {QUrl::fromLocalFile(QStringLiteral("/home/weather/Sensor Field.cxsite")), large.get()}};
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
      davis.reset();
      large.reset();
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
  // With `expected`, every answer must be 200 with exactly those bytes as its body, or the run fails.
  // `readBytes`: the most one read takes from the socket.
  KeepAliveClients(quint16 port, int count, const std::string& path, std::shared_ptr<const std::string> expected = {},
                   size_t readBytes = kWholeReadBytes)
      : port_(port), expected_(std::move(expected)), readBytes_(readBytes) {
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
  double latencyPercentileMs(double fraction) const { return percentileMs(latenciesNs_, fraction); }
  const std::vector<qint64>& latencies() const { return latenciesNs_; }
  void forgetLatencies() { latenciesNs_.clear(); }
  static double percentileMs(std::vector<qint64> latenciesNs, double fraction) {
    if (latenciesNs.empty()) return 0.0;
    const size_t index = std::min(latenciesNs.size() - 1, size_t(fraction * double(latenciesNs.size())));
    std::nth_element(latenciesNs.begin(), latenciesNs.begin() + qsizetype(index), latenciesNs.end());
    return double(latenciesNs[index]) / 1e6;
  }

  // Sends `total` requests over the clients and waits for every answer.
  bool run(int total) {
    int toSend = total;
    int answered = 0;
    std::vector<pollfd> fds(clients_.size());
    std::vector<char> chunk(readBytes_);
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
        bool wrong = false;
        if (takeResponse(client, closes, wrong)) {
          if (wrong) {
            ++wrongAnswers_;
            return false;
          }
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

  bool takeResponse(Client& client, bool& closes, bool& wrong) const {
    const size_t end = client.received.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    for (const char* name : {"Content-Length:", "content-length:"}) {
      const size_t at = client.received.find(name);
      if (at != std::string::npos && at < end) length = std::stoul(client.received.substr(at + std::strlen(name)));
    }
    if (client.received.size() < end + 4 + length) return false;
    const std::string_view head(client.received.data(), end);
    closes = head.find("Connection: close") != std::string_view::npos;
    wrong = expected_ && (!head.starts_with("HTTP/1.1 200 ") || length != expected_->size() ||
                          std::memcmp(client.received.data() + end + 4, expected_->data(), length) != 0);
    client.received.erase(0, end + 4 + length);
    return true;
  }

  quint16 port_;
  std::shared_ptr<const std::string> expected_;
  size_t readBytes_;
  std::string request_;
  std::vector<Client> clients_;
  bool ok_ = true;
  qint64 bytesReceived_ = 0;
  qint64 reconnections_ = 0;
  qint64 wrongAnswers_ = 0;
  std::vector<qint64> latenciesNs_;

 public:
  // Answers whose status or body was not the document's.
  qint64 wrongAnswers() const { return wrongAnswers_; }
};

// Keep-alive clients spread over up to kClientThreads threads, each thread driving its share of
// the connections as KeepAliveClients does; a run splits its requests over the threads.
class ClientPool {
 public:
  ClientPool(quint16 port, int connections, const std::string& path, std::shared_ptr<const std::string> expected = {},
             size_t readBytes = kWholeReadBytes) {
    const int threads = std::clamp(connections, 1, kClientThreads);
    for (int i = 0; i < threads; ++i) {
      const int share = connections / threads + (i < connections % threads ? 1 : 0);
      workers_.push_back(std::make_unique<Worker>(port, share, path, expected, readBytes));
    }
    for (auto& worker : workers_) worker->thread = std::thread([this, w = worker.get()] { work(*w); });
  }
  ~ClientPool() {
    {
      const std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker->thread.join();
  }
  bool ok() const {
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->clients.ok(); });
  }

  // Sends `total` requests and waits for every answer; false when one failed.
  bool run(int total) {
    {
      const std::lock_guard lock(mutex_);
      const int threads = int(workers_.size());
      for (int i = 0; i < threads; ++i) workers_[size_t(i)]->toSend = total / threads + (i < total % threads ? 1 : 0);
      busy_ = threads;
      ++round_;
    }
    wake_.notify_all();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->succeeded; });
  }

  qint64 bytesReceived() const {
    qint64 bytes = 0;
    for (const auto& worker : workers_) bytes += worker->clients.bytesReceived();
    return bytes;
  }
  qint64 reconnections() const {
    qint64 count = 0;
    for (const auto& worker : workers_) count += worker->clients.reconnections();
    return count;
  }
  qint64 wrongAnswers() const {
    qint64 count = 0;
    for (const auto& worker : workers_) count += worker->clients.wrongAnswers();
    return count;
  }
  double latencyPercentileMs(double fraction) const {
    std::vector<qint64> all;
    for (const auto& worker : workers_) all.insert(all.end(), worker->clients.latencies().begin(), worker->clients.latencies().end());
    return KeepAliveClients::percentileMs(std::move(all), fraction);
  }
  // Between runs only.
  void forgetLatencies() {
    for (auto& worker : workers_) worker->clients.forgetLatencies();
  }

 private:
  struct Worker {
    Worker(quint16 port, int connections, const std::string& path, std::shared_ptr<const std::string> expected,
           size_t readBytes)
        : clients(port, connections, path, std::move(expected), readBytes) {}
    KeepAliveClients clients;
    std::thread thread;
    int toSend = 0;
    bool succeeded = true;
  };

  void work(Worker& worker) {
    quint64 seen = 0;
    for (;;) {
      int toSend = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quitting_ || round_ != seen; });
        if (quitting_) return;
        seen = round_;
        toSend = worker.toSend;
      }
      const bool succeeded = toSend == 0 || worker.clients.run(toSend);
      {
        const std::lock_guard lock(mutex_);
        worker.succeeded = succeeded;
        --busy_;
      }
      done_.notify_all();
    }
  }

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  quint64 round_ = 0;
  int busy_ = 0;
  bool quitting_ = false;
};

// The plainest server there is, for the clients' own ceiling: every connection on a thread of its
// own answering each request it finds with the same bytes, with blocking calls and no parsing
// beyond finding the end of the request.
class RawFixedResponseServer {
 public:
  RawFixedResponseServer(const QByteArray& body, const QByteArray& type) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nContent-Type: " + type +
                "\r\n\r\n" + body;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::lock_guard lock(mutex_);
        connections_.push_back(fd);
        threads_.emplace_back([this, fd] { answer(fd); });
      }
    });
  }
  ~RawFixedResponseServer() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      const std::lock_guard lock(mutex_);
      for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : threads_) thread.join();
    for (const int fd : connections_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  quint16 port() const { return port_; }

 private:
  void answer(int fd) const {
    std::string pending;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) return;
      pending.append(chunk.data(), size_t(n));
      for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        pending.erase(0, end + 4);
        for (qsizetype sent = 0; sent < response_.size();) {
          const ssize_t m = ::send(fd, response_.constData() + sent, size_t(response_.size() - sent), MSG_NOSIGNAL);
          if (m <= 0) return;
          sent += m;
        }
      }
    }
  }

  QByteArray response_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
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
    // Quoted: the temporary folder may lie at a path with blanks.
    const QString prefix = folder_.path();
    const QString config = QStringLiteral(
        "daemon off;\nmaster_process off;\npid \"%1/nginx.pid\";\nerror_log \"%1/error.log\" error;\n"
        "events { worker_connections 1024; }\n"
        "http {\n  access_log off;\n  client_body_temp_path \"%1/body\";\n  proxy_temp_path \"%1/proxy\";\n"
        "  fastcgi_temp_path \"%1/fastcgi\";\n  uwsgi_temp_path \"%1/uwsgi\";\n  scgi_temp_path \"%1/scgi\";\n"
        "  keepalive_requests 100000000;\n  keepalive_timeout 600s;\n  tcp_nodelay on;\n  sendfile on;\n"
        "  types { application/json json; text/html html; text/xml xml; }\n  charset utf-8;\n"
        "  server { listen 127.0.0.1:%2; root \"%1/www\"; }\n}\n").arg(prefix).arg(port);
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

// One document the web server serves: its benchmark name, its path, and its bytes as nginx serves
// them.
struct ServedDocument {
  ServedDocument(QString documentName, QString documentPath) : name(std::move(documentName)), path(std::move(documentPath)) {}
  QString name;
  QString path;
  QByteArray bytes;
  // The same bytes, for the clients to check every answer against.
  std::shared_ptr<const std::string> expected;
};

// Everything the benchmarks talk to, made once in main() and torn down before the application.
struct Servers {
  QList<ServedDocument> documents;
  WebServer web;
  ServerThread plainThread;
  std::unique_ptr<FixedResponseServer> plain;
  quint16 plainPort = 0;
  QTemporaryDir pythonFolder;
  QProcess python;
  quint16 pythonPort = 0;
  std::unique_ptr<NginxServer> nginx;
  std::unique_ptr<RawFixedResponseServer> ceilingJson;
  std::unique_ptr<RawFixedResponseServer> ceilingHtml;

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

    // nginx serves every document, as the web server builds it, at the same path (the index page
    // as its index file); the clients' ceiling is measured with the same bytes.
    const auto agentDocuments = [](const QString& name, const QString& uuid) {
      return QList<ServedDocument>{{name + QStringLiteral("XmlV1"), QLatin1Char('/') + uuid + QStringLiteral(".xml")},
                                   {name + QStringLiteral("XmlV2"), QLatin1Char('/') + uuid + QStringLiteral("_v2.xml")},
                                   {name + QStringLiteral("JsonV1"), QLatin1Char('/') + uuid + QStringLiteral(".json")},
                                   {name + QStringLiteral("JsonV2"), QLatin1Char('/') + uuid + QStringLiteral("_v2.json")},
                                   {name + QStringLiteral("Html"), QLatin1Char('/') + uuid + QStringLiteral(".html")}};
    };
    documents = {{QStringLiteral("Index"), QStringLiteral("/")},
                 {QStringLiteral("SitesXml"), QStringLiteral("/sites.xml")},
                 {QStringLiteral("SitesJson"), QStringLiteral("/sites.json")}};
    documents += agentDocuments(QStringLiteral("Agent"), web.uuid);
    documents += agentDocuments(QStringLiteral("Davis"), web.davisUuid);
    for (const ServedDocument& document : agentDocuments(QStringLiteral("Large"), web.largeUuid))
      if (document.name == QLatin1String("LargeJsonV1") || document.name == QLatin1String("LargeXmlV2")) documents += document;
    QList<std::pair<QString, QByteArray>> files;
    for (ServedDocument& document : documents) {
      web.thread.run([this, &document] {
        GCXHTTPResponse response(web.server->siteProvider(), web.port);
        response.initWithURI(document.path);
        document.bytes = response.htmlResponse();
      });
      document.expected = std::make_shared<const std::string>(document.bytes.toStdString());
      files.append({document.path == QLatin1String("/") ? QStringLiteral("/index.html") : document.path, document.bytes});
      std::fprintf(stderr, "%-12s %7lld bytes  %s\n", qPrintable(document.name), qlonglong(document.bytes.size()),
                   qPrintable(document.path));
    }
    nginx = std::make_unique<NginxServer>(files);
    ceilingJson = std::make_unique<RawFixedResponseServer>(document("AgentJsonV1").bytes, "application/json");
    ceilingHtml = std::make_unique<RawFixedResponseServer>(document("AgentHtml").bytes, "text/html; charset=utf-8");
  }

  const ServedDocument& document(const char* name) const {
    return *std::find_if(documents.begin(), documents.end(),
                         [name](const ServedDocument& d) { return d.name == QLatin1String(name); });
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
  ClientPool clients(port, int(state.range(0)), path);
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

// The clients against the trivial server: the most they can ask of any server.
void BM_ClientCeiling_AgentJsonV1Bytes(benchmark::State& state) {
  runClients(state, servers->ceilingJson->port(), agentPath(".json"));
}
void BM_ClientCeiling_AgentHtmlBytes(benchmark::State& state) {
  runClients(state, servers->ceilingHtml->port(), agentPath(".html"));
}

// Our server and nginx, a batch each per iteration over the same number of connections (the
// first argument), the clients reading at most the second argument's KiB at a time: ours_per_s
// and nginx_per_s are their rates over the whole run, ratio = ours / nginx, and the latencies of
// both sides' requests.
void sideBySide(benchmark::State& state, const std::string& path, std::shared_ptr<const std::string> expected) {
  if (servers->web.port == 0 || servers->nginx->port() == 0) {
    state.SkipWithError(servers->web.port == 0 ? "server did not start" : servers->nginx->whyNot());
    return;
  }
  const int connections = int(state.range(0));
  const size_t readBytes = size_t(state.range(1)) * 1024;
  ClientPool ours(servers->web.port, connections, path, expected, readBytes);
  ClientPool nginx(servers->nginx->port(), connections, path, expected, readBytes);
  if (!ours.ok() || !nginx.ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  const auto failure = [&] {
    return ours.wrongAnswers() > 0    ? "our server answered other bytes than the document"
           : nginx.wrongAnswers() > 0 ? "nginx answered other bytes than the document"
                                      : "request failed";
  };
  // Warm both up (connections open, caches filled) before the clock runs.
  if (!ours.run(kSideBySideRequestsPerIteration) || !nginx.run(kSideBySideRequestsPerIteration)) {
    state.SkipWithError(failure());
    return;
  }
  ours.forgetLatencies();
  nginx.forgetLatencies();
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{};
  Clock::duration nginxTime{};
  // The sides take turns at going first, so that neither always follows the other's batch.
  const auto timedBatch = [](ClientPool& clients, Clock::duration& time) {
    const Clock::time_point start = Clock::now();
    const bool answered = clients.run(kSideBySideRequestsPerIteration);
    time += Clock::now() - start;
    return answered;
  };
  bool oursFirst = true;
  for (auto _ : state) {
    const bool answered = oursFirst ? timedBatch(ours, oursTime) && timedBatch(nginx, nginxTime)
                                    : timedBatch(nginx, nginxTime) && timedBatch(ours, oursTime);
    if (!answered) {
      state.SkipWithError(failure());
      return;
    }
    oursFirst = !oursFirst;
  }
  const double requests = double(state.iterations()) * kSideBySideRequestsPerIteration;
  const double oursRate = requests / std::chrono::duration<double>(oursTime).count();
  const double nginxRate = requests / std::chrono::duration<double>(nginxTime).count();
  state.SetItemsProcessed(qint64(requests) * 2);
  state.counters["ours_per_s"] = oursRate;
  state.counters["nginx_per_s"] = nginxRate;
  state.counters["ratio"] = oursRate / nginxRate;
  state.counters["ours_p50_ms"] = ours.latencyPercentileMs(0.50);
  state.counters["nginx_p50_ms"] = nginx.latencyPercentileMs(0.50);
  const double oursP99 = ours.latencyPercentileMs(0.99);
  const double nginxP99 = nginx.latencyPercentileMs(0.99);
  state.counters["ours_p99_ms"] = oursP99;
  state.counters["nginx_p99_ms"] = nginxP99;
  state.counters["p99_ratio"] = nginxP99 > 0.0 ? oursP99 / nginxP99 : 0.0;
}

// Of repetitions, the best and the worst round, and the spread: (largest - smallest) / median.
double smallest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}
double largest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}
double spread(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  return median == 0.0 ? 0.0 : (sorted.back() - sorted.front()) / median;
}

// Building the documents alone, on the server's thread, without a socket: afresh, or (kept)
// answered from the server's own cache of pages, as a request is.
void buildDocument(benchmark::State& state, const QString& uri, bool kept = false) {
  qint64 bytes = 0;
  for (auto _ : state) {
    servers->web.thread.run([&] {
      for (int i = 0; i < kRequestsPerIteration; ++i) {
        GCXHTTPResponse response(servers->web.server->siteProvider(), servers->web.port,
                                 kept ? &servers->web.server->documentCache() : nullptr);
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

// One side-by-side benchmark for every document the server serves ("BM_SideBySide_AgentHtml",
// "BM_SideBySide_DavisJsonV1", ...), at 1, 4, 16 and 64 connections, each with whole reads and
// with reads of 8 KiB ("BM_SideBySide_DavisXmlV2/1/8"); the cost of answering each from the kept
// pages, without a socket ("BM_Kept_DavisJsonV1"), and of making it afresh, as the server does
// when what it shows has changed (at least once a second for a page that shows the time):
// "BM_Make_DavisJsonV1".
void registerSideBySide(const QList<ServedDocument>& documents) {
  for (const ServedDocument& document : documents) {
    benchmark::RegisterBenchmark(("BM_Kept_" + document.name).toStdString().c_str(),
                                 [path = document.path](benchmark::State& state) { buildDocument(state, path, true); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Make_" + document.name).toStdString().c_str(),
                                 [path = document.path](benchmark::State& state) { buildDocument(state, path); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_SideBySide_" + document.name).toStdString().c_str(), sideBySide,
                                 document.path.toStdString(), document.expected)
        ->ArgsProduct({{1, 4, 16, 64}, {qint64(kWholeReadBytes / 1024), 8}})
        ->UseRealTime()
        ->ComputeStatistics("min", smallest)
        ->ComputeStatistics("max", largest)
        ->ComputeStatistics("spread", spread);
  }
}

// For --serve: where everything listens and what it serves, then a wait.
void serveFor(const Servers& running, int seconds) {
  std::fprintf(stderr, "ours 127.0.0.1:%d  nginx 127.0.0.1:%d  for %d s\n", running.web.port, running.nginx->port(),
               seconds);
  for (const ServedDocument& document : running.documents)
    std::fprintf(stderr, "%-12s %s\n", qPrintable(document.name), qPrintable(document.path));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// Takes "--serve=SECONDS" out of the arguments; 0 without it.
int takeServeSeconds(int& argc, char** argv) {
  int seconds = 0;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--serve=", 8) == 0)
      seconds = std::max(1, std::atoi(argv[i] + 8));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return seconds;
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
BENCHMARK(BM_ClientCeiling_AgentHtmlBytes)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime()->ComputeStatistics("spread", spread);
BENCHMARK(BM_ClientCeiling_AgentJsonV1Bytes)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->ComputeStatistics("spread", spread);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  isolateUserFolders();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral("3.0"));
  // The documents show this time all along, so nginx's copies of them stay the very bytes ours serves.
  Clock::setFixed(QDateTime::currentDateTimeUtc());
  QTemporaryDir credentials;
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(credentials.filePath(QStringLiteral("credentials.json"))));
  const int serveSeconds = takeServeSeconds(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    Servers running;
    servers = &running;
    registerSideBySide(running.documents);
    if (serveSeconds > 0)
      serveFor(running, serveSeconds);
    else
      benchmark::RunSpecifiedBenchmarks();
    servers = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
