#include "SerialNetworkAgent.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "CirroluxErrors.h"
#include "QVLog.h"
#include "QVSerialManager.h"
#include "QuorvaneErrors.h"
#include "StationDriverDescriptor.h"
#include "TimerClock.h"

namespace {

constexpr char kComponent[] = "SerialNetworkAgent";
const QString kLedOrange = QStringLiteral("LED-Orange");
const QString kLedRed = QStringLiteral("LED-Red");

// One counter for the whole run: every agent initialisation takes the next port, so two sites
// open at once never share a bridge port.
std::atomic<quint32> nextBridgePort{SerialNetworkAgent::kFirstBridgePort};

bool isPortNumber(const QString& text, quint16& port) {
  if (text.isEmpty() || text.size() > 5) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  const uint value = text.toUInt();
  if (value < 1 || value > 65535) return false;
  port = quint16(value);
  return true;
}

}  // namespace

const QString SerialNetworkAgent::kBridgeIPAddress = QStringLiteral("127.0.0.1");
const QString SerialNetworkAgent::kDefaultAdapterHostName = QStringLiteral("serial-adapter.local");
const QString SerialNetworkAgent::kDefaultSerialConnectionName = QStringLiteral("USB-to-Serial Adapter");
const QString SerialNetworkAgent::kDefaultIPConnectionName = QStringLiteral("Network-to-Serial Adapter");
const QString SerialNetworkAgent::kDefaultUSBConnectionName = QStringLiteral("USB device");

SerialNetworkAgent::SerialNetworkAgent() = default;

SerialNetworkAgent::~SerialNetworkAgent() {
  if (socket_) {
    socket_->setDelegate(nullptr);
    socket_.reset();
  }
  bridge_.reset();
  // Released sockets wait for deletion as children of the agent; none may call back into it.
  for (AsyncSocket* released : findChildren<AsyncSocket*>(QString(), Qt::FindDirectChildrenOnly))
    released->setDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Initialisation and archive

void SerialNetworkAgent::initCommon() {
  WeatherAgent::initCommon();
  // The process's serial-port registry exists from the first serial agent on.
  static std::once_flag registryCreated;
  std::call_once(registryCreated, [] { QVSerialManager::defaultManager(); });

  bridgeIPAddress_ = kBridgeIPAddress;
  bridgeIPPort_ = nextBridgePort.fetch_add(1);
  defaultIPPort_ = kDefaultAdapterPort;
  readTimeout_ = 10.0;
  writeTimeout_ = 10.0;
  connectTimeout_ = 5.0;
  serialConnectionName_ = kDefaultSerialConnectionName;
  ipConnectionName_ = kDefaultIPConnectionName;
  usbConnectionName_ = kDefaultUSBConnectionName;
}

bool SerialNetworkAgent::initWithDB(DBManager* db) {
  if (!WeatherAgent::initWithDB(db)) return false;
  const QMap<QString, QString> ports = QVSerialManager::availablePorts();
  setPortName(ports.isEmpty() ? QStringLiteral("Unknown") : ports.firstKey());
  setNetworkAddress(kDefaultAdapterHostName);
  setConnectionType(connectionTypes().value(0));
  return true;
}

void SerialNetworkAgent::encodeWithCoder(KeyedArchiver& coder) const {
  WeatherAgent::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("connectionType"), connectionType_);
  coder.encodeString(QStringLiteral("portName"), portName_);
  coder.encodeString(QStringLiteral("networkAddress"), networkAddress_);
}

void SerialNetworkAgent::initWithCoder(KeyedUnarchiver& coder) {
  WeatherAgent::initWithCoder(coder);
  setConnectionType(coder.decodeString(QStringLiteral("connectionType"), connectionTypes().value(0)));
  // Taken as stored; the bridge opens it only if discovery lists it when the link is made.
  setPortName(coder.decodeString(QStringLiteral("portName")));
  setNetworkAddress(coder.decodeString(QStringLiteral("networkAddress"), kDefaultAdapterHostName));
}

