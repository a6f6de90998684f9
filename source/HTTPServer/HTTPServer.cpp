#include "HTTPServer.h"

#include <QTcpSocket>
#include <algorithm>

#include "AvahiServicePublisher.h"
#include "HTTPConnection.h"

const QString HTTPServer::kErrorDomain = QStringLiteral("HTTPServerErrorDomain");

HTTPServer::HTTPServer(QObject* parent) : QObject(parent) {
  connect(&listener_, &QTcpServer::newConnection, this, &HTTPServer::acceptPendingConnections);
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
    if (HTTPConnection* connection = acceptSocket(std::move(socket))) connection->start();
  }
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
