#include "EmbeddedHTTPServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AvahiServicePublisher.h"
#include "EmbeddedHTTPConnection.h"
#include "QVLog.h"

const QString EmbeddedHTTPServer::kErrorDomain = QStringLiteral("HTTPServerErrorDomain");

namespace {
const char* const kLogComponent = "HTTP Server";
}  // namespace

EmbeddedHTTPServer::EmbeddedHTTPServer(QObject* parent) : QObject(parent) {
  acceptRetryTimer_.setSingleShot(true);
  connect(&acceptRetryTimer_, &QTimer::timeout, this, &EmbeddedHTTPServer::retryAccepting);
  waitingClientsTimer_.setInterval(kFullServerCheckInterval);
  connect(&waitingClientsTimer_, &QTimer::timeout, this, &EmbeddedHTTPServer::checkWaitingClients);
}

EmbeddedHTTPServer::~EmbeddedHTTPServer() { stop(); }

namespace {

// Idle connections cost a descriptor each: the soft limit goes up to the hard one, once.
void raiseDescriptorLimit() {
  static const bool raised = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }();
  (void)raised;
}

}  // namespace

OptionalError EmbeddedHTTPServer::start() {
  if (listener_.isListening()) return std::nullopt;
  if (!connectionClass_)
    return Error(kErrorDomain, NoConnectionClass, QStringLiteral("The server has no connection class."));
  raiseDescriptorLimit();
  // Clients wait in the listening queue only while the server is out of descriptors: it holds
  // as many as the system allows (Qt's 50 would drop the connection attempts of a few dozen
  // waiting clients, whose systems try again only a second later).
  listener_.setListenBacklogSize(SOMAXCONN);
  if (!listener_.listen(interface_, port_)) {
    const QString reason = listener_.errorString();
    return Error(kErrorDomain, ListenFailed, reason);
  }
  // Qt's own accepting stays off for good; the notifier below takes its place.
  listener_.pauseAccepting();
  acceptNotifier_ = std::make_unique<QSocketNotifier>(listener_.socketDescriptor(), QSocketNotifier::Read);
  connect(acceptNotifier_.get(), &QSocketNotifier::activated, this, &EmbeddedHTTPServer::acceptPendingConnections);
  full_ = false;
  acceptErrorLogged_ = false;
  updateAccepting();
  if (!type_.isEmpty()) publisher_ = std::make_unique<AvahiServicePublisher>(name_, type_, listener_.serverPort());
  return std::nullopt;
}

void EmbeddedHTTPServer::stop() {
  publisher_.reset();
  acceptRetryTimer_.stop();
  waitingClientsTimer_.stop();
  full_ = false;
  acceptErrorLogged_ = false;
  acceptNotifier_.reset();
  listener_.close();
  closeWaitingClients();
  // Each connection is released after the current event, as one may be the caller's sender.
  std::vector<Entry> ending;
  ending.swap(connections_);
  peers_.clear();
  for (Entry& entry : ending) {
    entry.connection->disconnect(this);
    entry.connection->abort();
    entry.connection.release()->deleteLater();
  }
}

void EmbeddedHTTPServer::closeWaitingClients() {
  for (auto& [key, peer] : peers_) {
    for (const WaitingClient& client : peer.waiting) ::close(client.descriptor);
    peer.waiting.clear();
  }
  waitingClients_ = 0;
}

bool EmbeddedHTTPServer::hasClientsWaitingForTheSlotOf(const EmbeddedHTTPConnection& connection) const {
  if (!listener_.isListening()) return false;
  if (full_ && clientIsWaiting()) return true;
  if (waitingClients_ == 0) return false;
  for (const Entry& entry : connections_) {
    if (entry.connection.get() != &connection) continue;
    const auto peer = peers_.find(entry.peer);
    return peer != peers_.end() && !peer->second.waiting.empty();
  }
  return false;
}

