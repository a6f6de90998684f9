#include "HTTPServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AvahiServicePublisher.h"
#include "HTTPConnection.h"
#include "QVLog.h"

const QString HTTPServer::kErrorDomain = QStringLiteral("HTTPServerErrorDomain");

namespace {
const char* const kLogComponent = "HTTP Server";
}  // namespace

HTTPServer::HTTPServer(QObject* parent) : QObject(parent) {
  acceptRetryTimer_.setSingleShot(true);
  connect(&acceptRetryTimer_, &QTimer::timeout, this, &HTTPServer::retryAccepting);
  fullServerTimer_.setInterval(kFullServerCheckInterval);
  connect(&fullServerTimer_, &QTimer::timeout, this, &HTTPServer::checkFullServer);
}

HTTPServer::~HTTPServer() { stop(); }

OptionalError HTTPServer::start() {
  if (listener_.isListening()) return std::nullopt;
  if (!connectionClass_)
    return Error(kErrorDomain, NoConnectionClass, QStringLiteral("The server has no connection class."));
  // Clients wait in the listening queue while every slot is taken: it holds as many as the
  // system allows (Qt's 50 would drop the connection attempts of a few dozen waiting clients,
  // whose systems try again only a second later).
  listener_.setListenBacklogSize(SOMAXCONN);
  if (!listener_.listen(interface_, port_)) {
    const QString reason = listener_.errorString();
    return Error(kErrorDomain, ListenFailed, reason);
  }
  // Qt's own accepting stays off for good; the notifier below takes its place.
  listener_.pauseAccepting();
  acceptNotifier_ = std::make_unique<QSocketNotifier>(listener_.socketDescriptor(), QSocketNotifier::Read);
  connect(acceptNotifier_.get(), &QSocketNotifier::activated, this, &HTTPServer::acceptPendingConnections);
  full_ = false;
  acceptErrorLogged_ = false;
  updateAccepting();
  if (!type_.isEmpty()) publisher_ = std::make_unique<AvahiServicePublisher>(name_, type_, listener_.serverPort());
  return std::nullopt;
}

void HTTPServer::stop() {
  publisher_.reset();
  acceptRetryTimer_.stop();
  fullServerTimer_.stop();
  full_ = false;
  acceptErrorLogged_ = false;
  acceptNotifier_.reset();
  listener_.close();
  // Each connection is released after the current event, as one may be the caller's sender.
  std::vector<std::unique_ptr<HTTPConnection>> ending;
  ending.swap(connections_);
  for (auto& connection : ending) {
    connection->disconnect(this);
    connection->abort();
    connection.release()->deleteLater();
  }
}

bool HTTPServer::hasClientsWaitingForASlot() const {
  return listener_.isListening() && qsizetype(connections_.size()) >= maxConnections_ && clientIsWaiting();
}

// The listening socket is readable while a client waits in its queue.
bool HTTPServer::clientIsWaiting() const {
  if (!listener_.isListening()) return false;
  pollfd waiting{int(listener_.socketDescriptor()), POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

void HTTPServer::updateAccepting() {
  if (!acceptNotifier_) return;
  acceptNotifier_->setEnabled(listener_.isListening() && !full_ && !acceptRetryTimer_.isActive());
}

void HTTPServer::acceptPendingConnections() {
  const int listening = int(listener_.socketDescriptor());
  while (listener_.isListening() && !full_ && !acceptRetryTimer_.isActive()) {
    if (qsizetype(connections_.size()) >= maxConnections_) {
      if (!clientIsWaiting()) return;
      if (!evictIdleConnection() || qsizetype(connections_.size()) >= maxConnections_) {
        stopAcceptingWhileFull();
        return;
      }
    }
    const int descriptor = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
        default:
          // Out of descriptors or memory: the clients stay queued; accepting again at once would
          // only fail again.
          pauseAcceptingAfterError(errno);
          return;
      }
    }
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(descriptor)) {
      ::close(descriptor);
      QVLog::log(QVLog::kDebug, QStringLiteral("Dropped a client: %1").arg(socket->errorString()), kLogComponent);
      continue;
    }
    if (acceptErrorLogged_) {
      acceptErrorLogged_ = false;
      QVLog::log(QVLog::kNotice, QStringLiteral("Accepting connections again."), kLogComponent);
    }
    if (HTTPConnection* connection = acceptSocket(std::move(socket))) connection->start();
  }
}

bool HTTPServer::evictIdleConnection() {
  const auto now = std::chrono::steady_clock::now();
  HTTPConnection* oldest = nullptr;
  for (const auto& connection : connections_) {
    if (!connection->isIdle()) continue;
    if (!connection->awaitsOnlyClientClose() && now - connection->idleSince() < idleGrace_) continue;
    if (!oldest || connection->idleSince() < oldest->idleSince()) oldest = connection.get();
  }
  if (!oldest) return false;
  // Dies at once, so its slot is free on return.
  oldest->closeIdle();
  return true;
}

void HTTPServer::stopAcceptingWhileFull() {
  if (!full_)
    QVLog::log(QVLog::kDebug,
               QStringLiteral("All %1 connections are in use; new clients wait for a slot.").arg(maxConnections_),
               kLogComponent);
  full_ = true;
  updateAccepting();
  fullServerTimer_.start();
}

// While full: a connection that has waited past the grace meanwhile goes for a waiting client.
void HTTPServer::checkFullServer() {
  if (full_ && qsizetype(connections_.size()) < maxConnections_) full_ = false;
  if (!full_) {
    fullServerTimer_.stop();
    updateAccepting();
    return;
  }
  if (clientIsWaiting()) evictIdleConnection();
}

void HTTPServer::pauseAcceptingAfterError(int error) {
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
void HTTPServer::retryAccepting() { updateAccepting(); }

HTTPConnection* HTTPServer::acceptSocket(std::unique_ptr<QTcpSocket> socket) {
  std::unique_ptr<HTTPConnection> connection = connectionClass_(std::move(socket), *this);
  if (!connection) return nullptr;
  HTTPConnection* added = connection.get();
  connect(added, &HTTPConnection::died, this, &HTTPServer::connectionDied);
  connections_.push_back(std::move(connection));
  return added;
}

void HTTPServer::connectionDied(HTTPConnection* connection) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [connection](const auto& owned) { return owned.get() == connection; });
  if (it == connections_.end()) return;
  // The connection is still inside its own signal; it goes once that returns.
  it->release()->deleteLater();
  connections_.erase(it);
  if (full_ && qsizetype(connections_.size()) < maxConnections_) {
    full_ = false;
    fullServerTimer_.stop();
    updateAccepting();
  }
}
