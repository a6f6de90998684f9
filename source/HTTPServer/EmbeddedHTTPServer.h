#pragma once
// The embedded HTTP server: a listening socket, the connections it accepted (each made by the
// connection class the owner sets) and, while it listens, the publication of the service on the
// local network under its name and type. Start and stop may alternate any number of times.
// It knows nothing of the pages it serves: the application's web server, GCXHTTPServer, is
// this server with the open site documents.
//
// No peer on the network can hold it for others. A request must arrive whole within the request
// deadline (EmbeddedHTTPConnection). Each peer address has at most maxConnectionsPerPeer()
// connections at work; a further client of that peer takes the slot of its connection idle for
// longer than idleGrace() (the one idle longest), or else waits, accepted but unread, behind the
// peer's other waiting clients: every connection of that peer beginning a response meanwhile closes
// after it, so the slots pass from client to client in turn and none is closed between two
// requests. The clients of other peers never queue behind them: the listening queue is emptied at
// once.
//
// Open connections cost little; what bounds them is the process's descriptors. The server raises
// the soft limit to the hard one when it starts, and leaves a reserve (kReservedDescriptorShare of
// the limit, at least kMinReservedDescriptors) to the rest of the process: before each accept it
// looks whether the next descriptor would fall into the reserve, and if so it makes room by
// ending a connection of the peer holding the most: a waiting client first, then one idle past
// the grace, then the one whose request has been arriving longest; only for a client that has sent
// something, taken in on a descriptor of the reserve to see (one that has sent nothing is let go:
// an idle client for another would only go round). With nothing to end it stops
// accepting; connections beginning a response then close after it, and it accepts again when one
// has ended (or, when others took the descriptors, on a timer: kAcceptRetryInterval), so it never
// spins on a full descriptor table.
//
// Many peers at the limit: a client of a peer new to the server may stand in the listening queue
// behind any number of others, so the queue is not left to wait for a connection to end by
// itself. While it fills (a sixteenth of its length), or once nothing can be ended for the client at its
// head (or one client already waits on the reserve, below) while several peers hold the server,
// every client is taken in at once and judged by its peer (one peer alone waits its turn). Each peer's share is the
// connections held divided among the peers (shrinking as more come): a client of a peer holding less than its share
// takes the slot of a connection of a peer holding at least two more than it (after the swap it holds no more than
// that peer), the largest holder first: a waiting client or an idle
// connection, idle or not past the grace, else the request arriving longest (never a response on
// its way); a client of a peer at its share that has sent its request takes the slot of its own
// peer's connection idle past the grace, or else one such client waits on a descriptor of the
// reserve; the others are refused (503 to one that has sent its request, a close to one that has
// not) and may come back. A connection joins the listening queue only once its client has sent
// something (or after a second), so idle connections cannot fill it.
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
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Error.h"

class AvahiServicePublisher;
class EmbeddedHTTPConnection;

class EmbeddedHTTPServer : public QObject {
  Q_OBJECT

 public:
  using ConnectionClass =
      std::function<std::unique_ptr<EmbeddedHTTPConnection>(std::unique_ptr<QTcpSocket>, EmbeddedHTTPServer&)>;

  static const QString kErrorDomain;
  enum ErrorCode : int { ListenFailed = -1, NoConnectionClass = -2 };

  explicit EmbeddedHTTPServer(QObject* parent = nullptr);
  ~EmbeddedHTTPServer() override;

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

  // Connections at work, and clients accepted that wait for a slot of their peer.
  qsizetype numberOfHTTPConnections() const { return qsizetype(connections_.size()); }
  qsizetype numberOfWaitingClients() const { return waitingClients_; }
  // Whether a client waits for a slot that `connection` could pass on after its response: a
  // client of the same peer, or any client while the server is out of descriptors.
  bool hasClientsWaitingForTheSlotOf(const EmbeddedHTTPConnection& connection) const;

