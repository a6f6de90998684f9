#include "HTTPOperationExchange.h"

#include <QTcpSocket>
#include <QtNetwork/qtnetworkglobal.h>
#include <algorithm>
#include <optional>
#include <utility>

#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

namespace {

// More than any service, station or feed puts into a reply's head or a chunk's size line; a peer
// that sends more is not speaking HTTP to us.
constexpr qsizetype kMaximumHeadBytes = 64 * 1024;
constexpr qsizetype kMaximumLineBytes = 8 * 1024;

const QString kNotHTTP = QStringLiteral("The server's answer was not HTTP.");
const QString kCutShort = QStringLiteral("The server closed the connection before its answer was complete.");
const QString kNoAnswer = QStringLiteral("The server closed the connection without answering.");

bool isTokenByte(char c) {
  return c > 0x20 && c < 0x7f && c != ':';
}

bool hasLineBreak(const QByteArray& text) {
  return text.contains('\r') || text.contains('\n');
}

// The end of the head in `buffer`: the position of the empty line and its length, taking a bare
// line feed for a line end as well.
std::pair<qsizetype, qsizetype> endOfHead(const QByteArray& buffer) {
  const qsizetype crlf = buffer.indexOf("\r\n\r\n");
  const qsizetype lf = buffer.indexOf("\n\n");
  if (crlf >= 0 && (lf < 0 || crlf < lf)) return {crlf, 4};
  if (lf >= 0) return {lf, 2};
  return {-1, 0};
}

bool parseDecimal(const QByteArray& text, qint64& value) {
  if (text.isEmpty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool parseChunkSize(const QByteArray& line, qint64& size) {
  const qsizetype extension = line.indexOf(';');
  const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
  if (digits.isEmpty() || digits.size() > 15) return false;
  size = 0;
  for (const char c : digits) {
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    size = size * 16 + digit;
  }
  return true;
}

}  // namespace

HTTPOperationExchange::HTTPOperationExchange(const QUrl& url, const QByteArray& target, const QByteArray& method,
                                             const Headers& headers, const QByteArray& body, qint64 maximumBodySize,
                                             QObject* parent)
    : QObject(parent),
      url_(url),
      target_(target),
      method_(method),
      headers_(headers),
      requestBody_(body),
      maximumBodySize_(maximumBodySize) {}

HTTPOperationExchange::~HTTPOperationExchange() {
  abort();
}

QByteArray HTTPOperationExchange::requestTarget(const QUrl& url) {
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  return target;
}

QByteArray HTTPOperationExchange::header(const QByteArray& name) const {
  for (const auto& [key, value] : replyHeaders_) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

void HTTPOperationExchange::start() {
  const bool tls = url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const QString host = url_.host(QUrl::FullyEncoded);
  const int port = url_.port(tls ? 443 : 80);
  if (host.isEmpty() || port <= 0 || target_.isEmpty() || hasLineBreak(target_) || target_.contains(' ')) {
    fail(Failure::Transport, QStringLiteral("The address cannot be requested."));
    return;
  }

  QTcpSocket* socket = nullptr;
  if (tls) {
#if QT_CONFIG(ssl)
    if (!QSslSocket::supportsSsl()) {
      fail(Failure::Transport, QStringLiteral("Secure connections are not available on this system."));
      return;
    }
    auto* secure = new QSslSocket(this);
    connect(secure, &QSslSocket::encrypted, this, &HTTPOperationExchange::sendRequest);
    socket = secure;
#else
    fail(Failure::Transport, QStringLiteral("Secure connections are not available on this system."));
    return;
#endif
  } else {
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, &HTTPOperationExchange::sendRequest);
  }
  socket_ = socket;
  connect(socket, &QTcpSocket::readyRead, this, &HTTPOperationExchange::readAvailable);
  connect(socket, &QTcpSocket::disconnected, this, &HTTPOperationExchange::connectionClosed);
  connect(socket, &QTcpSocket::errorOccurred, this, &HTTPOperationExchange::socketFailed);
#if QT_CONFIG(ssl)
  // The system's certificate checks decide; a certificate they refuse ends the connection.
  if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
    secure->connectToHostEncrypted(host, static_cast<quint16>(port));
    return;
  }
#endif
  socket->connectToHost(host, static_cast<quint16>(port));
}

void HTTPOperationExchange::abort() {
  finished_ = true;
  if (!socket_) return;
  QTcpSocket* socket = socket_;
  socket_ = nullptr;
  disconnect(socket, nullptr, this, nullptr);
  socket->abort();
  // We may be inside one of its signals.
  socket->deleteLater();
}

void HTTPOperationExchange::sendRequest() {
  if (!socket_ || requestSent_ || finished_) return;
  QString host = url_.host(QUrl::FullyEncoded);
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  const bool tls = url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const int port = url_.port();
  if (port > 0 && port != (tls ? 443 : 80)) host += QLatin1Char(':') + QString::number(port);

  QByteArray request = method_ + ' ' + target_ + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\n";
  bool hasUserAgent = false;
  for (const auto& [name, value] : headers_) {
    // The framing is ours; a header that would break a line is not sent.
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenByte) || hasLineBreak(value)) continue;
    const QByteArray lower = name.toLower();
    if (lower == "host" || lower == "connection" || lower == "content-length" || lower == "transfer-encoding")
      continue;
    hasUserAgent = hasUserAgent || lower == "user-agent";
    request += name + ": " + value + "\r\n";
  }
  // What Qt's network access sent before, so that services see no other client.
  if (!hasUserAgent) request += "User-Agent: Mozilla/5.0\r\n";
  if (!requestBody_.isEmpty() || method_ == "POST" || method_ == "PUT")
    request += "Content-Length: " + QByteArray::number(requestBody_.size()) + "\r\n";
  request += "Connection: close\r\n\r\n" + requestBody_;

  requestSent_ = true;
  stage_ = Stage::Head;
  socket_->write(request);
}