QStringList SerialNetworkAgent::connectionTypes() const {
  using Connection = StationDriverDescriptor::Connection;
  static const QList<Connection> kSerialThenNetwork{Connection::Serial, Connection::IP};
  const QList<Connection>& offered = driverDescriptor().connectionTypes;
  QStringList types;
  for (Connection connection : offered.isEmpty() ? kSerialThenNetwork : offered) {
    const QString& name = connection == Connection::USB      ? usbConnectionName_
                          : connection == Connection::Serial ? serialConnectionName_
                                                             : ipConnectionName_;
    // A link the driver has no name for is not offered.
    if (!name.isEmpty()) types.append(name);
  }
  return types;
}

// ---------------------------------------------------------------------------------------------
// Fields

void SerialNetworkAgent::setConnectionType(const QString& type) {
  if (connectionType_ == type) return;
  connectionType_ = type;
  emit connectionTypeChanged(type);
}

void SerialNetworkAgent::setPortName(const QString& name) {
  if (portName_ == name) return;
  portName_ = name;
  emit portNameChanged(name);
}

void SerialNetworkAgent::setNetworkAddress(const QString& address) {
  if (networkAddress_ == address) return;
  networkAddress_ = address;
  emit networkAddressChanged(address);
}

bool SerialNetworkAgent::isNetworkConnection() const {
  return !ipConnectionName_.isEmpty() && connectionType_ == ipConnectionName_;
}

void SerialNetworkAgent::logTransport(int level, const QString& message) const {
  QVLog::log(level, message, logSource(QString::fromLatin1(kComponent)).toUtf8().constData());
}

void SerialNetworkAgent::logBytes(QLatin1StringView title, const QByteArray& data) const {
  if (!QVLog::isLevelOn(QVLog::kDebug)) return;
  const QByteArray source = logSource(QString::fromLatin1(kComponent)).toUtf8();
  QVLog::sharedLog()->logLevel(QVLog::kDebug, QVLog::bytesMessage(title, data, source.constData()));
}

void SerialNetworkAgent::later(std::function<void()> change) {
  const quint64 stops = stopCount_;
  QMetaObject::invokeMethod(
      this,
      [this, stops, change = std::move(change)] {
        if (stops == stopCount_) change();
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// The address rule

std::optional<std::pair<QString, quint16>> SerialNetworkAgent::parseNetworkAddress(const QString& address,
                                                                                   quint16 defaultPort) {
  const QString text = address.trimmed();
  QString host;
  QString portText;
  bool hasPort = false;

  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0) return std::nullopt;
    host = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(QLatin1Char(':'))) return std::nullopt;
      portText = rest.mid(1);
      hasPort = true;
    }
    QHostAddress literal;
    if (!literal.setAddress(host) || literal.protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
  } else {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2) return std::nullopt;
    host = parts.value(0);
    if (parts.size() == 2) {
      portText = parts.value(1);
      hasPort = true;
    }
  }

  quint16 port = defaultPort;
  if (hasPort && !isPortNumber(portText, port)) return std::nullopt;
  return std::make_pair(host, port);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

OptionalError SerialNetworkAgent::start() {
  // A running agent keeps its link; the base answers at once.
  if (isRunning()) return WeatherAgent::start();
  // An address no connection can be made with is refused before the agent runs, so that the
  // window never shows a running agent that cannot reach its station.
  const auto parsed = parseNetworkAddress(networkAddress_, quint16(defaultIPPort_ & 0xFFFF));
  if (!parsed || (isNetworkConnection() && parsed->first.isEmpty())) {
    Error error = CirroluxErrors::badNetworkAddress();
    error.failureReason = QStringLiteral("The network address \"%1\" is incorrect.").arg(networkAddress_.trimmed());
    logTransport(QVLog::kError, QStringLiteral("%1: %2").arg(error.localizedDescription(), error.failureReason));
    setLedStatus(kLedOrange);
    return error;
  }
  if (OptionalError error = WeatherAgent::start()) return error;
  releaseSocket(true);
  forgetPortOpenFailures();
  // Green only once the station has answered.
  setLedStatus(kLedOrange);
  return std::nullopt;
}

