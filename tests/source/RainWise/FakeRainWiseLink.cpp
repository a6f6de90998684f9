#include "FakeRainWiseLink.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// ---- TCP ----

FakeLoggerServer::FakeLoggerServer(FakeLoggerEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
  connect(&engine_, &FakeLoggerEngine::output, this, [this](const QByteArray& bytes) {
    if (client_) client_->write(bytes);
  });
  connect(&engine_, &FakeLoggerEngine::disconnectRequested, this, [this] {
    if (client_) client_->disconnectFromHost();
  });
}

FakeLoggerServer::~FakeLoggerServer() {
  if (client_) client_->abort();
  stopHearingSockets();
}

void FakeLoggerServer::stopHearingSockets() {
  // A listener's sockets go with it, and tell their disconnection from inside their destructors:
  // by then they are no QTcpSocket any more, so nothing of this fake may hear it.
  if (server_)
    for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>()) disconnect(socket, nullptr, this, nullptr);
}

bool FakeLoggerServer::listen() {
  stopHearingSockets();
  server_ = std::make_unique<QTcpServer>();
  connect(server_.get(), &QTcpServer::newConnection, this, &FakeLoggerServer::acceptClient);
  return server_->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeLoggerServer::port() const { return server_ ? server_->serverPort() : 0; }

void FakeLoggerServer::acceptClient() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (client_) {
      // One line to the logger: a new connection takes it over, as a network-to-serial adapter
      // hands its port to the newest client.
      QTcpSocket* previous = client_;
      client_ = nullptr;
      previous->abort();
    }
    ++connectionCount_;
    client_ = socket;
    engine_.resetConversation();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { engine_.feed(socket->readAll()); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      if (client_ == socket) client_ = nullptr;
      socket->deleteLater();
    });
  }
}

// ---- Pseudo-terminal ----

FakeLoggerPty::FakeLoggerPty(FakeLoggerEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
  connect(&engine_, &FakeLoggerEngine::output, &terminal_, &PseudoTerminalEndpoint::write);
  connect(&engine_, &FakeLoggerEngine::disconnectRequested, this, [this] { terminal_.discardPendingOutput(); });
  connect(&terminal_, &PseudoTerminalEndpoint::received, this, [this](const QByteArray& bytes) { engine_.feed(bytes); });
}

FakeLoggerPty::~FakeLoggerPty() { close(); }

bool FakeLoggerPty::open() {
  if (!terminal_.open()) return false;
  engine_.resetConversation();
  return true;
}

void FakeLoggerPty::close() { terminal_.close(); }
