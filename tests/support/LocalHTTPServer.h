#pragma once
// The tests' one HTTP/1.1 server on 127.0.0.1, plain or over TLS, for every client that talks to
// a web service or a station's web server: it records every request as it arrived and answers
// each with what the test's `respond` returns, at once or after a delay on a later turn of the
// event loop, as a server on the network does. An answer can also misbehave: close the
// connection without a reply, never answer at all, announce a longer body than it sends and
// close (a truncated answer), or send bytes of the test's own (a reply that is not HTTP, or one
// framed in a way of its own) and close.
//
// Over TLS (useTls) it shows a certificate for 127.0.0.1, a fresh self-signed one or the test's
// own; trustCertificate() adds it to the process's trusted authorities for as long as the server
// lives. Without that, a client that checks certificates must refuse the server.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HttpRequestReader.h"

class QSslKey;
class QTcpServer;
class QTcpSocket;

namespace testing_support {

class LocalHTTPServer {
 public:
  using Request = HttpRequest;
  struct Reply {
    enum class Action { Answer, Close, Hang, Raw, Truncate };
    int status = 200;
    QByteArray body;
    // No Content-Type header when empty.
    QByteArray contentType = "text/plain";
    Action action = Action::Answer;
    // Headers added to the answer ("Location: /elsewhere\r\n").
    QByteArray extraHeaders = {};
    // For Action::Raw: written as they are, then the connection is closed.
    QByteArray raw = {};
    QByteArray reason = "Test";
    // None: the answer (or the close) goes out at once; else after this many milliseconds.
    std::optional<int> delayMs = std::nullopt;
  };
  // What went out for a request (nothing for a request left hanging), once it went out.
  struct Delivery {
    Reply::Action action;
    // How many requests had arrived by then.
    int requestsSeen;
  };

  std::function<Reply(const Request&)> respond = [](const Request&) { return Reply{}; };
  std::vector<Request> requests;
  std::vector<Delivery> deliveries;
  // With HttpBody::Ignore a request is taken at the end of its head and its body is not read.
  HttpBody requestBody = HttpBody::Read;
  // TLS connections that ended before a request came through (a refused certificate).
  int refusedHandshakes = 0;

  // A plain server, listening on 127.0.0.1, or on another loopback address ("127.0.0.2", standing
  // for another host).
  LocalHTTPServer();
  explicit LocalHTTPServer(const QString& loopbackAddress);
  ~LocalHTTPServer();
  LocalHTTPServer(const LocalHTTPServer&) = delete;
  LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

  // Listens again, over TLS, on another port. An empty text when the server is ready, else why
  // not (no TLS backend, no openssl tool to make a certificate).
  QString useTls();
  QString useTls(const QSslCertificate& certificate, const QSslKey& privateKey);
  void trustCertificate();
  const QSslCertificate& certificate() const { return certificate_; }

  bool isListening() const;
  quint16 port() const;
  // "127.0.0.1:<port>" (or the address listened on).
  QString address() const;
  // http:// (or https:// over TLS) on 127.0.0.1 (or the address listened on) and this port.
  QUrl url(const QString& pathAndQuery) const;

 private:
  void listenOn(std::unique_ptr<QTcpServer> server);
  void accept(QTcpSocket* socket);
  void deliver(QTcpSocket* socket, const Reply& reply);

  QString host_;
  std::unique_ptr<QTemporaryDir> keyDir_;
  QSslCertificate certificate_;
  bool tls_ = false;
  std::optional<QSslConfiguration> previousDefault_;
  std::unique_ptr<QTcpServer> server_;
};

}  // namespace testing_support