void HTTPOperationExchange::readAvailable() {
  if (!socket_ || finished_) return;
  buffer_ += socket_->readAll();
  process();
}

void HTTPOperationExchange::connectionClosed() {
  if (finished_) return;
  if (socket_) buffer_ += socket_->readAll();
  process();
  if (finished_) return;
  if (stage_ == Stage::BodyToClose) {
    succeed();
    return;
  }
  const bool nothing = stage_ == Stage::Head && buffer_.isEmpty() && statusCode_ == 0;
  fail(Failure::Transport, nothing ? kNoAnswer : kCutShort);
}

void HTTPOperationExchange::socketFailed() {
  if (finished_ || !socket_) return;
  // The server's close is how some replies end; what it means is decided there.
  if (socket_->error() == QAbstractSocket::RemoteHostClosedError) {
    connectionClosed();
    return;
  }
  fail(Failure::Transport, socket_->errorString());
}

bool HTTPOperationExchange::takeLine(QByteArray& line) {
  const qsizetype end = buffer_.indexOf('\n');
  if (end < 0) return false;
  line = buffer_.left(end);
  if (line.endsWith('\r')) line.chop(1);
  buffer_.remove(0, end + 1);
  return true;
}

bool HTTPOperationExchange::appendBody(const QByteArray& bytes) {
  if (bytes.size() > maximumBodySize_ - body_.size()) {
    body_.clear();
    fail(Failure::TooLarge, QStringLiteral("The server's answer was too long."));
    return false;
  }
  body_ += bytes;
  return true;
}

void HTTPOperationExchange::process() {
  while (!finished_) {
    switch (stage_) {
      case Stage::Connecting:
      case Stage::Done:
        return;

      case Stage::Head: {
        // Whatever does not start like a status line is not worth waiting for.
        static const QByteArray kPrefix = "HTTP/";
        const qsizetype compared = std::min(buffer_.size(), kPrefix.size());
        if (buffer_.left(compared) != kPrefix.left(compared)) {
          fail(Failure::Transport, kNotHTTP);
          return;
        }
        const auto [end, length] = endOfHead(buffer_);
        if (end < 0) {
          if (buffer_.size() > kMaximumHeadBytes) fail(Failure::Transport, kNotHTTP);
          return;
        }
        const QByteArray head = buffer_.left(end);
        buffer_.remove(0, end + length);
        if (!parseHead(head)) return;
        continue;
      }

      case Stage::Body:
      case Stage::ChunkData: {
        const qint64 taken = std::min<qint64>(remaining_, buffer_.size());
        if (taken > 0) {
          if (!appendBody(buffer_.left(taken))) return;
          buffer_.remove(0, taken);
          remaining_ -= taken;
        }
        if (remaining_ > 0) return;
        if (stage_ == Stage::Body) {
          succeed();
          return;
        }
        stage_ = Stage::ChunkEnd;
        continue;
      }

      case Stage::BodyToClose:
        if (!appendBody(buffer_)) return;
        buffer_.clear();
        return;

      case Stage::ChunkSize: {
        QByteArray line;
        if (!takeLine(line)) {
          if (buffer_.size() > kMaximumLineBytes) fail(Failure::Transport, kNotHTTP);
          return;
        }
        qint64 size = 0;
        if (!parseChunkSize(line, size)) {
          fail(Failure::Transport, kNotHTTP);
          return;
        }
        if (size == 0) {
          stage_ = Stage::Trailers;
        } else {
          remaining_ = size;
          stage_ = Stage::ChunkData;
        }
        continue;
      }

      case Stage::ChunkEnd: {
        QByteArray line;
        if (!takeLine(line)) {
          if (buffer_.size() > 2) fail(Failure::Transport, kNotHTTP);
          return;
        }
        if (!line.isEmpty()) {
          fail(Failure::Transport, kNotHTTP);
          return;
        }
        stage_ = Stage::ChunkSize;
        continue;
      }

      case Stage::Trailers: {
        QByteArray line;
        if (!takeLine(line)) {
          if (buffer_.size() > kMaximumLineBytes) fail(Failure::Transport, kNotHTTP);
          return;
        }
        if (line.isEmpty()) {
          succeed();
          return;
        }
        continue;
      }
    }
  }
}

