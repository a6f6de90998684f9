#pragma once
// The two ways a scripted RainWise logger is reached in the tests: a TCP listener on 127.0.0.1
// (as a network-to-serial adapter) and the master side of a pseudo-terminal (as a serial port,
// for the serial-bridge path). Both hand what the client writes to a FakeLoggerEngine and write
// what the engine answers. The engines answer on later turns of the event loop, never inside
// feed(), as a device does.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <functional>
#include <memory>

#include "PseudoTerminalEndpoint.h"

class QTcpServer;

class FakeLoggerEngine : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // Bytes from the client.
  virtual void feed(const QByteArray& bytes) = 0;
  // A new connection.
  virtual void resetConversation() = 0;

  // Called with each command as it arrives (without its CR), before the logger answers it.
  std::function<void(const QByteArray& command)> onCommand;

  // ---- The logger's own clock, for a logger that logs by itself ----
  // It runs this many seconds ahead of the computer's (behind when negative).
  void setClockOffset(qint64 seconds) { clockOffsetSeconds_ = seconds; }
  QDateTime loggerNow() const;
  // How long a listing and a clear take, in seconds of the test's clock.
  void setListingSeconds(double seconds) { listingSeconds_ = seconds; }
  void setClearSeconds(double seconds) { clearSeconds_ = seconds; }
  // The listing runs to the end of the memory as it stands when it gets there.
  void setListingHoldsRecordsLoggedMeanwhile(bool on) { listingHoldsLoggedMeanwhile_ = on; }

 signals:
  void output(const QByteArray& bytes);
  // The logger drops the link (the TCP front end closes the client).
  void disconnectRequested();

 protected:
  // A face of the logger's clock (local, without a zone) as seconds, and back.
  static qint64 faceSeconds(const QDateTime& local);
  static QDateTime localFace(qint64 seconds);
  // Sends `bytes`, or drops the link, `delayMs` later on a turn of the event loop, unless a new
  // conversation began meanwhile.
  void answerAfter(int delayMs, const QByteArray& bytes);
  void dropLinkAfter(int delayMs);
  // A new connection: what the last one was still to be sent goes with it.
  void beginConversation() { ++generation_; }

  qint64 clockOffsetSeconds_ = 0;
  double listingSeconds_ = 0.0;
  double clearSeconds_ = 0.0;
  bool listingHoldsLoggedMeanwhile_ = false;

 private:
  quint64 generation_ = 0;
};

// One client at a time on 127.0.0.1.
class FakeLoggerServer : public QObject {
  Q_OBJECT

 public:
  explicit FakeLoggerServer(FakeLoggerEngine& engine, QObject* parent = nullptr);
  ~FakeLoggerServer() override;

  bool listen();
  quint16 port() const;
  int connectionCount() const { return connectionCount_; }

 private:
  void acceptClient();
  void closeServer();

  FakeLoggerEngine& engine_;
  std::unique_ptr<QTcpServer> server_;
  QPointer<QTcpSocket> client_;
  int connectionCount_ = 0;
};

// The engine on the master side of a pseudo-terminal; slavePath() is the serial port to open.
class FakeLoggerPty : public QObject {
  Q_OBJECT

 public:
  explicit FakeLoggerPty(FakeLoggerEngine& engine, QObject* parent = nullptr);
  ~FakeLoggerPty() override;

  bool open();
  void close();
  QString slavePath() const { return terminal_.slavePath(); }

 private:
  FakeLoggerEngine& engine_;
  PseudoTerminalEndpoint terminal_;
};
