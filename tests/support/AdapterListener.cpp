#include "AdapterListener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

AdapterListener::AdapterListener(QObject* parent) : QObject(parent), server_(std::make_unique<QTcpServer>()) {
  connect(server_.get(), &QTcpServer::newConnection, this, &AdapterListener::acceptClient);
}

AdapterListener::~AdapterListener() {
  if (client_) {
    client_->disconnect(this);
    client_->abort();
    delete client_.data();
  }
  server_->close();
}

bool AdapterListener::listen(quint16 port) { return server_->listen(QHostAddress(QHostAddress::LocalHost), port); }

void AdapterListener::close() { server_->close(); }

quint16 AdapterListener::port() const { return server_->serverPort(); }

void AdapterListener::write(const QByteArray& bytes) {
  if (client_) client_->write(bytes);
}

void AdapterListener::disconnectClient() {
  if (client_) client_->disconnectFromHost();
}

void AdapterListener::acceptClient() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    dropClient();
    client_ = socket;
    ++connectionCount_;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      if (socket == client_) emit received(socket->readAll());
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      if (socket != client_) return;
      client_ = nullptr;
      socket->deleteLater();
      emit clientDisconnected();
    });
    emit clientConnected();
  }
}

void AdapterListener::dropClient() {
  if (!client_) return;
  QTcpSocket* old = client_;
  client_ = nullptr;
  old->disconnect(this);
  old->abort();
  old->deleteLater();
  emit clientDisconnected();
}
