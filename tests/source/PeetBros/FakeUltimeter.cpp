#include "FakeUltimeter.h"

#include <QHostAddress>
#include <QTcpServer>

FakeUltimeter::FakeUltimeter(QObject* parent) : QObject(parent), server_(std::make_unique<QTcpServer>()) {
  connect(server_.get(), &QTcpServer::newConnection, this, &FakeUltimeter::acceptClient);
  ticker_.setInterval(10);
  connect(&ticker_, &QTimer::timeout, this, &FakeUltimeter::tick);
  ticker_.start();
  connect(&pty_, &PseudoTerminalEndpoint::received, this, [this](const QByteArray& bytes) { received_ += bytes; });
}

FakeUltimeter::~FakeUltimeter() {
  if (client_) {
    client_->disconnect(this);
    client_->abort();
    delete client_.data();
  }
  server_->close();
}

bool FakeUltimeter::listen(quint16 port) {
  if (!server_->listen(QHostAddress(QHostAddress::LocalHost), port)) return false;
  port_ = server_->serverPort();
  return true;
}

void FakeUltimeter::stopListening() { server_->close(); }

void FakeUltimeter::acceptClient() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    // An adapter serves one client; a new one replaces the old.
    dropClient();
    client_ = socket;
    ++connectionCount_;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      if (socket == client_) received_ += socket->readAll();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      if (socket != client_) return;
      client_ = nullptr;
      socket->deleteLater();
    });
    emit clientConnected();
  }
}

void FakeUltimeter::dropClient() {
  if (!client_) return;
  QTcpSocket* old = client_;
  client_ = nullptr;
  old->disconnect(this);
  old->abort();
  old->deleteLater();
}

bool FakeUltimeter::openPty() {
  ptyOpen_ = pty_.open();
  return ptyOpen_;
}

void FakeUltimeter::closePty() {
  pty_.close();
  ptyOpen_ = false;
}

void FakeUltimeter::send(const QList<QByteArray>& lines) {
  for (const QByteArray& l : lines) queue_.push_back(l);
}

void FakeUltimeter::tick() {
  if (queue_.empty() || (!client_ && !ptyOpen_)) return;
  const QByteArray next = queue_.front();
  queue_.pop_front();
  if (client_) client_->write(next);
  if (ptyOpen_) pty_.write(next);
}

QByteArray FakeUltimeter::line(const QByteArray& header, const QList<int>& fields) {
  QByteArray text = header;
  for (int value : fields) {
    if (value == kMissing) {
      text += "----";
      continue;
    }
    const int word = value < 0 ? 0x10000 + value : value;
    text += QByteArray::number(word & 0xFFFF, 16).rightJustified(4, '0').toUpper();
  }
  return text + "\r\n";
}
