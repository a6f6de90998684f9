#include "SerialBridge.h"

#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "QVLog.h"
#include "QVSerialManager.h"
#include "QuorvaneErrors.h"
#include "TimerClock.h"

namespace {

// No time-out on the bridge's own reads and writes: the agent's time-outs govern the exchange.
constexpr double kNoTimeout = -1.0;
constexpr long kRelayTag = 0;

// Closes a socket and lets it go on a later turn, so that a callback still running on it (the
// caller may be inside one) can finish.
void discard(std::unique_ptr<AsyncSocket> socket) {
  if (!socket) return;
  socket->setDelegate(nullptr);
  socket->disconnect();
  socket.release()->deleteLater();
}

}  // namespace

const QString SerialBridge::kBaudRateKey = QStringLiteral("kSerialBridgeBaudRateKey");
const QString SerialBridge::kEmulationPortName = QStringLiteral("Emulation Serial Port");
const QByteArray SerialBridge::kInUseReply = QByteArrayLiteral("In use\r\n");
const QString SerialBridge::kErrorDomain = QStringLiteral("SerialBridgeErrorDomain");

// ---------------------------------------------------------------------------------------------
// Refused connections

void SerialBridge::RefusedConnections::add(std::unique_ptr<AsyncSocket> socket) {
  socket->setDelegate(this);
  socket->writeData(kInUseReply, kNoTimeout, kRelayTag);
  socket->disconnectAfterWriting();
  sockets_.push_back(std::move(socket));
}

void SerialBridge::RefusedConnections::clear() {
  for (auto& socket : sockets_) discard(std::move(socket));
  sockets_.clear();
}

void SerialBridge::RefusedConnections::didDisconnect(AsyncSocket& sock) {
  const auto found = std::find_if(sockets_.begin(), sockets_.end(), [&](const auto& s) { return s.get() == &sock; });
  if (found == sockets_.end()) return;
  std::unique_ptr<AsyncSocket> socket = std::move(*found);
  sockets_.erase(found);
  discard(std::move(socket));
}

// ---------------------------------------------------------------------------------------------
// Set-up

SerialBridge::SerialBridge() = default;

SerialBridge::~SerialBridge() {
  stop();
  dropClosingSocket();
  closeSerialPort();
  serialPort_.reset();
  refused_.clear();
  serialSettings_.clear();
  serialDevice_.clear();
  if (listenSocket_) {
    listenSocket_->setDelegate(nullptr);
    listenSocket_->disconnect();
    listenSocket_.reset();
  }
}

QString SerialBridge::devicePathForPortName(const QString& portName) {
  if (portName.isEmpty() || portName.contains(QLatin1Char('/'))) return {};
  return QVSerialManager::availablePorts().value(portName);
}

void SerialBridge::initWithSerialDevice(const QString& portName, const QVariantMap& settings, quint64 ipPort) {
  portName_ = portName;
  emulation_ = portName == kEmulationPortName;
  if (emulation_) {
    serialDevice_ = kEmulationPortName;
  } else {
    if (portName.contains(QLatin1Char('/')))
      log(QVLog::kError, QStringLiteral("Refusing serial port \"%1\": a port name never holds \"/\"").arg(portName));
    serialDevice_ = devicePathForPortName(portName);
  }
  serialSettings_ = settings;
  ipPort_ = ipPort;
  incomingSerialData_.clear();
  incomingNetworkData_.clear();
}

OptionalError SerialBridge::start() {
  if (listenSocket_) return std::nullopt;
  auto listener = std::make_unique<AsyncSocket>(this);
  if (OptionalError error = listener->acceptOnInterface(QStringLiteral("localhost"), quint16(ipPort_ & 0xFFFF)))
    return error;
  listenSocket_ = std::move(listener);
  return std::nullopt;
}

void SerialBridge::stop() {
  drainChildSocket();
  dropChildSocket();
  linkError_.reset();
  expectedClient_.reset();
  incomingSerialData_.clear();
  incomingNetworkData_.clear();
}

// ---------------------------------------------------------------------------------------------
// Who is served

bool SerialBridge::isExpected(const AsyncSocket& socket) const {
  return expectedClient_ && socket.connectedPort() == expectedClient_->port &&
         socket.connectedHost() == expectedClient_->host;
}

void SerialBridge::expectClient(const QString& host, quint16 port) { expectedClient_ = Endpoint{host, port}; }

void SerialBridge::setIpPort(quint64 ipPort) {
  if (!listenSocket_) ipPort_ = ipPort;
}

