#pragma once
// A client for the web server's tests: a real TCP connection to 127.0.0.1 that sends raw request
// bytes and reads replies by their Content-Length, running the event loop while it waits (the
// server lives on the same thread). Replies may follow one another on one connection.

#include <QByteArray>
#include <QMap>
#include <QTcpSocket>
#include <memory>
#include <optional>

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
