#pragma once
// The base of every station driver that speaks a byte protocol over a serial line. The driver
// never touches the device: it always talks to one tagged TCP client socket (AsyncSocket). For a
// station on a network-to-serial adapter the socket connects to the adapter's address; for one
// on a local serial port the agent first starts its serial bridge, which listens on a loopback
// port and relays to the device, and the socket connects to the bridge.
//
// What a driver does:
// - implements makeBridge() (a new, uninitialised object of its SerialBridge subclass; the
//   transport initialises and owns it) and the WeatherAgent driver contract;
// - sets baudRate and, where it differs, the time-outs and connection-type names in its
//   initCommon() after calling the base's; lists its links in its row (connectionTypes);
// - calls startUsingConnection() before each exchange, writeData() for every command, issues its
//   reads on socket() (into incomingData() where it likes) with readTimeout(), and
//   stopUsingConnection() when the exchange is over;
// - overrides the AsyncSocketDelegate callbacks it needs (didConnectToHost, didWriteData,
//   didReadData, shouldTimeoutReadWithTag, ...); whoever overrides didReadData,
//   willDisconnectWithError or didDisconnect calls the base's, which logs, keeps the error and
//   reports a failed link.
//
// Threads: everything here runs on the main thread, the socket's callbacks included. That is
// also why there is no lock around startUsingConnection(): nothing else can run while it does.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "AsyncSocket.h"
#include "Error.h"
#include "SerialBridge.h"
#include "WeatherAgent.h"

class ClockTimer;

class SerialNetworkAgent : public WeatherAgent, public AsyncSocketDelegate {
  Q_OBJECT
  Q_PROPERTY(QString connectionType READ connectionType WRITE setConnectionType NOTIFY connectionTypeChanged)
  Q_PROPERTY(QString portName READ portName WRITE setPortName NOTIFY portNameChanged)
  Q_PROPERTY(QString networkAddress READ networkAddress WRITE setNetworkAddress NOTIFY networkAddressChanged)

 public:
  // Bridge ports are handed out from here upward, one per agent initialisation in a run. A port
  // that another program holds shows up when the bridge starts listening; the agent then says so
  // in its status and moves its bridge to the next free port of the range (trying at most
  // kBridgePortAttempts more). Only when none is free does that count as a failed transaction.
  static constexpr quint32 kFirstBridgePort = 57755;
  static constexpr int kBridgePortAttempts = 64;
  // A serial port that cannot be opened (not there, unplugged, not permitted) is tried
  // again after a wait that doubles from the first (5 s after the first failure) to the longest,
  // not at every poll: meanwhile startUsingConnection() answers the port's error at once. When a
  // wait ends the attempt is made then (retryPort()), whenever the driver's next poll falls. The
  // failure is logged when it starts and when the port opens again; the status keeps saying why
  // in between. A port that another program holds is tried at every poll, to be taken as soon as
  // it is free.
  static constexpr int kFirstPortRetryMs = 5000;
  static constexpr int kLongestPortRetryMs = 5 * 60 * 1000;
  // The one address the bridge listens on and the agent connects to. Never a host name: a name
  // such as "localhost" may resolve to ::1 first, where any other local program could listen.
  static const QString kBridgeIPAddress;  // "127.0.0.1"
  static constexpr quint32 kDefaultAdapterPort = 10000;
  // The address a new site proposes for its adapter, for the user to replace.
  static const QString kDefaultAdapterHostName;
  static const QString kDefaultSerialConnectionName;  // "USB-to-Serial Adapter"
  static const QString kDefaultIPConnectionName;      // "Network-to-Serial Adapter"
  static const QString kDefaultUSBConnectionName;     // "USB device"

