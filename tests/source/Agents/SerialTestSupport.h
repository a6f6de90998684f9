#pragma once
// What the serial transport's tests share: a simulated station on the far end of a
// pseudo-terminal (listed by the serial discovery under its own name), a plain loopback TCP
// client, a loopback listener that never completes a connect, and a record of the log.

#include <termios.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AgentTestSupport.h"
#include "SaturatedListener.h"

// The station side of a pseudo-terminal. The bridge opens the slave through its discovered
// name, whose path is a link to the slave, as a USB adapter's device keeps its path across an
// unplug; the station reads the master on a thread of its own and writes to it on request. It can
// stop reading, as a stalled adapter does; should the program block on the full line meanwhile,
// the station reads again after kRescueAfter (so the test fails instead of hanging) and notes it.
// It can be unplugged (the pseudo-terminal goes away: whoever has it open sees the line hang up,
// and the path leads nowhere) and plugged in again (a new one behind the same path).
class PtyStation {
 public:
  PtyStation();
  ~PtyStation();
  PtyStation(const PtyStation&) = delete;
  PtyStation& operator=(const PtyStation&) = delete;

  bool isOpen() const { return master_ >= 0; }
  void unplug();
  bool plugIn();
  // The name discovery lists the device under, and its path.
  QString name() const { return name_; }
  QString devicePath() const { return devicePath_; }

  // Bytes the bridge wrote to the device so far.
  QByteArray received() const;
  // Runs the event loop until at least `count` bytes have arrived.
  bool waitForReceived(qsizetype count);
  // Waits for them without running the event loop: for bytes the program must have handed to the
  // device already, which nothing the event loop would do may deliver. Fails after kRescueAfter.
  bool waitForReceivedWithoutTheEventLoop(qsizetype count);
  void clearReceived();
  // Writes to the device as the station (blocks until the line has taken every byte).
  bool send(const QByteArray& bytes);
  // The bytes the station sent that wait on the line for the device's end to read them, as the
  // system counts them (-1 when it cannot tell).
  qsizetype unreadAtTheDevice() const;
  // Runs the event loop until the station has read all that the device's end wrote to the line
  // so far (a mark written behind it at that end comes out after it), then forgets what it
  // received. For a line the program has let go of.
  bool drainLine();
  // Writes filler at the device's end until the line takes no more (the station must have stopped
  // reading), so that whatever the program writes next waits in its port's queue; answers the
  // filler's size. The station reads the filler first once it reads again.
  qsizetype fillLine();
  // The line speed the device is set to now.
  speed_t lineSpeed() const;

  static constexpr std::chrono::seconds kRescueAfter{10};
  // Stops or resumes reading the line.
  void setReading(bool reading);
  // Whether the station had to read again to free a program blocked on the line.
  bool wasRescued() const { return rescued_.load(); }

 private:
  void readLoop();
  void stopReader();

  QTemporaryDir linkDir_;
  int master_ = -1;
  int slave_ = -1;
  QString name_;
  QString devicePath_;
  mutable std::mutex mutex_;
  QByteArray received_;
  std::atomic<bool> running_{false};
  std::atomic<bool> reading_{true};
  std::atomic<bool> rescued_{false};
  std::atomic<std::chrono::steady_clock::rep> pausedAt_{0};
  // Wakes a paused reader when it is to read again or to end.
  std::mutex pauseMutex_;
  std::condition_variable resumed_;
  std::thread reader_;
};

// A plain TCP client on 127.0.0.1 that gathers what it receives and notes when it is closed.
class LoopbackClient {
 public:
  LoopbackClient();
  // Binds the client's end to 127.0.0.1 on a free port before it connects, as the agent does;
  // answers that port (0 when binding failed).
  quint16 bindLocalEnd();
  bool connectTo(quint16 port);
  quint16 localPort() const { return socket_.localPort(); }
  void send(const QByteArray& bytes);
  // Hands the bytes to the system before it returns, as the agent's socket has done when it
  // reports a write complete; answers whether every byte went.
  bool sendAtOnce(const QByteArray& bytes);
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

// The log's messages while it lives, each with its " #component" end; records every level.
using LogLines = LogCapture;
