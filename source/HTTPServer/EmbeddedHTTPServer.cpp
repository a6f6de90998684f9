#include "EmbeddedHTTPServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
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

EmbeddedHTTPServer::~EmbeddedHTTPServer() {
  stop();
}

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
  // A connection joins the listening queue once its client has sent something (or has been
  // silent for a second): connections opened and left idle, which a crowd of peers can hold by the
  // thousand, cannot fill the queue that a newcomer's request has to pass.
  const int deferSeconds = 1;
  ::setsockopt(int(listener_.socketDescriptor()), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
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
  std::unordered_map<EmbeddedHTTPConnection*, Entry> ending;
  ending.swap(connections_);
  peers_.clear();
  beyondTheLimit_ = false;
  for (auto& [connection, entry] : ending) {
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
  if ((full_ || beyondTheLimit_) && clientIsWaiting()) return true;
  if (waitingClients_ == 0) return false;
  const auto entry = connections_.find(const_cast<EmbeddedHTTPConnection*>(&connection));
  if (entry == connections_.end()) return false;
  const auto peer = peers_.find(entry->second.peer);
  return peer != peers_.end() && !peer->second.waiting.empty();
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
  // A turn of the event loop between batches: clients coming back as fast as they are let go
  // must not keep the loop from the connections (and from deleting the ended ones); the notifier
  // fires again while clients wait.
  for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
    if (!listener_.isListening() || full_ || acceptRetryTimer_.isActive()) return;
    const bool room = hasRoomForAConnection();
    // While the queue is short, a client may wait in it as long as it takes to free a
    // descriptor; a long queue would hold a new peer behind it (and once full, the system
    // drops the connection attempts of new peers), so every client is taken in at once and
    // judged by its peer.
    bool congested = false;
    if (!room) {
      if (!clientIsWaiting()) return;
      congested = listeningQueueIsCongested();
      // One peer holding the server alone waits its turn in the queue once a client of it waits
      // on the reserve.
      if (!congested && beyondTheLimit_ && peers_.size() < 2) {
        stopAcceptingWhileFull();
        return;
      }
    }
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int descriptor = ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
    PeerKey key = peerKeyOf(address);
    if (!room) {
      // Out of room, the client holds a descriptor of the reserve. One that has sent nothing is
      // let go: an idle client in the place of another would only go round, the one let go
      // coming back for the other's slot, each turn costing a connection made and ended (a
      // crowd's idle clients, let go by the thousand, would keep the server busy with nothing
      // else while a newcomer's request waits in the queue behind them).
      if (!hasRequest(descriptor)) {
        refuseClient(descriptor);
        continue;
      }
      // While the queue is short, a connection ends for the client if one can; else (nothing can
      // go for it, or the queue is long) it is judged by its peer: the clients behind it may be
      // of a peer new to the server, which must not wait for a connection to end by itself.
      if ((congested || beyondTheLimit_ || !makeRoom()) && !admitBeyondTheLimit(descriptor, key)) continue;
      descriptor = movedDown(descriptor);
    }
    takeClient(descriptor, std::move(key));
  }
}

bool EmbeddedHTTPServer::hasRequest(int descriptor) {
  int waiting = 0;
  return ::ioctl(descriptor, FIONREAD, &waiting) == 0 && waiting > 0;
}

// A client taken in beyond the limit holds a descriptor of the reserve; once a connection has
// made way for it, it moves to the descriptor that one freed, so the reserve is whole again.
int EmbeddedHTTPServer::movedDown(int descriptor) {
  const int lower = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (lower < 0) return descriptor;
  if (lower > descriptor) {
    ::close(lower);
    return descriptor;
  }
  ::close(descriptor);
  return lower;
}

// Out of room, a client at the head of the queue is taken in only for a connection ended for it,
// which costs a connection's making and ending; a peer new to the server behind a few thousand
// such clients would wait for a second or more. Beyond a sixteenth of the queue's length (256 of
// 4096) the clients are judged by their peers instead, which costs an accept and a close each.
bool EmbeddedHTTPServer::listeningQueueIsCongested() const {
  // For a listening socket the system reports the clients in its queue and the queue's length.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(int(listener_.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  return info.tcpi_sacked > 0 && kCongestedQueueShare * info.tcpi_unacked >= info.tcpi_sacked;
}

