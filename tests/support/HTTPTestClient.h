#pragma once
// A client for the web server's tests: a real TCP connection to 127.0.0.1 that sends raw request
// bytes and reads replies by their Content-Length, running the event loop while it waits (the
// server lives on the same thread, or in the program under test). Replies may follow one another
// on one connection. And a load of such clients that keep their connections busy.

#include <QByteArray>
#include <QMap>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace http_test {

// The longest a web server test waits for what must happen (an answer, a close, a crowd's
// connections): only what a busy machine may delay, never a time a rule sets; a server that
// works ends the wait long before, so only a failing test waits it out.
inline constexpr std::chrono::seconds kEventually{120};
// Runs the event loop until pred() holds, or kEventually has passed; answers pred().
bool eventually(const std::function<bool()>& pred);

}  // namespace http_test

struct HTTPTestReply {
  int status = 0;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

class HTTPTestClient {
 public:
  HTTPTestClient();
  ~HTTPTestClient();

  bool connectTo(quint16 port);
  void send(const QByteArray& bytes);
  // Ends the sending side (a FIN after what was sent); replies still arrive.
  void closeWriting();
  // The next reply; none when the connection ended (or time ran out) first. For the answer to a
  // HEAD request, pass `withoutBody`.
  std::optional<HTTPTestReply> readReply(bool withoutBody = false);
  // Whether the server closed the connection within the wait.
  bool waitForDisconnect();
  bool isConnected() const;
  // Bytes received and not taken by a reply.
  QByteArray unread() const { return received_; }

  // One GET on a fresh connection that asks to close.
  static std::optional<HTTPTestReply> get(quint16 port, const QByteArray& path);

 private:
  std::optional<HTTPTestReply> takeReply(bool withoutBody);

  std::unique_ptr<QTcpSocket> socket_;
  QByteArray received_;
  bool disconnected_ = false;
};

// Clients that each send a request as soon as the answer to the last one is in, on connections
// kept alive, reconnecting when the server ends one (as clients do). They run on the event loop.
class KeepAliveLoad {
 public:
  KeepAliveLoad(quint16 port, int clients, QByteArray path = "/sites.json");
  ~KeepAliveLoad();
  KeepAliveLoad(const KeepAliveLoad&) = delete;
  KeepAliveLoad& operator=(const KeepAliveLoad&) = delete;

  // Answers received in all.
  int answers() const;
  // Requests that went unanswered when their connection ended.
  int lost() const;
  // Clients that have had no answer yet.
  int clientsNeverAnswered() const;

 private:
  struct Client;
  void open(Client& client);
  void request(Client& client);
  void read(Client& client);
  void ended(Client& client);

  quint16 port_;
  QByteArray path_;
  std::vector<std::unique_ptr<Client>> clients_;
};
