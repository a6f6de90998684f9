#include "HTTPTestClient.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <QTimer>
#include <algorithm>

#include "TestSupport.h"

using http_test::eventually;

bool http_test::eventually(const std::function<bool()>& pred) {
  return testing_support::waitUntil(pred, kEventually);
}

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
  return eventually([this] { return socket_->state() == QAbstractSocket::ConnectedState || disconnected_; }) &&
         socket_->state() == QAbstractSocket::ConnectedState;
}

void HTTPTestClient::send(const QByteArray& bytes) {
  socket_->write(bytes);
  socket_->flush();
}

void HTTPTestClient::closeWriting() {
  socket_->flush();
  ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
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
  eventually([&] {
    reply = takeReply(withoutBody);
    return reply.has_value() || disconnected_;
  });
  if (!reply) reply = takeReply(withoutBody);
  return reply;
}

bool HTTPTestClient::waitForDisconnect() {
  return eventually([this] { return disconnected_; });
}

std::optional<HTTPTestReply> HTTPTestClient::get(quint16 port, const QByteArray& path) {
  HTTPTestClient client;
  if (!client.connectTo(port)) return std::nullopt;
  client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return client.readReply();
}

struct KeepAliveLoad::Client {
  QTcpSocket socket;
  QByteArray received;
  bool waiting = false;       // a request is out
  bool reconnecting = false;  // a new connection is on its way
  int answers = 0;
  int lost = 0;
};

KeepAliveLoad::KeepAliveLoad(quint16 port, int clients, QByteArray path) : port_(port), path_(std::move(path)) {
  for (int i = 0; i < clients; ++i) clients_.push_back(std::make_unique<Client>());
  for (auto& client : clients_) open(*client);
}

KeepAliveLoad::~KeepAliveLoad() {
  for (auto& client : clients_) {
    client->socket.disconnect();
    client->socket.abort();
  }
}

int KeepAliveLoad::answers() const {
  int total = 0;
  for (const auto& client : clients_) total += client->answers;
  return total;
}

int KeepAliveLoad::lost() const {
  int total = 0;
  for (const auto& client : clients_) total += client->lost;
  return total;
}

int KeepAliveLoad::clientsNeverAnswered() const {
  return int(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->answers == 0; }));
}

void KeepAliveLoad::open(Client& client) {
  client.socket.disconnect();
  client.socket.abort();
  client.received.clear();
  client.waiting = false;
  client.reconnecting = false;
  QObject::connect(&client.socket, &QTcpSocket::connected, [this, &client] { request(client); });
  QObject::connect(&client.socket, &QTcpSocket::readyRead, [this, &client] { read(client); });
  QObject::connect(&client.socket, &QTcpSocket::disconnected, [this, &client] { ended(client); });
  QObject::connect(&client.socket, &QTcpSocket::errorOccurred, [this, &client] {
    if (client.socket.state() == QAbstractSocket::UnconnectedState) ended(client);
  });
  client.socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
}

void KeepAliveLoad::request(Client& client) {
  client.waiting = true;
  client.socket.write("GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

void KeepAliveLoad::read(Client& client) {
  client.received += client.socket.readAll();
  for (;;) {
    const qsizetype end = client.received.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray head = client.received.left(end).toLower();
    const qsizetype at = head.indexOf("content-length: ");
    const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
    if (client.received.size() < end + 4 + length) return;
    client.received.remove(0, end + 4 + length);
    ++client.answers;
    client.waiting = false;
    // The server closes after this answer: the client waits for the end and comes back.
    if (head.contains("connection: close")) return;
    request(client);
  }
}

void KeepAliveLoad::ended(Client& client) {
  if (client.reconnecting) return;
  if (client.waiting) ++client.lost;
  client.waiting = false;
  client.reconnecting = true;
  // A new connection on a later turn, outside the socket's own signal.
  QTimer::singleShot(0, &client.socket, [this, &client] { open(client); });
}