OptionalError SerialNetworkAgent::stop() {
  releaseSocket(true);
  forgetPortOpenFailures();
  bridgeEndedLink_ = false;
  if (bridge_) {
    bridge_->stop();
    bridge_.reset();
  }
  disconnectError_.reset();
  ++stopCount_;
  setLedStatus(kLedRed);
  return WeatherAgent::stop();
}

void SerialNetworkAgent::releaseSocket(bool silently) {
  std::unique_ptr<AsyncSocket> socket = std::move(socket_);
  if (!socket) return;
  if (silently) socket->setDelegate(nullptr);
  socket->disconnect();
  // A child of the agent, so that it goes with the agent at the latest.
  socket->setParent(this);
  socket.release()->deleteLater();
}

OptionalError SerialNetworkAgent::startUsingConnection() {
  if (socket_) return CirroluxErrors::socketAlreadyOpen();

  // The address is read for every connection type, so a malformed one is reported whatever the
  // type. Nothing is connected with it: the previous address would be used otherwise.
  const auto parsed = parseNetworkAddress(networkAddress_, quint16(defaultIPPort_ & 0xFFFF));
  if (!parsed) {
    const Error error = CirroluxErrors::badNetworkAddress();
    logTransport(QVLog::kError, error.localizedDescription());
    later([this] { setLedStatus(kLedOrange); });
    return error;
  }
  ipAddress_ = parsed->first;
  ipPort_ = parsed->second;

  const bool network = isNetworkConnection();
  if (network && ipAddress_.isEmpty()) return CirroluxErrors::badNetworkAddress();

  if (!network) {
    if (portName_.contains(QLatin1Char('/'))) {
      const QString text =
          QStringLiteral("Refusing serial port \"%1\": a port name never holds \"/\".").arg(portName_);
      logTransport(QVLog::kError, text);
      later([this, text] {
        setStatus(text);
        setLedStatus(kLedOrange);
      });
      return QuorvaneErrors::serialPortNonExistent();
    }
    // The port failed to open a moment ago: it is tried again once the wait is over.
    if (portOpenError_ && portRetryTimer_ && portRetryTimer_->isActive()) return portOpenError_;
    if (!bridge_) {
      bridge_ = makeBridge();
      if (!bridge_) {
        const Error error = QuorvaneErrors::serialPortFailedToOpen();
        logTransport(QVLog::kError,
                     QStringLiteral("Failure to start serial bridge: %1").arg(error.localizedDescription()));
        return error;
      }
      bridge_->initWithSerialDevice(portName_, QVariantMap{{SerialBridge::kBaudRateKey, QVariant::fromValue(baudRate_)}},
                                    bridgeIPPort_);
      // The bridge says why it ends a link (the port cannot be opened, is in use elsewhere, hung
      // up) before our socket hears of the close: that, not the bare close, is the failure.
      connect(bridge_.get(), &SerialBridge::linkFailed, this, [this](const Error& error) {
        if (!socket_) return;
        disconnectError_ = error;
        bridgeEndedLink_ = true;
      });
      connect(bridge_.get(), &SerialBridge::serialPortOpenedAgain, this, [this] { notePortOpenedAgain(); });
    }
    // The site's name may have changed since the bridge was made.
    bridge_->setLogSource(logSource(QStringLiteral("SerialBridge")));
    // No socket of ours exists, so a client the bridge may still hold (a socket dropped by
    // start()) is stale and would make the bridge answer our new connection "In use".
    bridge_->stop();
    // By then the exchange has failed anyway, so a device that takes nothing is given up.
    bridge_->setWriteStallTimeout(readTimeout_);
    if (OptionalError error = startBridge()) return error;
  }

  disconnectError_.reset();
  bridgeEndedLink_ = false;
  socket_ = std::make_unique<AsyncSocket>(this);
  // Through the bridge: exactly the address and port it listens on, from an end of our own that
  // the bridge knows before the connection arrives, so that it serves us and nobody else.
  const QString host = network ? ipAddress_ : bridge_->listenSocket()->localHost();
  const quint16 port = network ? quint16(ipPort_ & 0xFFFF) : bridge_->listenSocket()->localPort();
  const QString localAddress = network ? QString() : host;
  if (OptionalError error = socket_->connectToHost(host, port, connectTimeout_, localAddress)) {
    logTransport(QVLog::kError, error->localizedDescription());
    releaseSocket(true);
    later([this] { setLedStatus(kLedOrange); });
    return error;
  }
  if (!network) bridge_->expectClient(socket_->localHost(), socket_->localPort());
  logTransport(QVLog::kDebug, QStringLiteral("Opened socket to %1:%2").arg(host).arg(port));
  return std::nullopt;
}

