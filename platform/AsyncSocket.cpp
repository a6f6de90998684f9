#include "AsyncSocket.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

#include <sys/socket.h>

const QString AsyncSocket::kErrorDomain = QStringLiteral("AsyncSocketErrorDomain");

void AsyncSocketDelegate::didConnectToHost(AsyncSocket&, const QString&, quint16) {}
void AsyncSocketDelegate::didReadData(AsyncSocket&, const QByteArray&, long) {}
void AsyncSocketDelegate::didWriteData(AsyncSocket&, long) {}
void AsyncSocketDelegate::didWritePartialDataOfLength(AsyncSocket&, qsizetype, long) {}
double AsyncSocketDelegate::shouldTimeoutReadWithTag(AsyncSocket&, long, double, qsizetype) {
  return 0;
}
double AsyncSocketDelegate::shouldTimeoutWriteWithTag(AsyncSocket&, long, double, qsizetype) {
  return 0;
}
void AsyncSocketDelegate::willDisconnectWithError(AsyncSocket&, const Error&) {}
void AsyncSocketDelegate::didDisconnect(AsyncSocket&) {}
void AsyncSocketDelegate::didAcceptNewSocket(AsyncSocket&, std::unique_ptr<AsyncSocket>) {}

namespace {

int toMilliseconds(double seconds) {
  return static_cast<int>(std::clamp(std::ceil(seconds * 1000.0), 0.0, static_cast<double>(INT_MAX)));
}

// IPv4 peers of a dual-stack socket show up as "::ffff:a.b.c.d"; callers compare plain addresses.
QString addressText(const QHostAddress& address) {
  if (address.isNull()) return {};
  bool isIPv4 = false;
  const quint32 ipv4 = address.toIPv4Address(&isIPv4);
  return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

}  // namespace

AsyncSocket::AsyncSocket(AsyncSocketDelegate* delegate, QObject* parent) : QObject(parent), delegate_(delegate) {}

AsyncSocket::AsyncSocket(QTcpSocket* connectedSocket, AsyncSocketDelegate* delegate, QObject* parent)
    : QObject(parent), delegate_(delegate) {
  if (!connectedSocket) return;
  connectedSocket->setParent(this);
  socket_ = connectedSocket;
  ++generation_;
  state_ = State::Connected;
  attach(connectedSocket);
  if (connectedSocket->state() != QAbstractSocket::ConnectedState) peerClosed_ = true;
  if (peerClosed_ || connectedSocket->bytesAvailable() > 0) scheduleProcessing();
}

AsyncSocket::~AsyncSocket() {
  delegate_ = nullptr;
  closeConnection(false);
}

bool AsyncSocket::isError(const Error& error, ErrorCode code) {
  return error.domain == kErrorDomain && error.code == code;
}

Error AsyncSocket::makeError(ErrorCode code, const QString& failureReason) {
  auto make = [&](const char* description, const char* reason, const char* suggestion = "") {
    return Error(kErrorDomain, code, QString::fromUtf8(description),
                 failureReason.isEmpty() ? QString::fromUtf8(reason) : failureReason, QString::fromUtf8(suggestion));
  };
  switch (code) {
    case ConnectTimeout:
      return make("Attempt to connect to host timed out", "The host did not accept the connection in time.",
                  "Check that the host is reachable and switched on.");
    case ReadTimeout:
      return make("Read operation timed out", "The expected data did not arrive in time.");
    case WriteTimeout:
      return make("Write operation timed out", "The data could not be sent in time.");
    case Refused:
      return make("Connection refused", "The host refused the connection.",
                  "Check the address and port, and that the host accepts connections.");
    case Closed:
      return make("Connection closed by the remote host",
                  "The peer closed the connection before the exchange was complete.");
    case HostNotFound:
      return make("Host not found", "The host name could not be resolved.", "Check the host name.");
    case NetworkFailure:
      return make("Network error", "The connection failed.");
    case AlreadyConnected:
      return make("Socket already in use", "The socket is already connecting, connected or listening.",
                  "Disconnect the socket first.");
    case BadParameter:
      return make("Invalid parameter", "The address or port is not valid.");
    case ListenFailed:
      return make("Unable to listen", "The listening address could not be bound.",
                  "Check that no other program uses the port.");
    case InputOverflow:
      return make("Too much data received", "More data arrived than any read took.");
  }
  return make("Socket error", "");
}

void AsyncSocket::attach(QTcpSocket* socket) {
  // These handlers only take note: delegate callbacks run from process(), never from inside the
  // QTcpSocket's own signal emission, so that a callback may delete this object safely.
  connect(socket, &QTcpSocket::connected, this, [this] {
    connectedPending_ = true;
    scheduleProcessing();
  });
  connect(socket, &QTcpSocket::readyRead, this, [this] { scheduleProcessing(); });
  connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 count) {
    writtenPending_ += count;
    scheduleProcessing();
  });
  connect(socket, &QTcpSocket::disconnected, this, [this] {
    peerClosed_ = true;
    scheduleProcessing();
  });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError socketError) {
    if (socketError == QAbstractSocket::RemoteHostClosedError) {
      peerClosed_ = true;
    } else if (!errorPending_) {
      errorPending_ = true;
      pendingSocketError_ = socketError;
      pendingErrorText_ = socket->errorString();
    }
    scheduleProcessing();
  });
}