void SerialBridge::setWriteStallTimeout(double seconds) {
  writeStallTimeout_ = seconds;
  if (serialPort_) serialPort_->setWriteStallTimeout(seconds);
}

void SerialBridge::didAcceptNewSocket(AsyncSocket& listener, std::unique_ptr<AsyncSocket> newSocket) {
  if (&listener != listenSocket_.get() || !newSocket) return;
  // Decided at once: a connection that is not the agent's is answered and closed, and holds
  // nothing here.
  if (isExpected(*newSocket))
    acceptClient(std::move(newSocket));
  else
    refuseClient(std::move(newSocket));
}

void SerialBridge::refuseClient(std::unique_ptr<AsyncSocket> client) {
  if (!client) return;
  if (!client->isConnected()) {
    discard(std::move(client));
    return;
  }
  refused_.add(std::move(client));
}

void SerialBridge::keepChildSocket(std::unique_ptr<AsyncSocket> client) {
  dropChildSocket();
  // Nothing of an earlier client reaches the device once this one is served.
  dropClosingSocket();
  client->setDelegate(this);
  childSocket_ = std::move(client);
}

// ---------------------------------------------------------------------------------------------
// The relay

void SerialBridge::acceptClient(std::unique_ptr<AsyncSocket> client) {
  if (childSocket_) {
    refuseClient(std::move(client));
    return;
  }
  keepChildSocket(std::move(client));
  linkError_.reset();
  if (emulation_) {
    writePacketToSocket(*childSocket_);
    return;
  }
  // From here on the device's bytes are this client's (a device opened now included); what came
  // while nobody was served is not.
  beginSession();
  if (OptionalError error = openSerialPort()) {
    // The agent tries a device that stays away again and again, and logs when that starts and
    // ends; each attempt is a debug line here.
    portOpenFailed_ = true;
    failLink(*error, QStringLiteral("Error opening serial port: %1 (\"%2\")").arg(error->localizedDescription(), portName_),
             QVLog::kDebug);
    return;
  }
  if (std::exchange(portOpenFailed_, false)) emit serialPortOpenedAgain();
  childSocket_->readDataWithTimeout(kNoTimeout, kRelayTag);
}

OptionalError SerialBridge::openSerialPort() {
  if (serialPort_ && serialPort_->isAcquired()) return std::nullopt;
  if (!serialPort_) {
    // The device may have been plugged in since the bridge was made.
    if (serialDevice_.isEmpty()) serialDevice_ = devicePathForPortName(portName_);
    if (serialDevice_.isEmpty()) {
      Error error = QuorvaneErrors::serialPortNonExistent();
      error.failureReason = QStringLiteral("No serial port \"%1\" is listed on this computer.").arg(portName_);
      return error;
    }
    serialPort_ = std::make_unique<QVSerialPort>(serialDevice_);
  }
  // The delegate is set before opening, so the first bytes the device sends are not lost.
  serialPort_->setDelegate(this);
  serialPort_->setWriteStallTimeout(writeStallTimeout_);
  // Counted before the reader thread starts, so that its reports carry this opening.
  portOpenings_.fetch_add(1);
  Error error;
  if (!serialPort_->openPort(this, &error)) return error;
  for (auto it = serialSettings_.cbegin(); it != serialSettings_.cend(); ++it) {
    if (it.key() != kBaudRateKey) continue;
    // Speed 0 would hang up the line (B0); the port then keeps its opening speed.
    const qlonglong speed = it.value().toLongLong();
    if (speed > 0) serialPort_->setBaudRate(long(speed));
  }
  return std::nullopt;
}

void SerialBridge::writePacketToSocket(AsyncSocket&) {}

bool SerialBridge::relayToDevice(const QByteArray& data, QString* reason) {
  if (data.isEmpty() || !serialPort_ || !serialPort_->isAcquired() || serialPort_->writeData(data)) return true;
  *reason = QStringLiteral("%1 cannot take %2 more bytes").arg(serialDevice_).arg(data.size());
  return false;
}

void SerialBridge::didReadData(AsyncSocket& sock, const QByteArray& data, long) {
  QString reason;
  if (&sock == closingSocket_.get()) {
    if (!relayToDevice(data, &reason)) {
      log(QVLog::kError, QStringLiteral("Error writing to serial port: %1").arg(reason));
      dropClosingSocket();
      return;
    }
    closingSocket_->readDataWithTimeout(kNoTimeout, kRelayTag);
    return;
  }
  if (&sock != childSocket_.get()) return;
  if (!relayToDevice(data, &reason)) {
    failLink(Error(kErrorDomain, DeviceStalled, QStringLiteral("The serial port %1 takes no data.").arg(portName_), reason),
             QStringLiteral("Error writing to serial port: %1").arg(reason));
    return;
  }
  childSocket_->readDataWithTimeout(kNoTimeout, kRelayTag);
}