OptionalError SerialNetworkAgent::startBridge() {
  OptionalError error = bridge_->start();
  if (!error) return std::nullopt;
  if (!AsyncSocket::isError(*error, AsyncSocket::ListenFailed)) {
    logTransport(QVLog::kError,
                 QStringLiteral("Failure to start serial bridge: %1").arg(error->localizedDescription()));
    return error;
  }

  // Most likely another program holds the port. The next ports come from the run's counter, so
  // that no other agent of this run is handed the one we take.
  const quint32 takenPort = bridgeIPPort_;
  QString reason = error->failureReason;
  if (!reason.isEmpty()) reason[0] = reason[0].toLower();
  std::optional<quint32> movedTo;
  for (int attempt = 0; attempt < kBridgePortAttempts && !movedTo; ++attempt) {
    const quint32 candidate = nextBridgePort.fetch_add(1);
    if (candidate > 0xFFFF) break;
    bridge_->setIpPort(candidate);
    if (!bridge_->start()) movedTo = candidate;
  }
  QString text;
  if (movedTo) {
    bridgeIPPort_ = *movedTo;
    text = QStringLiteral("Serial bridge port %1 cannot be used (%2); the bridge uses port %3 instead.")
               .arg(QString::number(takenPort), reason, QString::number(*movedTo));
  } else {
    bridge_->setIpPort(takenPort);
    text = QStringLiteral("Serial bridge port %1 cannot be used (%2), and no other bridge port is free.")
               .arg(QString::number(takenPort), reason);
  }
  // Moving to a free port is no failed transaction: the exchange goes on as usual.
  later([this, text, failed = !movedTo] {
    setStatus(text);
    logTransport(failed ? QVLog::kError : QVLog::kNotice, text);
    if (failed) {
      setFailedTransactions(failedTransactions() + 1);
      setProgress(1.0);
      setLedStatus(kLedOrange);
    }
  });
  if (movedTo) return std::nullopt;
  return error;
}

void SerialNetworkAgent::stopUsingConnection() {
  if (socket_) {
    // A connected socket still tells the driver that it ended; one still connecting goes
    // silently, so that it cannot report a connection nobody wants any more.
    releaseSocket(!socket_->isConnected());
  }
  if (bridge_) bridge_->stop();
}

void SerialNetworkAgent::writeData(const QByteArray& data, double timeoutSeconds, long tag) {
  logBytes(QLatin1StringView("Bytes written"), data);
  if (socket_) socket_->writeData(data, timeoutSeconds, tag);
}

// ---------------------------------------------------------------------------------------------
// Socket callbacks

void SerialNetworkAgent::didReadData(AsyncSocket&, const QByteArray& data, long) {
  logBytes(QLatin1StringView("Bytes read"), data);
}

void SerialNetworkAgent::willDisconnectWithError(AsyncSocket& sock, const Error& error) {
  if (&sock == socket_.get() && !bridgeEndedLink_) disconnectError_ = error;
}

