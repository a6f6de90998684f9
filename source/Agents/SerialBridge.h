#pragma once
// The loopback relay that lets a station driver speaking only TCP reach a station on a local
// serial line. The bridge listens on a TCP port of 127.0.0.1, serves one client at a time (the
// owning agent's own socket), opens the serial device when that client arrives and relays bytes
// unchanged and in order both ways: client bytes go straight to the device; device bytes come
// from the port's reader thread and reach the client through the main thread, queued without
// waiting. There is no framing and no handshake on the link.
//
// Which client is served: any local program can connect to a loopback port, and a serial
// station must never be driven by a stranger. The agent therefore binds its socket's local end
// first and names it to the bridge (expectClient()) before it connects; the bridge serves only
// the connection coming from there. Every other connection (one that arrives while nobody is
// expected, or a second one while the client is served) receives the eight bytes "In use\r\n" at
// once and is closed, so strangers hold nothing that the agent's connection could wait for.
//
// The device belongs to the bridge's agent from the first client it serves until the bridge is
// destroyed (the agent's stop): between exchanges the port stays open, so no other agent or
// program can take the line (and, say, clear a logger's memory) while this agent is running.
// What the device sends while no client is served is dropped.
//
// A link that cannot be served ends at once, so the agent does not wait for an answer that cannot
// come: a device that cannot be opened (missing, in use elsewhere), a line that hangs up (an
// unplugged adapter), a device that takes nothing for writeStallTimeout() or output that cannot
// be written. The bridge then closes the port and the client's connection, and announces why with
// linkFailed() before the client hears of the close; the next client opens the device anew.
//
// Writes to the device never wait on the main thread: the port queues what the device does not
// take at once (up to its bound).
//
// Each serial driver has its own subclass. The port named "Emulation Serial Port" opens no
// device: the subclass answers the agent itself (writePacketToSocket(), or its own acceptClient()
// and read callbacks), so a site can be tried without a station.
//
// Everything runs on the main thread except didReceiveData(), which the serial port's reader
// thread calls and which only queues the bytes.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "AsyncSocket.h"
#include "Error.h"
#include "QVLog.h"
#include "QVSerialPort.h"

class SerialBridge : public QObject, public QVSerialPortDelegate, public AsyncSocketDelegate {
  Q_OBJECT

 public:
  // The one settings key the bridge reads: the line speed in bits per second (a number).
  static const QString kBaudRateKey;  // "kSerialBridgeBaudRateKey"
  // The pseudo port whose bridge answers by itself.
  static const QString kEmulationPortName;  // "Emulation Serial Port"
  // The refusal a second or foreign client receives before it is closed.
  static const QByteArray kInUseReply;  // "In use\r\n"
  // The bridge's own errors (a device that was opened and then failed).
  static const QString kErrorDomain;  // "SerialBridgeErrorDomain"
  enum ErrorCode : int {
    DeviceLost = -1,     // the line hung up or could not be read
    DeviceStalled = -2,  // the device took none of the client's bytes, or writing failed
  };

  SerialBridge();
  // Stops (dropping the client and closing the port), then closes the listener.
  ~SerialBridge() override;
  SerialBridge(const SerialBridge&) = delete;
  SerialBridge& operator=(const SerialBridge&) = delete;

  // `portName` is a name the serial discovery lists ("ttyUSB0") or the emulation port; the
  // device is the path discovery gives for that name, looked up again at a later client while
  // the device is missing. A name holding "/" is never opened. `settings` are the line settings
  // (kBaudRateKey), `ipPort` the TCP port to listen on (its low 16 bits; 0 lets the system pick
  // one, see listenSocket()->localPort()). No socket and no serial port exist yet.
  virtual void initWithSerialDevice(const QString& portName, const QVariantMap& settings, quint64 ipPort);