bool HTTPOperationExchange::parseHead(const QByteArray& head) {
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  // "HTTP/1.x 200 Reason"
  const QByteArray& statusLine = lines.value(0);
  const bool wellFormed = statusLine.size() >= 12 && statusLine.startsWith("HTTP/1.") &&
                          statusLine[7] >= '0' && statusLine[7] <= '9' && statusLine[8] == ' ' &&
                          std::all_of(statusLine.begin() + 9, statusLine.begin() + 12,
                                      [](char c) { return c >= '0' && c <= '9'; }) &&
                          (statusLine.size() == 12 || statusLine[12] == ' ');
  if (!wellFormed) {
    fail(Failure::Transport, kNotHTTP);
    return false;
  }
  const int status = statusLine.mid(9, 3).toInt();

  Headers headers;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
      // An old-style continuation of the previous header's value.
      headers.last().second += ' ' + line.trimmed();
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    // A line that is no header tells nothing; browsers pass over it too.
    if (colon <= 0) continue;
    headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }

  if (status < 100) {
    fail(Failure::Transport, kNotHTTP);
    return false;
  }
  if (status < 200) {
    if (status == 101) {
      fail(Failure::Transport, kNotHTTP);
      return false;
    }
    // An interim answer ("100 Continue"); the real one follows.
    return true;
  }
  statusCode_ = status;
  replyHeaders_ = headers;

  if (method_ == "HEAD" || status == 204 || status == 304) {
    remaining_ = 0;
    stage_ = Stage::Body;
    return true;
  }
  const QByteArray transferEncoding = header("Transfer-Encoding").toLower();
  if (!transferEncoding.isEmpty()) {
    // Only a chunked body has a length we can know; any other coding runs to the close.
    stage_ = transferEncoding.split(',').last().trimmed() == "chunked" ? Stage::ChunkSize : Stage::BodyToClose;
    return true;
  }
  std::optional<qint64> length;
  for (const auto& [name, value] : replyHeaders_) {
    if (name.compare("Content-Length", Qt::CaseInsensitive) != 0) continue;
    for (const QByteArray& item : value.split(',')) {
      qint64 parsed = 0;
      // Two different lengths leave no way to tell where the body ends.
      if (!parseDecimal(item.trimmed(), parsed) || (length && *length != parsed)) {
        fail(Failure::Transport, kNotHTTP);
        return false;
      }
      length = parsed;
    }
  }
  if (length) {
    if (*length > maximumBodySize_) {
      fail(Failure::TooLarge, QStringLiteral("The server's answer was too long."));
      return false;
    }
    remaining_ = *length;
    stage_ = Stage::Body;
  } else {
    stage_ = Stage::BodyToClose;
  }
  return true;
}

void HTTPOperationExchange::succeed() {
  stage_ = Stage::Done;
  finish();
}

void HTTPOperationExchange::fail(Failure failure, const QString& text) {
  if (finished_) return;
  failure_ = failure;
  failureText_ = text;
  stage_ = Stage::Done;
  finish();
}

void HTTPOperationExchange::finish() {
  if (finished_) return;
  abort();
  emit finished();
}
