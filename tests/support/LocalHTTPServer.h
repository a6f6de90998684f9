#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the clients that talk to web services: it
// records every request and answers each with what the test's `respond` returns. An answer can
// also misbehave: close the connection without a reply, never answer at all, or send bytes of the
// test's own (a reply that is not HTTP, or one framed in a way of its own) and close.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HttpRequestReader.h"

namespace testing_support {

class LocalHTTPServer {
 public:
  using Request = HttpRequest;
  struct Reply {
    enum class Action { Answer, Close, Hang, Raw };
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain";
    Action action = Action::Answer;
    // Headers added to the answer ("Location: /elsewhere\r\n").
    QByteArray extraHeaders = {};
    // For Action::Raw: written as they are, then the connection is closed.
    QByteArray raw = {};
  };

  std::function<Reply(const Request&)> respond = [](const Request&) { return Reply{}; };
  std::vector<Request> requests;

  LocalHTTPServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
    });
  }

  bool isListening() const { return server_.isListening(); }
  QUrl url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(pathAndQuery));
  }

 private:
  void accept(QTcpSocket* socket) {
    socket->setParent(&server_);
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
      received->append(socket->readAll());
      std::optional<Request> taken = takeHttpRequest(*received, HttpBody::Read);
      if (!taken) return;
      const Request request = *std::move(taken);
      requests.push_back(request);

      const Reply reply = respond(request);
      if (reply.action == Reply::Action::Hang) return;
      if (reply.action == Reply::Action::Close) {
        socket->abort();
        socket->deleteLater();
        return;
      }
      if (reply.action == Reply::Action::Raw) {
        socket->write(reply.raw);
        socket->disconnectFromHost();
        return;
      }
      QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n";
      answer += "Content-Type: " + reply.contentType + "\r\n";
      answer += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
      answer += reply.extraHeaders;
      answer += "Connection: close\r\n\r\n";
      answer += reply.body;
      socket->write(answer);
      socket->disconnectFromHost();
    });
  }

  QTcpServer server_;
};

}  // namespace testing_support
