#pragma once
// The embedded HTTP server: a listening socket, the connections it accepted (each made by the
// connection class the owner sets) and, while it listens, the publication of the service on the
// local network under its name and type. Start and stop may alternate any number of times.
//
// A client on the network holds little of it: a request must arrive whole within the request
// deadline (HTTPConnection), at most maxConnections() connections are kept (a new client takes the
// slot of the connection idle longest, or is turned away when every connection is busy), and
// while the process has no descriptor left the server leaves waiting clients in the listening
// queue and tries again every kAcceptRetryInterval instead of giving up on them.
//
// Runs on the thread that created it (the main thread); so do its connections.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Error.h"

class AvahiServicePublisher;
class HTTPConnection;

class HTTPServer : public QObject {
  Q_OBJECT

 public:
  using ConnectionClass = std::function<std::unique_ptr<HTTPConnection>(std::unique_ptr<QTcpSocket>, HTTPServer&)>;

  static const QString kErrorDomain;
  enum ErrorCode : int { ListenFailed = -1, NoConnectionClass = -2 };

  explicit HTTPServer(QObject* parent = nullptr);
  ~HTTPServer() override;

  void setConnectionClass(ConnectionClass connectionClass) { connectionClass_ = std::move(connectionClass); }

  // Service publication: name and type ("_http._tcp."); an empty type publishes nothing.
  QString name() const { return name_; }
  void setName(const QString& name) { name_ = name; }
  QString type() const { return type_; }
  void setType(const QString& type) { type_ = type; }

  // The port asked for; 0 lets the system choose one. Takes effect at the next start.
  quint16 port() const { return port_; }
  void setPort(quint16 port) { port_ = port; }
  // The address to listen on; every interface unless set. Takes effect at the next start.
  QHostAddress interface() const { return interface_; }
  void setInterface(const QHostAddress& address) { interface_ = address; }

  // Listens and publishes the service. Answers the error (its description the system's text)
  // when the port cannot be opened; the server then stays stopped. Starting a running server
  // changes nothing.
  OptionalError start();
  // Withdraws the service, closes the listening socket and ends every connection. Harmless on a
  // stopped server.
  void stop();
  bool isRunning() const { return listener_.isListening(); }
  // The port the server listens on (0 while stopped).
  quint16 listeningPort() const { return listener_.isListening() ? listener_.serverPort() : 0; }

  qsizetype numberOfHTTPConnections() const { return qsizetype(connections_.size()); }

  static constexpr int kDefaultMaxConnections = 64;
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10'000};
  static constexpr std::chrono::milliseconds kAcceptRetryInterval{500};

  // Connections kept open at once (at least 1).
  int maxConnections() const { return maxConnections_; }
  void setMaxConnections(int count) { maxConnections_ = std::max(1, count); }
  // The time a client has from the first byte of a request until the request (its head and any
  // body) has arrived; applies to requests that begin afterwards.
  std::chrono::milliseconds requestTimeout() const { return requestTimeout_; }
  void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

 protected:
  // An accepted client: its connection, made with the connection class and added to the list
  // (which owns it until the connection dies). Subclasses may note the connection.
  virtual HTTPConnection* acceptSocket(std::unique_ptr<QTcpSocket> socket);

 private:
  void acceptPendingConnections();
  // A slot for one more connection: free already, or taken from the connection idle longest.
  bool makeRoomForConnection();
  void acceptFailed(QAbstractSocket::SocketError error);
  void retryAccepting();
  void connectionDied(HTTPConnection* connection);

  ConnectionClass connectionClass_;
  QString name_;
  QString type_;
  quint16 port_ = 0;
  QHostAddress interface_{QHostAddress::Any};
  QTcpServer listener_;
  std::vector<std::unique_ptr<HTTPConnection>> connections_;
  std::unique_ptr<AvahiServicePublisher> publisher_;
  int maxConnections_ = kDefaultMaxConnections;
  std::chrono::milliseconds requestTimeout_ = kDefaultRequestTimeout;
  QTimer acceptRetryTimer_;
  bool acceptPaused_ = false;
};
