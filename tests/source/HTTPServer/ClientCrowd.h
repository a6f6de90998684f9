#pragma once
// Many clients of one peer address against a web server on the loopback, on plain non-blocking
// sockets, as a LAN peer that holds on to the server behaves: clients that keep their
// connections busy with requests, clients that connect and send nothing, and clients that send
// their request head a byte at a time. Each one that loses its connection opens a new one.
//
// The sockets can be kept above a descriptor number, so that a descriptor limit lowered for the
// process (lowerDescriptorLimit) leaves the low descriptors to the server under test; the crowd
// lifts the limit for a moment whenever it needs a socket of its own.
//
// Runs on the thread that made it: step() looks at every socket once, waiting at most the time
// given; a timer calls it from the event loop unless the owner drives it itself.

#include <netinet/in.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QTimer>
#include <chrono>
#include <optional>
#include <vector>

class ClientCrowd {
 public:
  enum class Behaviour { KeepAlive, Idle, Slow };
  struct Options {
    Behaviour behaviour = Behaviour::KeepAlive;
    // The address the clients connect from (127.0.0.1 unless set), in host byte order.
    in_addr_t from = INADDR_LOOPBACK;
    // How many peers the clients are spread over: addresses from `from` on, client i from the
    // (i mod peers)th.
    int peers = 1;
    QByteArray path = "/sites.json";
    // How often a slow client sends the next byte of its head.
    std::chrono::milliseconds slowByteInterval{200};
    // Descriptors at or above this number (0: wherever the system puts them).
    int lowestDescriptor = 0;
    // Whether a timer calls step() from the event loop.
    bool driveFromEventLoop = true;
  };

  ClientCrowd(quint16 port, int count, Options options);
  ~ClientCrowd();
  ClientCrowd(const ClientCrowd&) = delete;
  ClientCrowd& operator=(const ClientCrowd&) = delete;

  void step(int waitMs = 0);

  // Lowers the process's soft descriptor limit until restoreDescriptorLimit() or the end.
  void lowerDescriptorLimit(rlim_t limit);
  void restoreDescriptorLimit();

  // Whole answers received in all, and by how many clients.
  int answers() const { return answers_; }
  int clientsAnswered() const;
  int clientsNeverAnswered() const { return int(clients_.size()) - clientsAnswered(); }
  // Clients that have received any byte at all (a slow one is answered 408).
  int clientsServed() const;
  // Requests sent whole that went unanswered when their connection ended.
  int lost() const { return lost_; }
  // Connections the server ended, or refused, and the clients opened again.
  int reconnections() const { return reconnections_; }
  int connectedClients() const;

 private:
  struct Client {
    in_addr_t from = INADDR_LOOPBACK;
    int fd = -1;
    bool connected = false;
    bool waiting = false;  // a request is out
    bool anyByte = false;  // on this connection
    bool servedEver = false;
    int answers = 0;
    qsizetype dripped = 0;
    std::chrono::steady_clock::time_point nextDrip{};
    QByteArray received;
  };

  void open(Client& client);
  void connected(Client& client);
  void readable(Client& client);
  void ended(Client& client);
  void sendRequest(Client& client);
  int newSocket();

  sockaddr_in server_{};
  Options options_;
  QByteArray request_;
  QByteArray slowHead_;
  std::vector<Client> clients_;
  QTimer timer_;
  std::optional<rlimit> savedLimit_;
  rlim_t lowered_ = 0;
  int answers_ = 0;
  int lost_ = 0;
  int reconnections_ = 0;
};

// One client of a peer new to the server, on a plain non-blocking socket: it connects from its
// own address, sends one request once the connection is up and reads the answer to its end. Its
// socket can lie above a descriptor number, the process's limit lifted for that moment only, so
// that a lowered limit leaves the low descriptors to a server in the same process.
class FreshClient {
 public:
  FreshClient(quint16 port, in_addr_t from, const QByteArray& path = "/sites.xml", int lowestDescriptor = 0);
  ~FreshClient();
  FreshClient(const FreshClient&) = delete;
  FreshClient& operator=(const FreshClient&) = delete;

  // Looks at the socket once, without waiting; true once the answer is whole or the connection
  // has ended.
  bool step();
  bool done() const { return done_; }
  // The answer's status (0 until a whole answer has come).
  int status() const { return status_; }
  const QByteArray& received() const { return received_; }
  // The connection attempts and segments the system had to send again.
  unsigned retransmissions() const;

 private:
  int fd_ = -1;
  QByteArray request_;
  bool sent_ = false;
  bool done_ = false;
  int status_ = 0;
  QByteArray received_;
};