  // Listens on 127.0.0.1; none when listening already. A port that cannot be listened on gives
  // the error, and the next start() tries again.
  OptionalError start();
  // Drops the client and empties both buffers. What the client sent before it was dropped still
  // goes to the device, since the agent's last write is often followed by the end of its
  // connection at once (a final ACK): the bytes that have arrived are handed on at once, and the
  // connection is read on, without waiting here, until the client closes its end or for at most
  // kClosingDrainSeconds, and not after the next client is served. The listener stays, so the
  // agent can connect again, and so does an open device, which the next client finds as it was.
  void stop();
  static constexpr double kClosingDrainSeconds = 0.25;

  // Names the peer address and port of the one connection to serve: the local end of the owning
  // agent's socket, bound before it connects. Holds until that client goes or stop().
  void expectClient(const QString& host, quint16 port);

  // The TCP port for the next start() while the bridge is not listening (the agent moves to
  // another port when its own is taken); a listening bridge keeps its port.
  void setIpPort(quint64 ipPort);
  // How long the device may take none of the client's bytes before the link is given up (the
  // agent passes its read time-out: its exchange fails by then anyway); seconds, 10 by default.
  double writeStallTimeout() const { return writeStallTimeout_; }
  void setWriteStallTimeout(double seconds);

  // What ends the bridge's log lines: "SerialBridge" and the site of the agent it serves, which
  // sets it.
  void setLogSource(const QString& source) { logSource_ = source.toUtf8(); }

  // Writes the bytes to the client (no time-out, tag 0); nothing without a client.
  void sendData(const QByteArray& bytes);

  // QVSerialPortDelegate: the port's reader thread; queues sendData() to the main thread.
  void didReceiveData(QVSerialPort& port, const QByteArray& data) override;
  // QVSerialPortDelegate: the port's reader thread; queue the end of the link to the main thread.
  void didFailToWrite(QVSerialPort& port, const QString& reason) override;
  void didLoseDevice(QVSerialPort& port, const QString& reason) override;

  // AsyncSocketDelegate. The accept callback decides who is served and hands that connection to
  // acceptClient(); the others are the relay and may be overridden (call the base where the
  // relay is wanted). Reads and writes are never extended after a time-out.
  void didAcceptNewSocket(AsyncSocket& listener, std::unique_ptr<AsyncSocket> newSocket) final;
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  void didWriteData(AsyncSocket& sock, long tag) override;
  void willDisconnectWithError(AsyncSocket& sock, const Error& error) override;
  void didDisconnect(AsyncSocket& sock) override;

  // Why the last link ended, when the bridge ended it (see linkFailed()); cleared by stop() and
  // by the next client.
  const OptionalError& linkError() const { return linkError_; }

  AsyncSocket* listenSocket() const { return listenSocket_.get(); }
  AsyncSocket* childSocket() const { return childSocket_.get(); }
  QVSerialPort* serialPort() const { return serialPort_.get(); }
  // The last time a client came, the device could not be opened (the link failed for it).
  bool portOpenFailed() const { return portOpenFailed_; }
  QString portName() const { return portName_; }
  // The device path, or the emulation port's name itself; empty while discovery does not list
  // the port.
  QString serialDevice() const { return serialDevice_; }
  QVariantMap serialSettings() const { return serialSettings_; }
  quint64 ipPort() const { return ipPort_; }
  bool emulation() const { return emulation_; }
  // Buffers for subclasses: bytes gathered from the serial side (or emulation state) and request
  // bytes gathered from the client. The base only empties them.
  QByteArray& incomingSerialData() { return incomingSerialData_; }
  QByteArray& incomingNetworkData() { return incomingNetworkData_; }

  // The device path discovery lists for `portName`; empty for a name it does not list and for
  // any name holding "/", which could otherwise point the bridge at an arbitrary file.
  static QString devicePathForPortName(const QString& portName);

