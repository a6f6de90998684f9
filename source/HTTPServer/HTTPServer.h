#pragma once
// The embedded HTTP server: a listening socket, the connections it accepted (each made by the
// connection class the owner sets) and, while it listens, the publication of the service on the
// local network under its name and type. Start and stop may alternate any number of times.
//
// A client on the network holds little of it: a request must arrive whole within the request
// deadline (HTTPConnection), and at most maxConnections() connections are kept. At that cap a new
// client takes the slot of a connection idle for longer than idleGrace() (the one idle longest);
// when there is none it waits in the listening queue, where the kernel keeps it: the server stops
// accepting while it is full, and every connection that begins a response meanwhile closes after
// it, so the slots pass from client to client in turn and none is closed between two requests.
// While the process has no descriptor left the server also leaves waiting clients in the
// listening queue, and tries again every kAcceptRetryInterval instead of giving up on them.
//
// The server accepts from the listening socket itself: Qt's accepting keeps the first error of a
// socket for good, so after one empty accept it would take running out of descriptors for a
// passing error and try again at once, for ever.
//
// Runs on the thread that created it (the main thread); so do its connections.

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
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
  // Whether every slot is taken and a client waits in the listening queue for one (a connection
  // beginning a response then closes after it).
  bool hasClientsWaitingForASlot() const;

  static constexpr int kDefaultMaxConnections = 64;
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10'000};
  static constexpr std::chrono::milliseconds kDefaultIdleGrace{1'000};
  static constexpr std::chrono::milliseconds kAcceptRetryInterval{500};
  // How often a full server looks for a connection it may take for a waiting client.
  static constexpr std::chrono::milliseconds kFullServerCheckInterval{100};

  // Connections kept open at once (at least 1).
  int maxConnections() const { return maxConnections_; }
  void setMaxConnections(int count) { maxConnections_ = std::max(1, count); }
  // How long a connection must have waited for its client's next request before a newcomer may
  // take its slot: a client between two requests of a run keeps its connection.
  std::chrono::milliseconds idleGrace() const { return idleGrace_; }
  void setIdleGrace(std::chrono::milliseconds grace) { idleGrace_ = std::max(grace, std::chrono::milliseconds(0)); }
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
  // Closes the connection idle longest of those past the grace (or done but for the client's
  // close); false when there is none.
  bool evictIdleConnection();
  bool clientIsWaiting() const;
  void stopAcceptingWhileFull();
  void checkFullServer();
  void pauseAcceptingAfterError(int error);
  void retryAccepting();
  // Accepting is on while the server listens, has a free slot and is not waiting out an error.
  void updateAccepting();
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
  std::chrono::milliseconds idleGrace_ = kDefaultIdleGrace;
  std::unique_ptr<QSocketNotifier> acceptNotifier_;
  QTimer acceptRetryTimer_;
  QTimer fullServerTimer_;
  bool full_ = false;
  bool acceptErrorLogged_ = false;
};