void SerialNetworkAgent::didDisconnect(AsyncSocket& sock) {
  // The end of a socket let go earlier belongs to a finished exchange; the current link, if
  // any, must not lose its bridge because of it.
  if (!socket_ || &sock != socket_.get()) return;

  const OptionalError error = std::move(disconnectError_);
  disconnectError_.reset();
  const bool bridgeEnded = std::exchange(bridgeEndedLink_, false);
  releaseSocket(true);

  // A port another program holds is taken as soon as it is free: only one that does not open
  // otherwise (not there, not permitted, unplugged) waits longer and longer.
  const bool heldElsewhere = error && error->domain == QuorvaneErrors::serialPortAlreadyOpen().domain &&
                             error->code == QuorvaneErrors::serialPortAlreadyOpen().code;
  if (error && bridgeEnded && bridge_ && bridge_->portOpenFailed() && !heldElsewhere) {
    notePortOpenFailed(*error, error->localizedDescription());
  } else if (error) {
    const QString text = AsyncSocket::isError(*error, AsyncSocket::ConnectTimeout)
                             ? QStringLiteral("Timeout waiting on response from %1.").arg(stationName())
                             : error->localizedDescription();
    if (!text.isEmpty()) {
      later([this, text] {
        setFailedTransactions(failedTransactions() + 1);
        setStatus(text);
        setProgress(1.0);
        logTransport(QVLog::kError, text);
        setLedStatus(kLedOrange);
      });
    }
  }
  if (bridge_) bridge_->stop();
}

// ---------------------------------------------------------------------------------------------
// A serial port that does not open

void SerialNetworkAgent::notePortOpenFailed(const Error& error, const QString& text) {
  const bool starts = portOpenFailures_++ == 0;
  portOpenError_ = error;
  const int doublings = std::min(portOpenFailures_ - 1, 16);
  const int waitMs = int(std::min<qint64>(qint64(kFirstPortRetryMs) << doublings, kLongestPortRetryMs));
  if (!portRetryTimer_) {
    portRetryTimer_ = new ClockTimer(this);
    portRetryTimer_->setSingleShot(true);
    // The attempt belongs to the end of the wait: at the next poll it could come a whole poll
    // interval late (or, meeting the wait's end, lose to it).
    connect(portRetryTimer_, &ClockTimer::timeout, this, [this] {
      if (isRunning() && !socket_) retryPort();
    });
  }
  portRetryTimer_->start(waitMs);
  const QString logged =
      starts ? QStringLiteral("%1: serial port %2 could not be opened; it is tried again in %3 s, then less and less "
                              "often, at least every %4 minutes, until it opens.")
                   .arg(text, portName_)
                   .arg(waitMs / 1000)
                   .arg(kLongestPortRetryMs / 60000)
             : QStringLiteral("%1: serial port %2 still does not open; next attempt in %3 s.")
                   .arg(text, portName_)
                   .arg(waitMs / 1000);
  later([this, text, logged, starts] {
    setFailedTransactions(failedTransactions() + 1);
    setStatus(text);
    setProgress(1.0);
    logTransport(starts ? QVLog::kError : QVLog::kDebug, logged);
    setLedStatus(kLedOrange);
  });
}

void SerialNetworkAgent::retryPort() {
  if (OptionalError error = startUsingConnection()) logTransport(QVLog::kDebug, error->localizedDescription());
}

void SerialNetworkAgent::notePortOpenedAgain() {
  if (portOpenFailures_ == 0) return;
  logTransport(QVLog::kNotice, QStringLiteral("Serial port %1 opened again after %2 failed attempts.")
                                   .arg(portName_)
                                   .arg(portOpenFailures_));
  forgetPortOpenFailures();
}

void SerialNetworkAgent::forgetPortOpenFailures() {
  portOpenFailures_ = 0;
  portOpenError_.reset();
  if (portRetryTimer_) portRetryTimer_->stop();
}
