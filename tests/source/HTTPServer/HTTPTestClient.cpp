#include "HTTPTestClient.h"

#include <QHostAddress>

#include "TestSupport.h"

using testing_support::waitUntil;

HTTPTestClient::HTTPTestClient() : socket_(std::make_unique<QTcpSocket>()) {
  QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] { received_ += socket_->readAll(); });
  QObject::connect(socket_.get(), &QTcpSocket::disconnected, [this] {
    received_ += socket_->readAll();
    disconnected_ = true;
  });
  QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, [this] {
    if (socket_->state() == QAbstractSocket::UnconnectedState) disconnected_ = true;
  });
}

HTTPTestClient::~HTTPTestClient() {
  socket_->disconnect();
  socket_->abort();
}

bool HTTPTestClient::connectTo(quint16 port) {
  socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  return waitUntil([this] { return socket_->state() == QAbstractSocket::ConnectedState || disconnected_; }) &&
         socket_->state() == QAbstractSocket::ConnectedState;
}

void HTTPTestClient::send(const QByteArray& bytes) {
  socket_->write(bytes);
  socket_->flush();
}

bool HTTPTestClient::isConnected() const { return !disconnected_ && socket_->state() == QAbstractSocket::ConnectedState; }

std::optional<HTTPTestReply> HTTPTestClient::takeReply(bool withoutBody) {
  const qsizetype end = received_.indexOf("\r\n\r\n");
  if (end < 0) return std::nullopt;
  const QList<QByteArray> lines = received_.left(end).split('\n');
  HTTPTestReply reply;
  const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
  if (statusLine.size() < 2) return std::nullopt;
  reply.status = statusLine[1].toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  const qsizetype length = withoutBody ? 0 : reply.header("Content-Length").toLongLong();
  if (received_.size() < end + 4 + length) return std::nullopt;
  reply.body = received_.mid(end + 4, length);
  received_.remove(0, end + 4 + length);
  return reply;
}

std::optional<HTTPTestReply> HTTPTestClient::readReply(bool withoutBody) {
  std::optional<HTTPTestReply> reply;
  waitUntil([&] {
    reply = takeReply(withoutBody);
    return reply.has_value() || disconnected_;
  });
  if (!reply) reply = takeReply(withoutBody);
  return reply;
}

bool HTTPTestClient::waitForDisconnect() {
  return waitUntil([this] { return disconnected_; });
}

std::optional<HTTPTestReply> HTTPTestClient::get(quint16 port, const QByteArray& path) {
  HTTPTestClient client;
  if (!client.connectTo(port)) return std::nullopt;
  client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return client.readReply();
}
