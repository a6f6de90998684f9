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
#include <vector>

namespace testing_support {

class LocalHTTPServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };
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
      const qsizetype headerEnd = received->indexOf("\r\n\r\n");
      if (headerEnd < 0) return;
      Request request;
      const QList<QByteArray> lines = received->left(headerEnd).split('\n');
      const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
      request.method = requestLine.value(0);
      request.target = requestLine.value(1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
          request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
      }
      const qsizetype length = request.headers.value("content-length", "0").toLongLong();
      if (received->size() < headerEnd + 4 + length) return;
      request.body = received->mid(headerEnd + 4, length);
      received->clear();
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