// The listening socket is readable while a client waits in its queue.
bool EmbeddedHTTPServer::clientIsWaiting() const {
  if (!listener_.isListening()) return false;
  pollfd waiting{int(listener_.socketDescriptor()), POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

// The system hands out the lowest free descriptor, so the one a probe gets is the one the next
// accept would get: every descriptor below it is in use.
bool EmbeddedHTTPServer::hasRoomForAConnection() const {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const rlim_t reserve = std::max<rlim_t>(kMinReservedDescriptors, limit.rlim_cur / kReservedDescriptorShare);
  const int probe = ::fcntl(int(listener_.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return false;
  ::close(probe);
  return rlim_t(probe) + reserve < limit.rlim_cur;
}

void EmbeddedHTTPServer::updateAccepting() {
  if (!acceptNotifier_) return;
  acceptNotifier_->setEnabled(listener_.isListening() && !full_ && !acceptRetryTimer_.isActive());
}

namespace {

std::string peerKeyOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return std::string(reinterpret_cast<const char*>(&v6.sin6_addr) + 12, 4);
    return std::string(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr);
  }
  return {};
}

}  // namespace

void EmbeddedHTTPServer::acceptPendingConnections() {
  const int listening = int(listener_.socketDescriptor());
  while (listener_.isListening() && !full_ && !acceptRetryTimer_.isActive()) {
    if (!hasRoomForAConnection()) {
      if (!clientIsWaiting()) return;
      if (!makeRoom()) {
        stopAcceptingWhileFull();
        return;
      }
      continue;
    }
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int descriptor =
        ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor < 0) {
      switch (errno) {
        case EINTR:
          continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
          return;
        // This client is gone or was refused on the way; the next one may be fine.
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case ENOPROTOOPT:
        case EOPNOTSUPP:
          continue;
        case EMFILE:
        case ENFILE:
          // Others took the descriptors: ours may make room.
          if (makeRoom()) continue;
          pauseAcceptingAfterError(errno);
          return;
        default:
          // Out of memory: the clients stay queued; accepting again at once would only fail again.
          pauseAcceptingAfterError(errno);
          return;
      }
    }
    if (acceptErrorLogged_) {
      acceptErrorLogged_ = false;
      QVLog::log(QVLog::kNotice, QStringLiteral("Accepting connections again."), kLogComponent);
    }
    takeClient(descriptor, peerKeyOf(address));
  }
}

void EmbeddedHTTPServer::takeClient(int descriptor, PeerKey key) {
  const Peer& peer = peers_[key];
  if (peer.waiting.empty() && (peer.connections < maxConnectionsPerPeer_ || evictIdleConnection(key))) {
    startConnection(descriptor, key);
    return;
  }
  // Behind the peer's other waiting clients; its bytes wait in the system meanwhile. (The
  // peer is looked up again: ending a connection may have let it go.)
  peers_[key].waiting.push_back({descriptor, std::chrono::steady_clock::now()});
  ++waitingClients_;
  if (!waitingClientsTimer_.isActive()) waitingClientsTimer_.start();
}

bool EmbeddedHTTPServer::startConnection(int descriptor, const PeerKey& key) {
  auto socket = std::make_unique<QTcpSocket>();
  if (!socket->setSocketDescriptor(descriptor)) {
    ::close(descriptor);
    QVLog::log(QVLog::kDebug, QStringLiteral("Dropped a client: %1").arg(socket->errorString()), kLogComponent);
    dropPeerIfUnused(key);
    return false;
  }
  // Counted before the connection starts: starting may end it at once.
  ++peers_[key].connections;
  EmbeddedHTTPConnection* connection = acceptSocket(std::move(socket));
  if (!connection) {
    if (--peers_[key].connections == 0) dropPeerIfUnused(key);
    return false;
  }
  connections_.back().peer = key;
  connection->start();
  return true;
}

void EmbeddedHTTPServer::serveWaitingClients(const PeerKey& key) {
  for (;;) {
    const auto found = peers_.find(key);
    if (found == peers_.end()) return;
    Peer& peer = found->second;
    if (peer.waiting.empty()) {
      dropPeerIfUnused(key);
      return;
    }
    if (peer.connections >= maxConnectionsPerPeer_ && !evictIdleConnection(key)) return;
    const WaitingClient client = peer.waiting.front();
    peer.waiting.pop_front();
    --waitingClients_;
    startConnection(client.descriptor, key);
  }
}

bool EmbeddedHTTPServer::evictIdleConnection(const PeerKey& key) {
  const auto now = std::chrono::steady_clock::now();
  EmbeddedHTTPConnection* oldest = nullptr;
  for (const Entry& entry : connections_) {
    const EmbeddedHTTPConnection& connection = *entry.connection;
    if (entry.peer != key || !connection.isIdle()) continue;
    if (!connection.awaitsOnlyClientClose() && now - connection.idleSince() < idleGrace_) continue;
    if (!oldest || connection.idleSince() < oldest->idleSince()) oldest = entry.connection.get();
  }
  if (!oldest) return false;
  // Dies at once, so its slot and descriptor are free on return.
  oldest->closeIdle();
  return true;
}

bool EmbeddedHTTPServer::makeRoom() {
  // The peer holding the most descriptors gives one up.
  std::vector<std::pair<qsizetype, PeerKey>> holders;
  holders.reserve(peers_.size());
  for (const auto& [key, peer] : peers_)
    holders.emplace_back(qsizetype(peer.connections) + qsizetype(peer.waiting.size()), key);
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [held, key] : holders) {
    Peer& peer = peers_[key];
    if (!peer.waiting.empty()) {
      // The one that came last: the others have waited longer for their turn.
      ::close(peer.waiting.back().descriptor);
      peer.waiting.pop_back();
      --waitingClients_;
      dropPeerIfUnused(key);
      return true;
    }
    if (evictIdleConnection(key)) return true;
    EmbeddedHTTPConnection* slowest = nullptr;
    std::chrono::steady_clock::time_point slowestSince{};
    for (const Entry& entry : connections_) {
      if (entry.peer != key) continue;
      const auto since = entry.connection->requestArrivingSince();
      if (!since || now - *since < idleGrace_) continue;
      if (!slowest || *since < slowestSince) {
        slowest = entry.connection.get();
        slowestSince = *since;
      }
    }
    if (slowest) {
      slowest->abort();
      return true;
    }
  }
  return false;
}

