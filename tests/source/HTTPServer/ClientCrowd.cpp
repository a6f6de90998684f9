#include "ClientCrowd.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

ClientCrowd::ClientCrowd(quint16 port, int count, Options options) : options_(std::move(options)) {
  server_.sin_family = AF_INET;
  server_.sin_port = htons(port);
  server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  request_ = "GET " + options_.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A head that never ends within any deadline at a byte per interval.
  slowHead_ = "GET " + options_.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + QByteArray(4000, 'a');
  clients_.resize(size_t(count));
  const size_t peers = size_t(std::max(1, options_.peers));
  for (size_t i = 0; i < clients_.size(); ++i) clients_[i].from = options_.from + in_addr_t(i % peers);
  for (Client& client : clients_) open(client);
  if (options_.driveFromEventLoop) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
    timer_.start(2);
  }
}

ClientCrowd::~ClientCrowd() {
  timer_.stop();
  for (Client& client : clients_)
    if (client.fd >= 0) ::close(client.fd);
  restoreDescriptorLimit();
}

void ClientCrowd::lowerDescriptorLimit(rlim_t limit) {
  if (!savedLimit_) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    savedLimit_ = saved;
  }
  lowered_ = limit;
  rlimit lowered = *savedLimit_;
  lowered.rlim_cur = std::min(limit, savedLimit_->rlim_cur);
  setrlimit(RLIMIT_NOFILE, &lowered);
}

void ClientCrowd::restoreDescriptorLimit() {
  if (!savedLimit_) return;
  setrlimit(RLIMIT_NOFILE, &*savedLimit_);
  savedLimit_.reset();
}

int ClientCrowd::newSocket() {
  if (savedLimit_) setrlimit(RLIMIT_NOFILE, &*savedLimit_);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0 && fd < options_.lowestDescriptor) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, options_.lowestDescriptor);
    ::close(fd);
    fd = high;
  }
  if (savedLimit_) lowerDescriptorLimit(lowered_);
  return fd;
}

void ClientCrowd::open(Client& client) {
  client.connected = false;
  client.waiting = false;
  client.anyByte = false;
  client.dripped = 0;
  client.received.clear();
  client.fd = newSocket();
  if (client.fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(client.from);
  ::bind(client.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  const int one = 1;
  ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&server_), sizeof server_) == 0) {
    connected(client);
  } else if (errno != EINPROGRESS) {
    ::close(client.fd);
    client.fd = -1;
  }
}

void ClientCrowd::connected(Client& client) {
  client.connected = true;
  client.nextDrip = std::chrono::steady_clock::now();
  if (options_.behaviour == Behaviour::KeepAlive) sendRequest(client);
}

void ClientCrowd::sendRequest(Client& client) {
  if (::send(client.fd, request_.constData(), size_t(request_.size()), MSG_NOSIGNAL) == request_.size())
    client.waiting = true;
}

void ClientCrowd::step(int waitMs) {
  std::vector<pollfd> fds;
  std::vector<size_t> owners;
  fds.reserve(clients_.size());
  owners.reserve(clients_.size());
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client& client = clients_[i];
    if (client.fd < 0) {
      // A socket could not be made or connected: try again now.
      open(client);
      if (client.fd < 0) continue;
    }
    fds.push_back({client.fd, short(client.connected ? POLLIN : POLLOUT), 0});
    owners.push_back(i);
  }
  // poll() refuses more descriptors than the limit allows.
  if (savedLimit_) setrlimit(RLIMIT_NOFILE, &*savedLimit_);
  const int polled = ::poll(fds.data(), fds.size(), waitMs);
  if (savedLimit_) lowerDescriptorLimit(lowered_);
  if (polled < 0) return;
  const auto now = std::chrono::steady_clock::now();
  for (size_t k = 0; k < fds.size(); ++k) {
    Client& client = clients_[owners[k]];
    const short events = fds[k].revents;
    if (!client.connected) {
      if (!(events & (POLLOUT | POLLERR | POLLHUP))) continue;
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        ended(client);
        continue;
      }
      connected(client);
      continue;
    }
    if (events & (POLLIN | POLLERR | POLLHUP)) readable(client);
    if (client.fd >= 0 && client.connected && options_.behaviour == Behaviour::Slow && !client.anyByte &&
        now >= client.nextDrip && client.dripped < slowHead_.size()) {
      if (::send(client.fd, slowHead_.constData() + client.dripped, 1, MSG_NOSIGNAL) == 1) ++client.dripped;
      client.nextDrip = now + options_.slowByteInterval;
    }
  }
}

void ClientCrowd::readable(Client& client) {
  char chunk[64 * 1024];
  bool end = false;
  for (;;) {
    const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      client.anyByte = true;
      client.servedEver = true;
      client.received.append(chunk, n);
      continue;
    }
    end = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    break;
  }
  for (;;) {
    const qsizetype headEnd = client.received.indexOf("\r\n\r\n");
    if (headEnd < 0) break;
    const QByteArray head = client.received.left(headEnd + 2).toLower();
    const qsizetype at = head.indexOf("content-length: ");
    const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
    if (client.received.size() < headEnd + 4 + length) break;
    client.received.remove(0, headEnd + 4 + length);
    ++client.answers;
    ++answers_;
    client.waiting = false;
    // After an answer that closes, the client waits for the end and comes back.
    if (!end && options_.behaviour == Behaviour::KeepAlive && !head.contains("connection: close")) sendRequest(client);
  }
  if (end) ended(client);
}

void ClientCrowd::ended(Client& client) {
  if (client.waiting) ++lost_;
  ::close(client.fd);
  open(client);
  ++reconnections_;
}

int ClientCrowd::clientsAnswered() const {
  return int(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.answers > 0; }));
}

int ClientCrowd::clientsServed() const {
  return int(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.servedEver; }));
}

int ClientCrowd::connectedClients() const {
  return int(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.fd >= 0 && c.connected; }));
}

FreshClient::FreshClient(quint16 port, in_addr_t from, const QByteArray& path, int lowestDescriptor)
    : request_("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") {
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit lifted = saved;
  lifted.rlim_cur = lifted.rlim_max;
  if (lowestDescriptor > 0) setrlimit(RLIMIT_NOFILE, &lifted);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && fd_ < lowestDescriptor) {
    const int high = ::fcntl(fd_, F_DUPFD_CLOEXEC, lowestDescriptor);
    ::close(fd_);
    fd_ = high;
  }
  if (lowestDescriptor > 0) setrlimit(RLIMIT_NOFILE, &saved);
  if (fd_ < 0) {
    done_ = true;
    return;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) done_ = true;
}

FreshClient::~FreshClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool FreshClient::step() {
  if (done_) return true;
  pollfd ready{fd_, short(sent_ ? POLLIN : POLLOUT), 0};
  if (::poll(&ready, 1, 0) <= 0) return false;
  if (!sent_) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    sent_ = error == 0 && ::send(fd_, request_.constData(), size_t(request_.size()), MSG_NOSIGNAL) == request_.size();
    done_ = !sent_;
    return done_;
  }
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      received_.append(chunk, qsizetype(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) done_ = true;
    break;
  }
  const qsizetype headEnd = received_.indexOf("\r\n\r\n");
  if (headEnd >= 0) {
    const QByteArray head = received_.left(headEnd + 2).toLower();
    const qsizetype at = head.indexOf("content-length: ");
    const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
    if (received_.size() >= headEnd + 4 + length) {
      status_ = received_.mid(9, 3).toInt();
      done_ = true;
    }
  }
  return done_;
}

unsigned FreshClient::retransmissions() const {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (fd_ < 0 || ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_total_retrans;
}