void SerialBridge::didFailToWrite(QVSerialPort&, const QString& reason) {
  const quint64 opening = portOpenings_.load();
  QMetaObject::invokeMethod(
      this,
      [this, reason, opening] {
        if (opening != portOpenings_.load()) return;
        failLink(Error(kErrorDomain, DeviceStalled, QStringLiteral("The serial port %1 takes no data.").arg(portName_),
                       reason),
                 QStringLiteral("Error writing to serial port: %1").arg(reason));
      },
      Qt::QueuedConnection);
}

void SerialBridge::didLoseDevice(QVSerialPort&, const QString& reason) {
  const quint64 opening = portOpenings_.load();
  QMetaObject::invokeMethod(
      this,
      [this, reason, opening] {
        // A report about a device closed since then (and perhaps opened anew) is old news.
        if (opening != portOpenings_.load()) return;
        // Lost between clients too: the port is closed, and the next client opens the device anew.
        failLink(Error(kErrorDomain, DeviceLost, QStringLiteral("The serial port %1 was disconnected.").arg(portName_),
                       reason, QStringLiteral("Check that the station's cable or adapter is plugged in.")),
                 QStringLiteral("Serial port %1 lost: %2").arg(portName_, reason));
      },
      Qt::QueuedConnection);
}

void SerialBridge::failLink(const Error& error, const QString& logText) { failLink(error, logText, QVLog::kError); }

void SerialBridge::failLink(const Error& error, const QString& logText, int logLevel) {
  log(logLevel, logText);
  closeSerialPort();
  if (!childSocket_) return;
  linkError_ = error;
  emit linkFailed(error);
  dropChildSocket();
  expectedClient_.reset();
}

void SerialBridge::didReceiveData(QVSerialPort&, const QByteArray& data) {
  const quint64 session = serialSession_.load();
  QMetaObject::invokeMethod(
      this,
      [this, data, session] {
        if (session == serialSession_.load()) sendData(data);
      },
      Qt::QueuedConnection);
}

void SerialBridge::sendData(const QByteArray& bytes) {
  if (childSocket_) childSocket_->writeData(bytes, kNoTimeout, kRelayTag);
}

void SerialBridge::didWriteData(AsyncSocket&, long) {}

void SerialBridge::willDisconnectWithError(AsyncSocket&, const Error&) {}

void SerialBridge::didDisconnect(AsyncSocket& sock) {
  if (&sock == closingSocket_.get()) {
    dropClosingSocket();
    return;
  }
  if (&sock != childSocket_.get()) return;
  dropChildSocket();
  // The next connection must be named again by the agent.
  expectedClient_.reset();
}

void SerialBridge::dropChildSocket() {
  if (!childSocket_) return;
  discard(std::move(childSocket_));
  // What the device sends from now on belongs to nobody.
  beginSession();
}

void SerialBridge::drainChildSocket() {
  // The emulation answers the client itself: nothing it sent is for a device.
  if (!childSocket_ || emulation_ || !serialPort_ || !serialPort_->isAcquired()) return;
  QString reason;
  if (!relayToDevice(childSocket_->takeArrivedData(), &reason)) {
    log(QVLog::kError, QStringLiteral("Error writing to serial port: %1").arg(reason));
    return;
  }
  if (!childSocket_->isConnected()) return;
  dropClosingSocket();
  closingSocket_ = std::move(childSocket_);
  // What the device sends from now on belongs to nobody, as for a client dropped at once.
  beginSession();
  closingSocket_->readDataWithTimeout(kNoTimeout, kRelayTag);
  const quint64 generation = ++closingGeneration_;
  ClockTimer::singleShot(int(kClosingDrainSeconds * 1000.0), this, [this, generation] {
    if (generation == closingGeneration_) dropClosingSocket();
  });
}

void SerialBridge::dropClosingSocket() {
  ++closingGeneration_;
  discard(std::move(closingSocket_));
}

void SerialBridge::closeSerialPort() {
  if (!serialPort_) return;
  // After closePort() the reader thread delivers nothing more; whatever it queued before now
  // belongs to a past session, and its failures to a past opening.
  if (serialPort_->closePort()) {
    beginSession();
    portOpenings_.fetch_add(1);
  }
}