qsizetype EmbeddedHTTPServer::fairShare(const PeerKey& key) const {
  const qsizetype peers = qsizetype(peers_.size()) + (peers_.count(key) ? 0 : 1);
  const qsizetype held = qsizetype(connections_.size()) + waitingClients_;
  return std::max<qsizetype>(1, held / peers);
}

qsizetype EmbeddedHTTPServer::heldBy(const PeerKey& key) const {
  const auto peer = peers_.find(key);
  return peer == peers_.end() ? 0 : qsizetype(peer->second.connections) + qsizetype(peer->second.waiting.size());
}

bool EmbeddedHTTPServer::makeWayBeyondTheLimit(const PeerKey& key, qsizetype held, bool hasRequest) {
  if (held < fairShare(key) && shedForAPeerBelowItsShare(key, held)) return true;
  // An idle connection of the peer's own makes way only for a request: one idle client for
  // another would only go round.
  return hasRequest && evictIdleConnection(key);
}

bool EmbeddedHTTPServer::admitBeyondTheLimit(int descriptor, const PeerKey& key) {
  if (makeWayBeyondTheLimit(key, heldBy(key), true)) return true;
  if (!beyondTheLimit_) {
    // One client may wait on a descriptor of the reserve, as it would have in the queue.
    beyondTheLimit_ = true;
    peers_[key].waiting.push_back({descriptor, std::chrono::steady_clock::now(), true});
    ++waitingClients_;
    if (!waitingClientsTimer_.isActive()) waitingClientsTimer_.start();
    return false;
  }
  refuseClient(descriptor);
  return false;
}

// A peer holding less than its share takes a slot of a peer holding more than it would: the
// largest holder first, its waiting clients before its connections, and of those the one idle
// longest, whether or not past the grace. Where no larger holder has one idle, the one whose
// request has been arriving longest goes (a head sent a byte at a time holds a slot as an idle
// connection does); a response on its way is never cut off. So a peer new to a full server has
// its slot at once, without waiting for any connection to end by itself.
bool EmbeddedHTTPServer::shedForAPeerBelowItsShare(const PeerKey& key, qsizetype held) {
  std::vector<std::pair<qsizetype, const PeerKey*>> holders;
  holders.reserve(peers_.size());
  for (const auto& [other, peer] : peers_) {
    const qsizetype theirs = qsizetype(peer.connections) + qsizetype(peer.waiting.size());
    if (other != key && theirs > held + 1) holders.emplace_back(theirs, &other);
  }
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [theirs, other] : holders) {
    const PeerKey holder = *other;
    Peer& peer = peers_[holder];
    if (!peer.waiting.empty()) {
      closeLastWaitingClient(holder);
      return true;
    }
    if (evictIdleConnection(holder, true)) return true;
  }
  for (const auto& [theirs, other] : holders) {
    const auto found = peers_.find(*other);
    if (found == peers_.end()) continue;
    EmbeddedHTTPConnection* slowest = nullptr;
    std::chrono::steady_clock::time_point slowestSince{};
    for (EmbeddedHTTPConnection* member : found->second.members) {
      const auto since = member->requestArrivingSince();
      if (since && (!slowest || *since < slowestSince)) {
        slowest = member;
        slowestSince = *since;
      }
    }
    if (slowest) {
      // Dies at once, so its slot and descriptor are free on return.
      slowest->abort();
      return true;
    }
  }
  return false;
}

