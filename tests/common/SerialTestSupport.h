#pragma once
// What the serial transport's tests share: a simulated station on the far end of a
// pseudo-terminal (listed by the serial discovery under its own name), a plain loopback TCP
// client, a loopback listener that never completes a connect, and a record of the log.

#include <termios.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <atomic>
#include <mutex>
#include <thread>

#include "SaturatedListener.h"

// The station side of a pseudo-terminal. The bridge opens the slave through its discovered
// name; the station reads the master on a thread of its own (so that a large write of the bridge,
// which blocks the main thread, drains) and writes to it on request.
class PtyStation {
 public:
  PtyStation();
  ~PtyStation();
  PtyStation(const PtyStation&) = delete;
  PtyStation& operator=(const PtyStation&) = delete;

  bool isOpen() const { return master_ >= 0; }
  // The name discovery lists the device under, and its path.
  QString name() const { return name_; }
  QString devicePath() const { return devicePath_; }

  // Bytes the bridge wrote to the device so far.
  QByteArray received() const;
  // Runs the event loop until at least `count` bytes have arrived.
  bool waitForReceived(qsizetype count);
  void clearReceived();
  // Writes to the device as the station (blocks until the line has taken every byte).
  bool send(const QByteArray& bytes);
  // The line speed the device is set to now.
  speed_t lineSpeed() const;

 private:
  void readLoop();

  int master_ = -1;
  int slave_ = -1;
  QString name_;
  QString devicePath_;
  mutable std::mutex mutex_;
  QByteArray received_;
  std::atomic<bool> running_{false};
  std::thread reader_;
};

// A plain TCP client on 127.0.0.1 that gathers what it receives and notes when it is closed.
class LoopbackClient {
 public:
  LoopbackClient();
  bool connectTo(quint16 port);
  quint16 localPort() const { return socket_.localPort(); }
  void send(const QByteArray& bytes);
  void close() { socket_.disconnectFromHost(); }
  // Runs the event loop until at least `count` bytes have arrived.
  bool waitForReceived(qsizetype count);
  bool waitForClosed();
  const QByteArray& received() const { return received_; }
  bool isClosed() const { return closed_; }

 private:
  QTcpSocket socket_;
  QByteArray received_;
  bool connected_ = false;
  bool closed_ = false;
};

// A loopback port that was free a moment ago.
quint16 freeLoopbackPort();

// The log's messages while it lives, each with its " #component" end; records every level.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  bool contains(const QString& text) const;
  QStringList messages() const { return messages_; }

 private:
  quint64 observer_ = 0;
  int previousLevel_ = 7;
  QStringList messages_;
};
