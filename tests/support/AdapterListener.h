#pragma once
// The network side of a serial-to-network adapter as the fake stations play it: a TCP listener
// on 127.0.0.1 that serves one client at a time, a new client replacing the one before.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

class QTcpServer;

class AdapterListener : public QObject {
  Q_OBJECT

 public:
  explicit AdapterListener(QObject* parent = nullptr);
  ~AdapterListener() override;

  // Listens on 127.0.0.1 at `port` (0: one the system picks).
  bool listen(quint16 port = 0);
  void close();
  quint16 port() const;
  bool hasClient() const { return client_ != nullptr; }
  int connectionCount() const { return connectionCount_; }
  // Writes to the client, if one is connected.
  void write(const QByteArray& bytes);
  // Closes the client's connection from this side after what is written has gone out.
  void disconnectClient();
  // Aborts the client's connection (a read still waiting on the far side ends in an error).
  void dropClient();

 signals:
  // A new client is served; the one before, if any, was dropped first.
  void clientConnected();
  void received(const QByteArray& bytes);
  // The client left, or was dropped.
  void clientDisconnected();

 private:
  void acceptClient();

  std::unique_ptr<QTcpServer> server_;
  QPointer<QTcpSocket> client_;
  int connectionCount_ = 0;
};
