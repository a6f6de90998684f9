#include "HTTPServer.h"

#include <QTcpSocket>
#include <algorithm>

#include "AvahiServicePublisher.h"
#include "HTTPConnection.h"
#include "QVLog.h"

const QString HTTPServer::kErrorDomain = QStringLiteral("HTTPServerErrorDomain");

namespace {
const char* const kLogComponent = "HTTP Server";
}  // namespace

HTTPServer::HTTPServer(QObject* parent) : QObject(parent) {
  connect(&listener_, &QTcpServer::newConnection, this, &HTTPServer::acceptPendingConnections);
  connect(&listener_, &QTcpServer::acceptError, this, &HTTPServer::acceptFailed);
  acceptRetryTimer_.setSingleShot(true);
  connect(&acceptRetryTimer_, &QTimer::timeout, this, &HTTPServer::retryAccepting);
}

HTTPServer::~HTTPServer() { stop(); }

OptionalError HTTPServer::start() {
  if (listener_.isListening()) return std::nullopt;
  if (!connectionClass_)
    return Error(kErrorDomain, NoConnectionClass, QStringLiteral("The server has no connection class."));
  if (!listener_.listen(interface_, port_)) {
    const QString reason = listener_.errorString();
    return Error(kErrorDomain, ListenFailed, reason);
  }
  if (!type_.isEmpty()) publisher_ = std::make_unique<AvahiServicePublisher>(name_, type_, listener_.serverPort());
  return std::nullopt;
}

void HTTPServer::stop() {
  publisher_.reset();
  acceptRetryTimer_.stop();
  acceptPaused_ = false;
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

void HTTPServer::acceptPendingConnections() {
  while (listener_.hasPendingConnections()) {
    std::unique_ptr<QTcpSocket> socket(listener_.nextPendingConnection());
    if (!socket) break;
    socket->setParent(nullptr);
    if (!makeRoomForConnection()) {
      // Every connection is in the middle of a request: the newcomer is closed at once, so it
      // holds no descriptor, and may come back.
      QVLog::log(QVLog::kDebug,
                 QStringLiteral("Turned away a client: all %1 connections are busy.").arg(maxConnections_),
                 kLogComponent);
      socket->close();
      continue;
    }
    if (acceptPaused_) {
      acceptPaused_ = false;
      QVLog::log(QVLog::kNotice, QStringLiteral("Accepting connections again."), kLogComponent);
    }
    if (HTTPConnection* connection = acceptSocket(std::move(socket))) connection->start();
  }
}

bool HTTPServer::makeRoomForConnection() {
  if (qsizetype(connections_.size()) < maxConnections_) return true;
  HTTPConnection* oldest = nullptr;
  for (const auto& connection : connections_)
    if (connection->isIdle() && (!oldest || connection->idleSince() < oldest->idleSince())) oldest = connection.get();
  if (!oldest) return false;
  oldest->closeIdle();
  return qsizetype(connections_.size()) < maxConnections_;
}

// Qt stops accepting after every error but a passing one. Out of descriptors (or memory) the
// waiting clients stay in the listening queue, which stays readable: accepting again at once
// would spin, never accepting would leave the server dead. It tries again after a pause.
void HTTPServer::acceptFailed(QAbstractSocket::SocketError /*error*/) {
  listener_.pauseAccepting();
  if (acceptRetryTimer_.isActive()) return;
  if (!acceptPaused_)
    QVLog::log(QVLog::kWarning,
               QStringLiteral("Cannot accept connections (%1); trying again every %2 ms.")
                   .arg(listener_.errorString())
                   .arg(kAcceptRetryInterval.count()),
               kLogComponent);
  acceptPaused_ = true;
  acceptRetryTimer_.start(kAcceptRetryInterval);
}

// A new failure pauses again and starts the timer; the next accepted client ends the pause.
void HTTPServer::retryAccepting() {
  if (listener_.isListening()) listener_.resumeAccepting();
}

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
}