  SerialNetworkAgent();
  ~SerialNetworkAgent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  // After the base's: bridge on 127.0.0.1 at the next bridge port, adapter port 10000, read
  // and write time-outs 10 s, connect time-out 5 s, the three connection-type names.
  void initCommon() override;
  // After the base's: the first port discovery lists (else "Unknown"), the default adapter
  // address, the first connection type.
  bool initWithDB(DBManager* db) override;
  // "connectionType", "portName", "networkAddress" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The connection types offered to the user: the names of the links the driver's row lists
  // (by default the serial line, then the network adapter); a link whose name is empty is left
  // out.
  virtual QStringList connectionTypes() const;
  // A new bridge of the driver's own SerialBridge subclass, not yet initialised; called at the
  // first connection through the bridge.
  virtual std::unique_ptr<SerialBridge> makeBridge() const = 0;

  // ---- life cycle ------------------------------------------------------------------------------
  // The base's start; then no socket and "LED-Green". The agent does not connect here.
  OptionalError start() override;
  // Drops the socket without further callbacks, stops and releases the bridge, "LED-Red", then
  // the base's stop.
  OptionalError stop() override;

  // Opens the link for one exchange: socketAlreadyOpen while a socket exists, badNetworkAddress
  // for a malformed adapter address (also on the serial types: the address is read first) or a
  // network connection without a host, the bridge's error when it cannot listen on any port,
  // serialPortNonExistent for a port name holding "/", or the connect call's own error. Through
  // the bridge the socket binds 127.0.0.1 first and names that end to the bridge, then connects
  // to the bridge's own listening address and port. The outcome of connecting arrives later as
  // didConnectToHost, or as a failed link.
  OptionalError startUsingConnection();
  // Closes the link (the driver still receives didDisconnect) and stops the bridge.
  void stopUsingConnection();
  bool isUsingConnection() const { return socket_ != nullptr; }
  // The wait after a serial port that did not open is over while the agent runs and no link is
  // in use: the driver makes its next attempt now, as its poll would. The base's opens the link
  // with startUsingConnection(); a driver that prepares each exchange in its poll runs its poll.
  virtual void retryPort();

  // Logs "Bytes written: <hex>" at level 7 and writes the bytes on the socket with the time-out
  // (seconds, negative for none) and tag; nothing without a socket.
  virtual void writeData(const QByteArray& data, double timeoutSeconds, long tag);

  // ---- socket callbacks (the base's part) ------------------------------------------------------
  // Logs "Bytes read: <hex>" at level 7.
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  // Keeps the error in disconnectError() until didDisconnect.
  void willDisconnectWithError(AsyncSocket& sock, const Error& error) override;
  // For the current socket: takes the kept error (the bridge's reason when the bridge ended the
  // link: the serial port's own error, such as "Serial Port Already In Use", or a hang-up),
  // releases the socket and, when there was an error, reports the failure (one more failed transaction, the status "Timeout waiting on
  // response from <station name>." for a connect time-out or else the error's text, progress
  // 1, "LED-Orange"); stops the bridge in every case. A socket released earlier (by
  // stopUsingConnection) changes nothing here.
  void didDisconnect(AsyncSocket& sock) override;

  // The address rule: "host" is the host on `defaultPort`, "host:port" the host on that port
  // (1 to 65535, digits only), "[ipv6]" and "[ipv6]:port" an IPv6 literal. Anything else (three
  // or more ":"-parts outside brackets, a port that is not a number in range) is malformed:
  // std::nullopt. Surrounding blanks are ignored; the host may come out empty.
  static std::optional<std::pair<QString, quint16>> parseNetworkAddress(const QString& address, quint16 defaultPort);

  // ---- fields ----------------------------------------------------------------------------------
  AsyncSocket* socket() const { return socket_.get(); }
  SerialBridge* bridge() const { return bridge_.get(); }
  // The driver's receive buffer; the base neither fills nor reads it.
  QByteArray& incomingData() { return incomingData_; }
  void setIncomingData(const QByteArray& data) { incomingData_ = data; }

  QString connectionType() const { return connectionType_; }
  void setConnectionType(const QString& type);
  QString serialConnectionName() const { return serialConnectionName_; }
  void setSerialConnectionName(const QString& name) { serialConnectionName_ = name; }
  QString ipConnectionName() const { return ipConnectionName_; }
  void setIpConnectionName(const QString& name) { ipConnectionName_ = name; }
  QString usbConnectionName() const { return usbConnectionName_; }
  void setUsbConnectionName(const QString& name) { usbConnectionName_ = name; }