template <typename Callback>
bool AsyncSocket::callDelegate(Callback&& callback) {
  QPointer<AsyncSocket> self(this);
  const quint64 generation = generation_;
  if (delegate_) callback(*delegate_);
  return self && generation_ == generation;
}

OptionalError AsyncSocket::connectToHost(const QString& host, quint16 port, double timeoutSeconds,
                                         const QString& localAddress) {
  if (state_ != State::Idle) return makeError(AlreadyConnected);
  if (host.trimmed().isEmpty()) return makeError(BadParameter, QStringLiteral("No host was given."));
  if (port == 0) return makeError(BadParameter, QStringLiteral("Port 0 cannot be connected to."));

  auto* socket = new QTcpSocket(this);
  if (!localAddress.isEmpty()) {
    QHostAddress local;
    if (!local.setAddress(localAddress.trimmed())) {
      delete socket;
      return makeError(BadParameter, QStringLiteral("\"%1\" is not a local address.").arg(localAddress));
    }
    if (!socket->bind(local, 0, QAbstractSocket::DontShareAddress)) {
      const QString reason = socket->errorString();
      delete socket;
      return makeError(NetworkFailure, reason);
    }
  }
  socket_ = socket;
  ++generation_;
  state_ = State::Connecting;
  attach(socket);
  if (timeoutSeconds >= 0) connectTimer_.start(toMilliseconds(timeoutSeconds), Qt::PreciseTimer, this);
  socket->connectToHost(host, port);
  return std::nullopt;
}

OptionalError AsyncSocket::acceptOnInterface(const QString& interfaceAddress, quint16 port) {
  if (state_ != State::Idle) return makeError(AlreadyConnected);
  QHostAddress address;
  const QString text = interfaceAddress.trimmed();
  if (text.isEmpty())
    address = QHostAddress::Any;
  else if (text.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
    address = QHostAddress::LocalHost;
  else if (!address.setAddress(text))
    return makeError(BadParameter, QStringLiteral("\"%1\" is not an interface address.").arg(text));

  auto* server = new QTcpServer(this);
  if (!server->listen(address, port)) {
    const QString reason = server->errorString();
    delete server;
    return makeError(ListenFailed, reason);
  }
  server_ = server;
  ++generation_;
  state_ = State::Listening;
  connect(server, &QTcpServer::newConnection, this, [this] { scheduleProcessing(); });
  if (server->hasPendingConnections()) scheduleProcessing();
  return std::nullopt;
}

bool AsyncSocket::acceptsRequests() const {
  return (state_ == State::Connecting || state_ == State::Connected) && !closeAfterWrites_;
}

void AsyncSocket::enqueueRead(ReadRequest request) {
  if (!acceptsRequests()) return;
  reads_.push_back(std::move(request));
  // A read asked for from inside didReadData() is served by the loop that made the call (a
  // listing read line by line would otherwise cost a turn of the event loop per line).
  if (completingReads_ && completingGeneration_ == generation_ && state_ == State::Connected) return;
  scheduleProcessing();
}

void AsyncSocket::readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag, QByteArray* buffer) {
  if (delimiter.isEmpty()) {
    qWarning("AsyncSocket: a read to an empty delimiter was ignored (tag %ld)", tag);
    return;
  }
  enqueueRead({ReadRequest::Kind::ToDelimiter, delimiter, 0, timeoutSeconds, tag, buffer});
}