  static constexpr int kDefaultMaxConnectionsPerPeer = 128;
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10'000};
  static constexpr std::chrono::milliseconds kDefaultIdleGrace{1'000};
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30'000};
  static constexpr std::chrono::milliseconds kAcceptRetryInterval{500};
  // How often the server looks for connections whose slots waiting clients may take.
  static constexpr std::chrono::milliseconds kFullServerCheckInterval{100};
  // A client that has waited this long for a slot is let go (by default).
  static constexpr std::chrono::milliseconds kMaxWaitForASlot{30'000};
  // Clients taken from the listening queue in one turn of the event loop.
  static constexpr int kAcceptsPerTurn = 256;
  static constexpr int kMinReservedDescriptors = 16;
  static constexpr int kReservedDescriptorShare = 16;  // 1/16 of the limit
  // Out of room, the listening queue counts as congested from this share of its length on.
  static constexpr unsigned kCongestedQueueShare = 16;  // 1/16

  // Connections of one peer address at work at once (at least 1).
  int maxConnectionsPerPeer() const { return maxConnectionsPerPeer_; }
  void setMaxConnectionsPerPeer(int count) { maxConnectionsPerPeer_ = std::max(1, count); }
  // How long a connection must have waited for its client's next request before a newcomer may
  // take its slot: a client between two requests of a run keeps its connection.
  std::chrono::milliseconds idleGrace() const { return idleGrace_; }
  void setIdleGrace(std::chrono::milliseconds grace) { idleGrace_ = std::max(grace, std::chrono::milliseconds(0)); }
  // The time a client has from the first byte of a request until the request (its head and any
  // body) has arrived; applies to requests that begin afterwards.
  std::chrono::milliseconds requestTimeout() const { return requestTimeout_; }
  void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
  // How long a connection making no progress (no byte read or written) is kept; applies to
  // connections that start or make progress afterwards.
  std::chrono::milliseconds idleTimeout() const { return idleTimeout_; }
  void setIdleTimeout(std::chrono::milliseconds timeout) {
    idleTimeout_ = std::max(timeout, std::chrono::milliseconds(1));
  }
  // How long a client accepted but not yet served may wait for a slot before it is let go.
  std::chrono::milliseconds maxWaitForASlot() const { return maxWaitForASlot_; }
  void setMaxWaitForASlot(std::chrono::milliseconds wait) { maxWaitForASlot_ = wait; }

 protected:
  // An accepted client: its connection, made with the connection class and added to the list
  // (which owns it until the connection dies). Subclasses may note the connection.
  virtual EmbeddedHTTPConnection* acceptSocket(std::unique_ptr<QTcpSocket> socket);

 private:
  // A peer address as its bytes (an IPv4 address mapped into IPv6 as the IPv4 one).
  using PeerKey = std::string;
  struct WaitingClient {
    int descriptor;
    std::chrono::steady_clock::time_point since;
    // Taken in on a descriptor of the reserve while the server was full.
    bool beyondTheLimit = false;
  };
  struct Peer {
    int connections = 0;
    // Its connections at work (as many as `connections` once each has started).
    std::vector<EmbeddedHTTPConnection*> members;
    std::deque<WaitingClient> waiting;
  };
  struct Entry {
    std::unique_ptr<EmbeddedHTTPConnection> connection;
    PeerKey peer;
  };

  void acceptPendingConnections();
  void takeClient(int descriptor, PeerKey peer);
  bool startConnection(int descriptor, const PeerKey& peer);
  // Starts the peer's waiting clients while it has free slots (or connections idle past the grace).
  void serveWaitingClients(const PeerKey& peer);
  // Closes the connection of `peer` idle longest of those past the grace (or done but for the
  // client's close; or any idle one `withinGrace`); false when there is none.
  bool evictIdleConnection(const PeerKey& peer, bool withinGrace = false);
  // Out of room: whether the listening queue holds a sixteenth of its length or more.
  bool listeningQueueIsCongested() const;
  // The connections and waiting clients one peer may hold while the server is full: all it
  // holds divided among its peers (`peer` counted among them).
  qsizetype fairShare(const PeerKey& peer) const;
  qsizetype heldBy(const PeerKey& peer) const;
  // A slot for a client of `peer`, which holds `held`, while the server is full: one given up
  // by a larger holder when `peer` holds less than its share, else, for a client that has sent
  // a request, by `peer`'s own connection idle past the grace.
  bool makeWayBeyondTheLimit(const PeerKey& peer, qsizetype held, bool hasRequest);
  bool shedForAPeerBelowItsShare(const PeerKey& peer, qsizetype held);
  // A client that has sent its request, taken in while the server is full: true when it may have
  // a slot now; else it waits (one at a time) or is refused.
  bool admitBeyondTheLimit(int descriptor, const PeerKey& peer);
  // Whether the client has sent something.
  static bool hasRequest(int descriptor);
  static void refuseClient(int descriptor);
  static int movedDown(int descriptor);
  // Ends a waiting client or a connection of the peer holding the most; false when none can go.
  bool makeRoom();
  // Whether the next descriptor lies outside the reserve.
  bool hasRoomForAConnection() const;
  bool clientIsWaiting() const;
  void closeLastWaitingClient(const PeerKey& peer);
  void stopAcceptingWhileFull();
  void checkWaitingClients();
  void pauseAcceptingAfterError(int error);
  void retryAccepting();
  // Accepting is on while the server listens, has room and is not waiting out an error.
  void updateAccepting();
  void connectionDied(EmbeddedHTTPConnection* connection);
  void dropPeerIfUnused(const PeerKey& peer);
  void closeWaitingClients();

  ConnectionClass connectionClass_;
  QString name_;
  QString type_;
  quint16 port_ = 0;
  QHostAddress interface_{QHostAddress::Any};
  QTcpServer listener_;
  std::unordered_map<EmbeddedHTTPConnection*, Entry> connections_;
  std::unordered_map<PeerKey, Peer> peers_;
  qsizetype waitingClients_ = 0;
  std::unique_ptr<AvahiServicePublisher> publisher_;
  int maxConnectionsPerPeer_ = kDefaultMaxConnectionsPerPeer;
  std::chrono::milliseconds requestTimeout_ = kDefaultRequestTimeout;
  std::chrono::milliseconds idleGrace_ = kDefaultIdleGrace;
  std::chrono::milliseconds maxWaitForASlot_ = kMaxWaitForASlot;
  std::chrono::milliseconds idleTimeout_ = kDefaultIdleTimeout;
  std::unique_ptr<QSocketNotifier> acceptNotifier_;
  QTimer acceptRetryTimer_;
  QTimer waitingClientsTimer_;
  // Out of descriptors with nothing to end: accepting waits for a connection to end.
  bool full_ = false;
  // A client waits on a descriptor of the reserve.
  bool beyondTheLimit_ = false;
  bool acceptErrorLogged_ = false;
};