  QString portName() const { return portName_; }
  void setPortName(const QString& name);
  QString networkAddress() const { return networkAddress_; }
  void setNetworkAddress(const QString& address);
  // What the last connection attempt parsed from networkAddress().
  QString ipAddress() const { return ipAddress_; }
  quint32 ipPort() const { return ipPort_; }
  quint32 defaultIPPort() const { return defaultIPPort_; }
  void setDefaultIPPort(quint32 port) { defaultIPPort_ = port; }
  // Where the bridge listens: always kBridgeIPAddress.
  QString bridgeIPAddress() const { return bridgeIPAddress_; }
  // The bridge's port; changed by the agent itself when the port was taken. Setting it applies
  // to the next bridge the agent makes.
  quint32 bridgeIPPort() const { return bridgeIPPort_; }
  void setBridgeIPPort(quint32 port) { bridgeIPPort_ = port; }
  quint64 baudRate() const { return baudRate_; }
  void setBaudRate(quint64 bitsPerSecond) { baudRate_ = bitsPerSecond; }
  double connectTimeout() const { return connectTimeout_; }
  void setConnectTimeout(double seconds) { connectTimeout_ = seconds; }
  double readTimeout() const { return readTimeout_; }
  void setReadTimeout(double seconds) { readTimeout_ = seconds; }
  double writeTimeout() const { return writeTimeout_; }
  void setWriteTimeout(double seconds) { writeTimeout_ = seconds; }
  const OptionalError& disconnectError() const { return disconnectError_; }
  void setDisconnectError(const OptionalError& error) { disconnectError_ = error; }

 signals:
  void connectionTypeChanged(const QString& type);
  void portNameChanged(const QString& name);
  void networkAddressChanged(const QString& address);

 private:
  bool isNetworkConnection() const;
  // Starts the bridge listening; on a port that cannot be listened on, reports it and moves the
  // bridge to the next free port of the range.
  OptionalError startBridge();
  // Lets go of the socket on a later turn, so a callback still running on it can finish; with
  // `silently` its delegate is cleared first, otherwise the driver still hears its end.
  void releaseSocket(bool silently);
  // Applies `change` on a later turn of the main loop, unless the agent has stopped meanwhile:
  // the indicator "LED-Red" of a stop must not turn green or orange afterwards.
  void later(std::function<void()> change);
  void logTransport(int level, const QString& message) const;
  // "<title>: <bytes in hex>" at level 7.
  void logBytes(QLatin1StringView title, const QByteArray& data) const;
  // The serial port could not be opened for the link that just ended with `error`.
  void notePortOpenFailed(const Error& error, const QString& text);
  void notePortOpenedAgain();
  void forgetPortOpenFailures();

  std::unique_ptr<SerialBridge> bridge_;
  std::unique_ptr<AsyncSocket> socket_;
  QByteArray incomingData_;
  QString connectionType_;
  QString serialConnectionName_;
  QString ipConnectionName_;
  QString usbConnectionName_;
  QString portName_;
  QString networkAddress_;
  QString ipAddress_;
  quint32 ipPort_ = 0;
  quint32 defaultIPPort_ = kDefaultAdapterPort;
  QString bridgeIPAddress_;
  quint32 bridgeIPPort_ = 0;
  quint64 baudRate_ = 0;
  double connectTimeout_ = 5.0;
  double readTimeout_ = 10.0;
  double writeTimeout_ = 10.0;
  OptionalError disconnectError_;
  // Set when the bridge ended the current link and gave its reason as disconnectError_, which
  // the socket's own (a bare close) must not replace.
  bool bridgeEndedLink_ = false;
  // Counts stops; changes queued before a stop are dropped.
  quint64 stopCount_ = 0;
  // Failed openings of the serial port in a row, the last one's error, and the wait before the
  // next attempt (running while no attempt is made).
  int portOpenFailures_ = 0;
  OptionalError portOpenError_;
  ClockTimer* portRetryTimer_ = nullptr;
};
