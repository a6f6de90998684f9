#include "FakeStationWebServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

#include "HttpRequestReader.h"

FakeStationWebServer::FakeStationWebServer() {
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
  });
}

FakeStationWebServer::~FakeStationWebServer() = default;

QString FakeStationWebServer::address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }

void FakeStationWebServer::setDocument(const QByteArray& path, const QByteArray& body, const QByteArray& contentType) {
  documents_.insert(path, Document{body, contentType});
}

QByteArray FakeStationWebServer::answerFor(const Request& request, bool& truncate) const {
  truncate = false;
  const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                             : request.target.indexOf('?'));
  int status = 200;
  QByteArray reason = "OK";
  QByteArray body;
  QByteArray contentType = "text/html";
  const auto found = documents_.constFind(path);
  if (statusOverride != 0) {
    status = statusOverride;
    reason = "Test";
    body = "<html><body>status " + QByteArray::number(status) + "</body></html>";
  } else if (found == documents_.constEnd()) {
    status = 404;
    reason = "Not Found";
    body = "<html><body>Not Found</body></html>";
  } else {
    body = found->body;
    contentType = found->contentType;
  }
  qsizetype announced = body.size();
  if (behaviour == Behaviour::Truncate) {
    truncate = true;
    announced += 100;
  }
  QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
  if (!contentType.isEmpty()) answer += "Content-Type: " + contentType + "\r\n";
  answer += "Content-Length: " + QByteArray::number(announced) + "\r\nConnection: close\r\n\r\n" + body;
  return answer;
}

void FakeStationWebServer::accept(QTcpSocket* socket) {
  socket->setParent(&server_);
  auto received = std::make_shared<QByteArray>();
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
    received->append(socket->readAll());
    std::optional<testing_support::HttpRequest> taken =
        testing_support::takeHttpRequest(*received, testing_support::HttpBody::Ignore);
    if (!taken) return;
    Request request;
    request.method = std::move(taken->method);
    request.target = std::move(taken->target);
    request.headers = std::move(taken->headers);
    requests_.push_back(request);

    if (behaviour == Behaviour::Hang) return;
    bool truncate = false;
    const QByteArray answer = answerFor(request, truncate);
    const Behaviour behaviourNow = behaviour;
    QPointer<QTcpSocket> alive(socket);
    QTimer::singleShot(replyDelayMs, &server_, [this, alive, answer, behaviourNow] {
      if (!alive) return;
      requestsSeenAtReplies_.push_back(int(requests_.size()));
      if (behaviourNow == Behaviour::Drop) {
        alive->abort();
        return;
      }
      alive->write(answer);
      alive->flush();
      alive->disconnectFromHost();
    });
  });
}