// Refused while the server is full and the client's peer holds its share: a client that has sent
// its request is told so (it may come back), one that has sent nothing is closed.
void EmbeddedHTTPServer::refuseClient(int descriptor) {
  char request[EmbeddedHTTPConnection::kMaxHeaderBytes];
  const ssize_t received = ::recv(descriptor, request, sizeof request, MSG_DONTWAIT);
  if (received > 0) {
    const QByteArray busy = "HTTP/1.1 503 Service Unavailable\r\n" + EmbeddedHTTPConnection::dateField() +
                            "Retry-After: 1\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Length: 20\r\nConnection: close\r\n\r\nService Unavailable\n";
    [[maybe_unused]] const ssize_t sent =
        ::send(descriptor, busy.constData(), size_t(busy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(descriptor, SHUT_WR);
  }
  ::close(descriptor);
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
  connections_.at(connection).peer = key;
  peers_[key].members.push_back(connection);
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
    // The client waiting beyond the limit has a slot only for one given up.
    if (peer.waiting.front().beyondTheLimit && !hasRoomForAConnection() &&
        !makeWayBeyondTheLimit(key, heldBy(key) - 1, true))
      return;
    const auto again = peers_.find(key);
    if (again == peers_.end() || again->second.waiting.empty()) return;
    Peer& waitingPeer = again->second;
    const WaitingClient client = waitingPeer.waiting.front();
    waitingPeer.waiting.pop_front();
    --waitingClients_;
    if (client.beyondTheLimit) beyondTheLimit_ = false;
    startConnection(client.beyondTheLimit ? movedDown(client.descriptor) : client.descriptor, key);
  }
}

bool EmbeddedHTTPServer::evictIdleConnection(const PeerKey& key, bool withinGrace) {
  const auto found = peers_.find(key);
  if (found == peers_.end()) return false;
  const auto now = std::chrono::steady_clock::now();
  EmbeddedHTTPConnection* oldest = nullptr;
  for (EmbeddedHTTPConnection* member : found->second.members) {
    const EmbeddedHTTPConnection& connection = *member;
    if (oldest && connection.idleSince() >= oldest->idleSince()) continue;
    if (!withinGrace && !connection.awaitsOnlyClientClose() && now - connection.idleSince() < idleGrace_) continue;
    if (!connection.isIdle()) continue;
    oldest = member;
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
      closeLastWaitingClient(key);
      return true;
    }
    if (evictIdleConnection(key)) return true;
    EmbeddedHTTPConnection* slowest = nullptr;
    std::chrono::steady_clock::time_point slowestSince{};
    for (EmbeddedHTTPConnection* member : peer.members) {
      const auto since = member->requestArrivingSince();
      if (!since || now - *since < idleGrace_) continue;
      if (!slowest || *since < slowestSince) {
        slowest = member;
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

void EmbeddedHTTPServer::closeLastWaitingClient(const PeerKey& key) {
  Peer& peer = peers_[key];
  ::close(peer.waiting.back().descriptor);
  if (peer.waiting.back().beyondTheLimit) beyondTheLimit_ = false;
  peer.waiting.pop_back();
  --waitingClients_;
  dropPeerIfUnused(key);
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
    const auto expired = std::chrono::steady_clock::now() - maxWaitForASlot_;
    std::vector<PeerKey> keys;
    for (auto& [key, peer] : peers_) {
      while (!peer.waiting.empty() && peer.waiting.front().since < expired) {
        ::close(peer.waiting.front().descriptor);
        if (peer.waiting.front().beyondTheLimit) beyondTheLimit_ = false;
        peer.waiting.pop_front();
        --waitingClients_;
      }
      keys.push_back(key);
    }
    for (const PeerKey& key : keys) serveWaitingClients(key);
  }
  if (full_) {
    if (hasRoomForAConnection() || listeningQueueIsCongested()) {
      full_ = false;
      updateAccepting();
    } else if (clientIsWaiting() && !beyondTheLimit_) {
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
void EmbeddedHTTPServer::retryAccepting() {
  updateAccepting();
}

EmbeddedHTTPConnection* EmbeddedHTTPServer::acceptSocket(std::unique_ptr<QTcpSocket> socket) {
  std::unique_ptr<EmbeddedHTTPConnection> connection = connectionClass_(std::move(socket), *this);
  if (!connection) return nullptr;
  EmbeddedHTTPConnection* added = connection.get();
  connect(added, &EmbeddedHTTPConnection::died, this, &EmbeddedHTTPServer::connectionDied);
  connections_.emplace(added, Entry{std::move(connection), {}});
  return added;
}

void EmbeddedHTTPServer::connectionDied(EmbeddedHTTPConnection* connection) {
  const auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // The connection is still inside its own signal; it goes once that returns.
  it->second.connection.release()->deleteLater();
  const PeerKey key = std::move(it->second.peer);
  connections_.erase(it);
  if (const auto peer = peers_.find(key); peer != peers_.end()) {
    --peer->second.connections;
    std::vector<EmbeddedHTTPConnection*>& members = peer->second.members;
    if (const auto member = std::find(members.begin(), members.end(), connection); member != members.end()) {
      *member = members.back();
      members.pop_back();
    }
  }
  // Its slot goes to a waiting client of its peer, after this event: the dying connection may
  // be in the middle of a call of the server's.
  if (waitingClients_ > 0)
    QMetaObject::invokeMethod(
        this, [this, key] { serveWaitingClients(key); }, Qt::QueuedConnection);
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
