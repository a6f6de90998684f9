#include "FakeRainWiseLink.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <cerrno>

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
}

bool FakeLoggerServer::listen() {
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
  connect(&engine_, &FakeLoggerEngine::output, this, &FakeLoggerPty::writeMaster);
  connect(&engine_, &FakeLoggerEngine::disconnectRequested, this, [this] { pendingOutput_.clear(); });
}

FakeLoggerPty::~FakeLoggerPty() { close(); }

bool FakeLoggerPty::open() {
  close();
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
  termios settings{};
  if (::tcgetattr(slave_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  slavePath_ = QString::fromLocal8Bit(name);
  readNotifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
  connect(readNotifier_.get(), &QSocketNotifier::activated, this, &FakeLoggerPty::readMaster);
  writeNotifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
  writeNotifier_->setEnabled(false);
  connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &FakeLoggerPty::flushMaster);
  engine_.resetConversation();
  return true;
}

void FakeLoggerPty::close() {
  readNotifier_.reset();
  writeNotifier_.reset();
  pendingOutput_.clear();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = -1;
  slave_ = -1;
  slavePath_.clear();
}

void FakeLoggerPty::readMaster() {
  char chunk[512];
  for (;;) {
    const ssize_t count = ::read(master_, chunk, sizeof chunk);
    if (count > 0) {
      engine_.feed(QByteArray(chunk, static_cast<qsizetype>(count)));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return;
  }
}

void FakeLoggerPty::writeMaster(const QByteArray& bytes) {
  if (master_ < 0) return;
  pendingOutput_ += bytes;
  flushMaster();
}

void FakeLoggerPty::flushMaster() {
  while (!pendingOutput_.isEmpty()) {
    const ssize_t count = ::write(master_, pendingOutput_.constData(), static_cast<size_t>(pendingOutput_.size()));
    if (count > 0) {
      pendingOutput_.remove(0, static_cast<qsizetype>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && errno == EAGAIN) {
      if (writeNotifier_) writeNotifier_->setEnabled(true);
      return;
    } else {
      pendingOutput_.clear();
    }
  }
  if (writeNotifier_) writeNotifier_->setEnabled(false);
}