 signals:
  // The bridge is ending the served client's link because of `error`: the device could not be
  // opened (the serial port's own error, or serialPortNonExistent when discovery does not list
  // the port), or it failed while in use (kErrorDomain). Emitted before the client is closed.
  void linkFailed(const Error& error);
  // The device was opened for a client after its last opening had failed.
  void serialPortOpenedAgain();

 protected:
  // The connection the bridge serves (the agent's). The base: a second client is refused; the
  // client becomes childSocket(); on the emulation port writePacketToSocket() answers it and no
  // device is opened; otherwise the serial port is opened at the settings' speed unless it is open
  // already ("Error opening serial port: %@" when it cannot be; the link then fails) and the
  // relay starts.
  virtual void acceptClient(std::unique_ptr<AsyncSocket> client);
  // The emulation's answer to a new client; the base writes nothing.
  virtual void writePacketToSocket(AsyncSocket& socket);

  // Makes `client` the served connection, with the bridge as its delegate.
  void keepChildSocket(std::unique_ptr<AsyncSocket> client);
  // Writes "In use\r\n" to `client` and closes it once that write has gone out.
  void refuseClient(std::unique_ptr<AsyncSocket> client);

 private:
  // Receives the callbacks of refused connections, which only need to go away once closed.
  class RefusedConnections : public AsyncSocketDelegate {
   public:
    void add(std::unique_ptr<AsyncSocket> socket);
    void clear();
    void didDisconnect(AsyncSocket& sock) override;

   private:
    std::vector<std::unique_ptr<AsyncSocket>> sockets_;
  };

  struct Endpoint {
    QString host;
    quint16 port = 0;
  };

  bool isExpected(const AsyncSocket& socket) const;
  void dropChildSocket();
  // The client being dropped hands on what it sent and is read on for a while (see stop()).
  void drainChildSocket();
  void dropClosingSocket();
  // Hands the client's bytes to the device; false when the port refuses them (its queue is full),
  // with the reason.
  bool relayToDevice(const QByteArray& data, QString* reason);
  void closeSerialPort();
  // Opens the device for the client unless it is open already; the error when it cannot be.
  OptionalError openSerialPort();
  // The link cannot go on: logs it, closes the port, announces `error` and drops the client,
  // whose agent then sees its exchange end.
  void failLink(const Error& error, const QString& logText);
  void failLink(const Error& error, const QString& logText, int logLevel);
  void log(int level, const QString& message) const { QVLog::log(level, message, logSource_.constData()); }
  // Bytes read from now on belong to the client being served now (or to nobody).
  void beginSession() { serialSession_.fetch_add(1); }

  std::unique_ptr<AsyncSocket> listenSocket_;
  std::unique_ptr<AsyncSocket> childSocket_;
  // A client dropped by stop() while the last of its bytes may still come, and its session.
  std::unique_ptr<AsyncSocket> closingSocket_;
  quint64 closingGeneration_ = 0;
  std::unique_ptr<QVSerialPort> serialPort_;
  QString portName_;
  QString serialDevice_;
  QVariantMap serialSettings_;
  quint64 ipPort_ = 0;
  QByteArray incomingSerialData_;
  QByteArray incomingNetworkData_;
  bool emulation_ = false;

  double writeStallTimeout_ = QVSerialPort::kDefaultWriteStallTimeoutSeconds;
  QByteArray logSource_ = QByteArrayLiteral("SerialBridge");

  std::optional<Endpoint> expectedClient_;
  RefusedConnections refused_;
  OptionalError linkError_;
  // Counts clients and openings of the serial port. Bytes and failures queued by the reader
  // thread carry the count of their moment, so what was read for an earlier client (or for
  // none) never reaches a later one.
  std::atomic<quint64> serialSession_{0};
  // Counts openings and closings of the serial port; the port's failures carry the count of
  // their moment.
  std::atomic<quint64> portOpenings_{0};
  // The device's last opening failed.
  bool portOpenFailed_ = false;
};