void EmbeddedHTTPServer::stopAcceptingWhileFull() {
  if (!full_)
    QVLog::log(QVLog::kDebug,
               QStringLiteral("Out of descriptors with %1 connections; new clients wait.").arg(connections_.size()),
               kLogComponent);
  full_ = true;
  updateAccepting();
  if (!waitingClientsTimer_.isActive()) waitingClientsTimer_.start();
}

// While clients wait: those that waited too long go, connections past the grace make way for
// the waiting ones, and a full server looks whether it has room again.
void EmbeddedHTTPServer::checkWaitingClients() {
  if (waitingClients_ > 0) {
    const auto expired = std::chrono::steady_clock::now() - kMaxWaitForASlot;
    std::vector<PeerKey> keys;
    for (auto& [key, peer] : peers_) {
      while (!peer.waiting.empty() && peer.waiting.front().since < expired) {
        ::close(peer.waiting.front().descriptor);
        peer.waiting.pop_front();
        --waitingClients_;
      }
      keys.push_back(key);
    }
    for (const PeerKey& key : keys) serveWaitingClients(key);
  }
  if (full_) {
    if (hasRoomForAConnection()) {
      full_ = false;
      updateAccepting();
    } else if (clientIsWaiting()) {
      makeRoom();
    }
  }
  if (!full_ && waitingClients_ == 0) waitingClientsTimer_.stop();
}

void EmbeddedHTTPServer::pauseAcceptingAfterError(int error) {
  if (!acceptErrorLogged_)
    QVLog::log(QVLog::kWarning,
               QStringLiteral("Cannot accept connections (%1); trying again every %2 ms.")
                   .arg(QString::fromLocal8Bit(std::strerror(error)))
                   .arg(kAcceptRetryInterval.count()),
               kLogComponent);
  acceptErrorLogged_ = true;
  acceptRetryTimer_.start(kAcceptRetryInterval);
  updateAccepting();
}

// The notifier fires again at once if a client still waits; a new failure pauses again.
void EmbeddedHTTPServer::retryAccepting() { updateAccepting(); }

EmbeddedHTTPConnection* EmbeddedHTTPServer::acceptSocket(std::unique_ptr<QTcpSocket> socket) {
  std::unique_ptr<EmbeddedHTTPConnection> connection = connectionClass_(std::move(socket), *this);
  if (!connection) return nullptr;
  EmbeddedHTTPConnection* added = connection.get();
  connect(added, &EmbeddedHTTPConnection::died, this, &EmbeddedHTTPServer::connectionDied);
  connections_.push_back({std::move(connection), {}});
  return added;
}

void EmbeddedHTTPServer::connectionDied(EmbeddedHTTPConnection* connection) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [connection](const Entry& entry) { return entry.connection.get() == connection; });
  if (it == connections_.end()) return;
  // The connection is still inside its own signal; it goes once that returns.
  it->connection.release()->deleteLater();
  const PeerKey key = std::move(it->peer);
  connections_.erase(it);
  if (const auto peer = peers_.find(key); peer != peers_.end()) --peer->second.connections;
  // Its slot goes to a waiting client of its peer, after this event: the dying connection may
  // be in the middle of a call of the server's.
  if (waitingClients_ > 0)
    QMetaObject::invokeMethod(this, [this, key] { serveWaitingClients(key); }, Qt::QueuedConnection);
  else
    dropPeerIfUnused(key);
  // A descriptor is free again.
  if (full_) {
    full_ = false;
    updateAccepting();
  }
}

void EmbeddedHTTPServer::dropPeerIfUnused(const PeerKey& key) {
  const auto peer = peers_.find(key);
  if (peer != peers_.end() && peer->second.connections <= 0 && peer->second.waiting.empty()) peers_.erase(peer);
}
