/*
 * Carries bytes between a client and a scripted logger engine, over a loopback TCP socket or a
 * pseudo-terminal. Incoming bytes go straight to the engine's feed(); its replies come back later
 * as output signals, which the transport writes out. A new connection or an opened terminal resets
 * the conversation, so that replies still waiting for the previous one can be discarded. The
 * transports hold the engine by reference, so it must outlive them.
 */
#include "FakeRainWiseLink.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "Clock.h"

// ---- The engine ----

QDateTime FakeLoggerEngine::loggerNow() const {
  return Clock::now().toLocalTime().addSecs(clockOffsetSeconds_);
}

// Reads the clock face as if it were UTC, so differences and divisions by an interval ignore zone
// offsets and daylight-saving changes.
qint64 FakeLoggerEngine::faceSeconds(const QDateTime& local) {
  return QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
}

QDateTime FakeLoggerEngine::localFace(qint64 seconds) {
  const QDateTime face = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  return QDateTime(face.date(), face.time());
}

void FakeLoggerEngine::answerAfter(int delayMs, const QByteArray& bytes) {
  // The generation is captured now and compared when the timer fires: a reply scheduled in
  // generation 4 is dropped if a reset has made it 5. Even a zero delay waits for the event loop.
  QTimer::singleShot(delayMs, this, [this, bytes, generation = generation_] {
    if (generation == generation_) emit output(bytes);
  });
}

void FakeLoggerEngine::dropLinkAfter(int delayMs) {
  QTimer::singleShot(delayMs, this, [this, generation = generation_] {
    if (generation == generation_) emit disconnectRequested();
  });
}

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
  closeServer();
}

void FakeLoggerServer::closeServer() {
  if (!server_) return;
  // The sockets go with the listening server, each saying so as it goes: by then there is no
  // line to hand over, and a socket half gone is no QTcpSocket to compare with.
  for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>()) socket->disconnect(this);
  server_.reset();
}

bool FakeLoggerServer::listen() {
  closeServer();
  server_ = std::make_unique<QTcpServer>();
  connect(server_.get(), &QTcpServer::newConnection, this, &FakeLoggerServer::acceptClient);
  // Port 0 lets the system pick a free port, so port() must be read again after each listen().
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
      // A replaced socket also ends up here, and must not clear the client that took its place.
      if (client_ == socket) client_ = nullptr;
      socket->deleteLater();
    });
  }
}

// ---- Pseudo-terminal ----

FakeLoggerPty::FakeLoggerPty(FakeLoggerEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
  connect(&engine_, &FakeLoggerEngine::output, &terminal_, &PseudoTerminalEndpoint::write);
  // There is no connection to close here, so a dropped link only loses the output still pending.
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