void AsyncSocket::readDataToLength(qsizetype length, double timeoutSeconds, long tag, QByteArray* buffer) {
  if (length < 1) {
    qWarning("AsyncSocket: a read of %lld bytes was ignored (tag %ld)", static_cast<long long>(length), tag);
    return;
  }
  enqueueRead({ReadRequest::Kind::ToLength, {}, length, timeoutSeconds, tag, buffer});
}

void AsyncSocket::readDataWithTimeout(double timeoutSeconds, long tag, QByteArray* buffer) {
  enqueueRead({ReadRequest::Kind::Available, {}, 0, timeoutSeconds, tag, buffer});
}

void AsyncSocket::writeData(const QByteArray& data, double timeoutSeconds, long tag) {
  if (!acceptsRequests()) return;
  writes_.push_back({data, timeoutSeconds, tag});
  scheduleProcessing();
}

QByteArray AsyncSocket::takeArrivedData() {
  QByteArray bytes = std::exchange(input_, QByteArray());
  if (state_ != State::Connected || !socket_) return bytes;
  bytes += socket_->readAll();
  // The socket reads the system's buffer only when the event loop tells it to; a peer's last
  // bytes may have arrived since.
  const qintptr descriptor = socket_->socketDescriptor();
  if (descriptor < 0) return bytes;
  char buffer[16 * 1024];
  while (bytes.size() < kMaxBufferedBytes) {
    const ssize_t count = ::recv(int(descriptor), buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      bytes.append(buffer, qsizetype(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;
  }
  return bytes;
}

void AsyncSocket::disconnect() {
  closeConnection(true);
}

void AsyncSocket::disconnectAfterWriting() {
  if (state_ == State::Listening) {
    closeConnection(true);
    return;
  }
  if (state_ == State::Idle) return;
  closeAfterWrites_ = true;
  reads_.clear();
  readTimer_.stop();
  readStarted_ = false;
  scheduleProcessing();
}

QString AsyncSocket::connectedHost() const {
  return state_ == State::Connected && socket_ ? addressText(socket_->peerAddress()) : QString();
}

quint16 AsyncSocket::connectedPort() const {
  return state_ == State::Connected && socket_ ? socket_->peerPort() : 0;
}

QString AsyncSocket::localHost() const {
  if (state_ == State::Listening && server_) return addressText(server_->serverAddress());
  return (state_ == State::Connecting || state_ == State::Connected) && socket_ ? addressText(socket_->localAddress())
                                                                                : QString();
}

quint16 AsyncSocket::localPort() const {
  if (state_ == State::Listening && server_) return server_->serverPort();
  return (state_ == State::Connecting || state_ == State::Connected) && socket_ ? socket_->localPort() : 0;
}

void AsyncSocket::scheduleProcessing() {
  if (processingScheduled_) return;
  processingScheduled_ = true;
  QMetaObject::invokeMethod(
      this, [this] { process(); }, Qt::QueuedConnection);
}

void AsyncSocket::process() {
  processingScheduled_ = false;
  if (state_ == State::Listening) {
    acceptPendingConnections();
    return;
  }
  if (!socket_) return;

  if (connectedPending_) {
    connectedPending_ = false;
    if (state_ == State::Connecting) {
      state_ = State::Connected;
      connectTimer_.stop();
      const QString host = connectedHost();
      const quint16 port = connectedPort();
      if (!callDelegate([&](AsyncSocketDelegate& d) { d.didConnectToHost(*this, host, port); })) return;
    }
  }

  if (state_ == State::Connected) {
    if (socket_->bytesAvailable() > 0) input_.append(socket_->readAll());
    if (!completeReads()) return;
    if (!advanceWrites()) return;
  }

  if (errorPending_) {
    ErrorCode code = NetworkFailure;
    switch (pendingSocketError_) {
      case QAbstractSocket::ConnectionRefusedError:
        code = Refused;
        break;
      case QAbstractSocket::HostNotFoundError:
        code = HostNotFound;
        break;
      case QAbstractSocket::SocketTimeoutError:
        code = state_ == State::Connecting ? ConnectTimeout : NetworkFailure;
        break;
      default:
        break;
    }
    failWith(makeError(code, code == NetworkFailure || code == HostNotFound ? pendingErrorText_ : QString()));
    return;
  }
  if (state_ != State::Connected) return;

  if (input_.size() > kMaxBufferedBytes) {
    failWith(makeError(InputOverflow));
    return;
  }
  if (peerClosed_ || socket_->state() == QAbstractSocket::UnconnectedState) {
    // What the peer sent before it closed has been handed out above; a read or write that is still
    // waiting can never be served now.
    if (!reads_.empty() || !writes_.empty())
      failWith(makeError(Closed));
    else
      closeConnection(true);
    return;
  }
  if (closeAfterWrites_ && writes_.empty()) closeConnection(true);
}

bool AsyncSocket::acceptPendingConnections() {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* accepted = server_->nextPendingConnection();
    if (!accepted) break;
    auto newSocket = std::make_unique<AsyncSocket>(accepted, delegate_);
    if (!callDelegate([&](AsyncSocketDelegate& d) { d.didAcceptNewSocket(*this, std::move(newSocket)); })) return false;
  }
  return true;
}

qsizetype AsyncSocket::bytesCompleting(const ReadRequest& request) const {
  switch (request.kind) {
    case ReadRequest::Kind::ToDelimiter: {
      const qsizetype at = input_.indexOf(request.delimiter);
      return at < 0 ? 0 : at + request.delimiter.size();
    }
    case ReadRequest::Kind::ToLength:
      return input_.size() >= request.length ? request.length : 0;
    case ReadRequest::Kind::Available:
      return input_.size();
  }
  return 0;
}

qsizetype AsyncSocket::bytesTowards(const ReadRequest& request) const {
  switch (request.kind) {
    case ReadRequest::Kind::ToDelimiter:
      return input_.size();
    case ReadRequest::Kind::ToLength:
      return std::min(input_.size(), request.length);
    case ReadRequest::Kind::Available:
      return 0;
  }
  return 0;
}

bool AsyncSocket::completeReads() {
  QPointer<AsyncSocket> self(this);
  completingReads_ = true;
  completingGeneration_ = generation_;
  const bool goOn = completeWaitingReads();
  // Gone, or another connection by now: whichever it is, the flag no longer matches it.
  if (self) completingReads_ = false;
  return goOn;
}

bool AsyncSocket::completeWaitingReads() {
  while (state_ == State::Connected && !reads_.empty()) {
    const qsizetype count = bytesCompleting(reads_.front());
    if (count == 0) {
      if (!readStarted_) {
        readStarted_ = true;
        readClock_.start();
        const double timeout = reads_.front().timeoutSeconds;
        if (timeout >= 0) readTimer_.start(toMilliseconds(timeout), Qt::PreciseTimer, this);
      }
      return true;
    }
    const ReadRequest done = std::move(reads_.front());
    reads_.pop_front();
    ++readsCompleted_;
    readTimer_.stop();
    readStarted_ = false;
    const QByteArray data = input_.left(count);
    input_.remove(0, count);
    if (done.buffer) *done.buffer = data;
    if (!callDelegate([&](AsyncSocketDelegate& d) { d.didReadData(*this, data, done.tag); })) return false;
  }
  return true;
}

bool AsyncSocket::advanceWrites() {
  while (state_ == State::Connected && !writes_.empty()) {
    WriteRequest& current = writes_.front();
    if (!current.started) {
      current.started = true;
      writeClock_.start();
      if (current.timeoutSeconds >= 0)
        writeTimer_.start(toMilliseconds(current.timeoutSeconds), Qt::PreciseTimer, this);
      if (!current.data.isEmpty() && socket_->write(current.data) != current.data.size()) {
        failWith(makeError(NetworkFailure, socket_->errorString()));
        return false;
      }
    }
    const qint64 taken = std::min<qint64>(writtenPending_, current.data.size() - current.done);
    current.done += taken;
    writtenPending_ -= taken;
    const long tag = current.tag;
    const qsizetype done = current.done;
    if (done < current.data.size()) {
      if (taken > 0 && !callDelegate([&](AsyncSocketDelegate& d) { d.didWritePartialDataOfLength(*this, done, tag); }))
        return false;
      return true;
    }
    writes_.pop_front();
    ++writesCompleted_;
    writeTimer_.stop();
    if (!callDelegate([&](AsyncSocketDelegate& d) { d.didWriteData(*this, tag); })) return false;
  }
  return true;
}

void AsyncSocket::timerEvent(QTimerEvent* event) {
  const int id = event->timerId();
  if (id == connectTimer_.timerId()) {
    connectTimer_.stop();
    // A connection that came up just now wins over its time-out.
    if (state_ == State::Connecting && !connectedPending_) failWith(makeError(ConnectTimeout));
  } else if (id == readTimer_.timerId()) {
    readTimer_.stop();
    readTimedOut();
  } else if (id == writeTimer_.timerId()) {
    writeTimer_.stop();
    writeTimedOut();
  } else {
    QObject::timerEvent(event);
  }
}

void AsyncSocket::readTimedOut() {
  if (state_ != State::Connected || reads_.empty() || !readStarted_) return;
  // Bytes that arrived together with the time-out still count.
  if (socket_->bytesAvailable() > 0) input_.append(socket_->readAll());
  if (bytesCompleting(reads_.front()) > 0) {
    scheduleProcessing();
    return;
  }
  const quint64 timedOut = readsCompleted_;
  const long tag = reads_.front().tag;
  const qsizetype bytesDone = bytesTowards(reads_.front());
  const double elapsed = readClock_.elapsed() / 1000.0;
  double extension = 0;
  if (!callDelegate(
          [&](AsyncSocketDelegate& d) { extension = d.shouldTimeoutReadWithTag(*this, tag, elapsed, bytesDone); }))
    return;
  // The delegate may have run the event loop meanwhile; only the read that timed out is judged.
  if (reads_.empty() || readsCompleted_ != timedOut || !readStarted_) return;
  if (extension > 0) {
    readTimer_.start(toMilliseconds(extension), Qt::PreciseTimer, this);
    return;
  }
  failWith(makeError(ReadTimeout));
}

void AsyncSocket::writeTimedOut() {
  if (state_ != State::Connected || writes_.empty() || !writes_.front().started) return;
  const quint64 timedOut = writesCompleted_;
  const long tag = writes_.front().tag;
  const qsizetype bytesDone = writes_.front().done;
  const double elapsed = writeClock_.elapsed() / 1000.0;
  double extension = 0;
  if (!callDelegate(
          [&](AsyncSocketDelegate& d) { extension = d.shouldTimeoutWriteWithTag(*this, tag, elapsed, bytesDone); }))
    return;
  if (writes_.empty() || writesCompleted_ != timedOut) return;
  if (extension > 0) {
    writeTimer_.start(toMilliseconds(extension), Qt::PreciseTimer, this);
    return;
  }
  failWith(makeError(WriteTimeout));
}

void AsyncSocket::failWith(const Error& error) {
  if (!callDelegate([&](AsyncSocketDelegate& d) { d.willDisconnectWithError(*this, error); })) return;
  closeConnection(true);
}

void AsyncSocket::closeConnection(bool notifyDelegate) {
  const bool wasActive = state_ == State::Connecting || state_ == State::Connected;
  ++generation_;
  connectTimer_.stop();
  readTimer_.stop();
  writeTimer_.stop();
  reads_.clear();
  writes_.clear();
  input_.clear();
  readStarted_ = false;
  closeAfterWrites_ = false;
  connectedPending_ = false;
  peerClosed_ = false;
  errorPending_ = false;
  pendingSocketError_ = 0;
  pendingErrorText_.clear();
  writtenPending_ = 0;
  if (socket_) {
    QObject::disconnect(socket_, nullptr, this, nullptr);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }
  if (server_) {
    QObject::disconnect(server_, nullptr, this, nullptr);
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
  }
  state_ = State::Idle;
  if (wasActive && notifyDelegate) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (delegate_) delegate_->didDisconnect(*this);
        },
        Qt::QueuedConnection);
  }
}
