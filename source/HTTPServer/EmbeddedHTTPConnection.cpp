#include "EmbeddedHTTPConnection.h"

#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "EmbeddedHTTPServer.h"

namespace {

// Bytes Qt may hold for us before it stops reading from the system (which then holds the
// client back): room for one whole header and the start of the next request.
constexpr qint64 kSocketReadBufferBytes = 4 * EmbeddedHTTPConnection::kMaxHeaderBytes;

bool isTokenCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

bool isToken(const QByteArray& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// The methods HTTP defines that these read-only pages do not allow (405); any other token is a
// method the server does not know (501).
bool isDefinedMethod(const QByteArray& method) {
  for (const char* defined : {"PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
    if (method == defined) return true;
  return false;
}

bool isAllowedMethod(const QByteArray& method) {
  return method == "GET" || method == "HEAD" || method == "POST";
}

bool isDigits(const QByteArray& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A Host field value as URIs write the authority without user information: a registered name or
// IPv4 address (letters, digits, "-._~", "!$&'()*+,;=" and %-escapes), or an IPv6 or future
// address in brackets, then an optional ":" and port. Empty is valid: the client names no
// authority. A blank, an "@" or a second colon makes the host a matter of which parser reads it.
bool isValidHostValue(const QByteArrayView value) {
  qsizetype at = 0;
  if (value.startsWith('[')) {
    const qsizetype close = value.indexOf(']');
    if (close < 2) return false;
    const QByteArrayView literal = value.sliced(1, close - 1);
    const bool future = literal.front() == 'v' || literal.front() == 'V';
    for (const char c : literal) {
      const bool fits =
          isHexDigit(c) || c == ':' || c == '.' ||
          (future && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~!$&'()*+,;=", c) != nullptr));
      if (!fits || c == '\0') return false;
    }
    if (future && (literal.size() < 4 || literal.indexOf('.') < 2)) return false;
    if (!future && literal.indexOf(':') < 0) return false;
    at = close + 1;
  } else {
    for (; at < value.size() && value[at] != ':'; ++at) {
      const char c = value[at];
      if (c == '%') {
        if (at + 2 >= value.size() || !isHexDigit(value[at + 1]) || !isHexDigit(value[at + 2])) return false;
        at += 2;
        continue;
      }
      if (!std::isalnum(static_cast<unsigned char>(c)) && (c == '\0' || std::strchr("-._~!$&'()*+,;=", c) == nullptr))
        return false;
    }
  }
  if (at == value.size()) return true;
  if (value[at] != ':') return false;
  return std::all_of(value.begin() + at + 1, value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The end of the header block (the position after its empty line) searching from `from`, or -1.
qsizetype headerEnd(const QByteArray& buffer, qsizetype from) {
  for (qsizetype i = buffer.indexOf('\n', from); i >= 0; i = buffer.indexOf('\n', i + 1)) {
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return -1;
}

// The path and query that a request target names. HTTP/1.1 servers take the absolute form too
// ("http://host/path?query", as clients write it to a proxy); its host is ours whatever it says,
// but it must be a host as a Host field names one: user information ("http://user@evil/") is
// what deceives a reader about where a link leads, and HTTP forbids it in an "http" address.
// Any other target is routed as it stands. None for an "http" address without a host or with one
// that is not a host and port.
std::optional<QByteArray> originFormOf(const QByteArray& target) {
  const qsizetype schemeEnd = target.indexOf("://");
  if (schemeEnd <= 0) return target;
  const QByteArray scheme = target.left(schemeEnd).toLower();
  if (scheme != "http" && scheme != "https") return target;
  const qsizetype authorityStart = schemeEnd + 3;
  qsizetype authorityEnd = authorityStart;
  while (authorityEnd < target.size() && target[authorityEnd] != '/' && target[authorityEnd] != '?' &&
         target[authorityEnd] != '#')
    ++authorityEnd;
  if (authorityEnd == authorityStart ||
      !isValidHostValue(QByteArrayView(target).sliced(authorityStart, authorityEnd - authorityStart)))
    return std::nullopt;
  const QByteArray rest = target.mid(authorityEnd);
  if (rest.isEmpty() || rest.startsWith('#')) return QByteArray("/");
  if (rest.startsWith('?')) return '/' + rest;
  return rest;
}

}  // namespace

EmbeddedHTTPConnection::EmbeddedHTTPConnection(std::unique_ptr<QTcpSocket> socket, EmbeddedHTTPServer& server)
    : server_(server), socket_(std::move(socket)) {
  socket_->setParent(nullptr);
  socket_->setReadBufferSize(kSocketReadBufferBytes);
  // Every answer is written whole, so nothing is gained by holding back a short last piece of
  // it until the client acknowledges the piece before (which a client delays by up to 40 ms).
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  idleTimer_.setSingleShot(true);
  connect(&idleTimer_, &QTimer::timeout, this, &EmbeddedHTTPConnection::idleTimedOut);
  requestTimer_.setSingleShot(true);
  connect(&requestTimer_, &QTimer::timeout, this, &EmbeddedHTTPConnection::requestTimedOut);
  connect(socket_.get(), &QTcpSocket::readyRead, this, &EmbeddedHTTPConnection::pump);
  connect(socket_.get(), &QTcpSocket::bytesWritten, this, [this] {
    restartIdleTimer();
    if (state_ == State::Closing)
      halfCloseWhenFlushed();
    else
      pump();
  });
  connect(socket_.get(), &QTcpSocket::disconnected, this, &EmbeddedHTTPConnection::onDisconnected);
  connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this] {
    if (socket_->state() == QAbstractSocket::UnconnectedState) onDisconnected();
  });
}

EmbeddedHTTPConnection::~EmbeddedHTTPConnection() {
  if (socket_) socket_->disconnect(this);
}

void EmbeddedHTTPConnection::start() {
  becomeIdle();
  restartIdleTimer();
  pump();
}

bool EmbeddedHTTPConnection::beginEnding() {
  if (state_ == State::Dead) return false;
  state_ = State::Dead;
  idleTimer_.stop();
  requestTimer_.stop();
  response_.reset();
  return true;
}

void EmbeddedHTTPConnection::abort() {
  if (!beginEnding()) return;
  socket_->abort();
  emit died(this);
}

void EmbeddedHTTPConnection::closeIdle() {
  if (!beginEnding()) return;
  // Nothing is waiting to be read or written, so the client sees an orderly end, not a reset.
  socket_->close();
  emit died(this);
}

bool EmbeddedHTTPConnection::isIdle() const {
  // A closing connection is idle once its last response is out, not while it is being sent.
  if (state_ == State::Closing) return halfClosed_;
  if (state_ != State::ReadingHeader || requestBegun_ || socket_->bytesAvailable() > 0) return false;
  // Bytes the system holds for us and the event loop has not yet handed over are a request too.
  int unread = 0;
  return ::ioctl(int(socket_->socketDescriptor()), FIONREAD, &unread) != 0 || unread == 0;
}

std::optional<std::chrono::steady_clock::time_point> EmbeddedHTTPConnection::requestArrivingSince() const {
  if (!requestBegun_ || (state_ != State::ReadingHeader && state_ != State::DiscardingBody)) return std::nullopt;
  return requestBegunAt_;
}

void EmbeddedHTTPConnection::becomeIdle() {
  // The request timer may stay armed: it finds no request running when it fires.
  requestBegun_ = false;
  idleSince_ = std::chrono::steady_clock::now();
  // Pipelined bytes of the next request are its beginning.
  if (!buffer_.isEmpty()) noteRequestBegun();
}

// The timers are armed once and moved on only when they fire: restarting a timer at every
// request and every write would cost more than answering a small page.
void EmbeddedHTTPConnection::noteRequestBegun() {
  if (requestBegun_) return;
  requestBegun_ = true;
  const auto now = std::chrono::steady_clock::now();
  requestBegunAt_ = now;
  requestDeadline_ = now + server_.requestTimeout();
  if (!requestTimer_.isActive() || requestTimerDue_ > requestDeadline_) armRequestTimer(now);
}

void EmbeddedHTTPConnection::armRequestTimer(std::chrono::steady_clock::time_point now) {
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(requestDeadline_ - now);
  requestTimer_.start(std::max(remaining, std::chrono::milliseconds(0)));
  requestTimerDue_ = now + remaining;
}

void EmbeddedHTTPConnection::requestTimedOut() {
  if (!requestBegun_ || (state_ != State::ReadingHeader && state_ != State::DiscardingBody)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < requestDeadline_) {
    armRequestTimer(now);
    return;
  }
  sendError(408);
}

void EmbeddedHTTPConnection::idleTimedOut() {
  if (state_ == State::Dead) return;
  // After the last response: the linger time is up.
  if (halfClosed_) {
    abort();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto idleDeadline = lastProgress_ + server_.idleTimeout();
  if (now < idleDeadline) {
    idleTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(idleDeadline - now));
    return;
  }
  abort();
}

void EmbeddedHTTPConnection::onDisconnected() {
  if (!beginEnding()) return;
  emit died(this);
}

void EmbeddedHTTPConnection::restartIdleTimer() {
  if (state_ == State::Dead || halfClosed_) return;
  lastProgress_ = std::chrono::steady_clock::now();
  if (!idleTimer_.isActive()) idleTimer_.start(server_.idleTimeout());
}

// One loop drives every step, so pipelined requests are answered in turn without recursion and a
// signal arriving while a step runs cannot start a second one.
//
// What the steps wrote goes to the system before the loop ends: Qt writes the socket's buffer on
// a later turn of the event loop, and a client's FIN read on that turn first would close the
// socket with our answers still in it, so a client that half-closes after its last request (as
// command-line tools and some libraries do) would lose them. While the system takes the bytes,
// the steps go on (a long page); once it takes no more, the socket's next bytesWritten resumes.
void EmbeddedHTTPConnection::pump() {
  if (pumping_) return;
  pumping_ = true;
  for (;;) {
    bool progressed = true;
    while (progressed) {
      switch (state_) {
        case State::ReadingHeader:
          progressed = readHeader();
          break;
        case State::DiscardingBody:
          progressed = discardBody();
          break;
        case State::Writing:
          progressed = writeBody();
          break;
        case State::Closing:
          // Whatever the client still sends is read and dropped: closing a socket with unread
          // bytes would reset the connection and could destroy our last response on the way.
          socket_->skip(socket_->bytesAvailable());
          progressed = false;
          break;
        case State::Dead:
          progressed = false;
          break;
      }
    }
    if (state_ == State::Dead) break;
    const qint64 pending = socket_->bytesToWrite();
    if (pending == 0) break;
    socket_->flush();
    if (state_ == State::Dead || socket_->bytesToWrite() >= pending) break;
  }
  pumping_ = false;
  if (state_ == State::Closing) halfCloseWhenFlushed();
}

// The same hand-over for an answer written outside the loop (the request deadline's).
void EmbeddedHTTPConnection::handOverWrittenBytes() {
  if (state_ != State::Dead && socket_->bytesToWrite() > 0) socket_->flush();
}

bool EmbeddedHTTPConnection::readHeader() {
  for (;;) {
    // Empty lines before a request line are allowed (some clients send one after a body).
    if (headerScanned_ == 0) {
      qsizetype skip = 0;
      while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) ++skip;
      buffer_.remove(0, skip);
    }
    // Only what arrived since the last look is searched, so a client sending a byte at a time
    // costs no more than one sending the header at once.
    const qsizetype end = headerEnd(buffer_, std::max<qsizetype>(0, headerScanned_ - 2));
    if (end > 0) {
      headerScanned_ = 0;
      if (end > kMaxHeaderBytes) {
        sendError(431);
        return true;
      }
      QList<QByteArray> lines = buffer_.left(end).split('\n');
      for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
      while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
      buffer_.remove(0, end);
      if (!parseHeader(lines)) return true;
      if (bodyRemaining_ > 0) {
        state_ = State::DiscardingBody;
        // A client that waits for our word before it sends its body; once some of the body is
        // here it did not wait.
        if (expectsContinue_ && !http10_ && buffer_.isEmpty()) send("HTTP/1.1 100 Continue\r\n\r\n");
      } else {
        beginResponse();
      }
      return true;
    }
    if (buffer_.size() >= kMaxHeaderBytes) {
      sendError(431);
      return true;
    }
    headerScanned_ = buffer_.size();
    // What the socket holds, so that a short request costs no buffer of the largest header.
    const qint64 room = std::min<qint64>(socket_->bytesAvailable(), kMaxHeaderBytes - buffer_.size());
    if (room <= 0) return false;
    const QByteArray more = socket_->read(room);
    if (more.isEmpty()) return false;
    restartIdleTimer();
    noteRequestBegun();
    buffer_ += more;
  }
}

bool EmbeddedHTTPConnection::parseHeader(const QList<QByteArray>& lines) {
  if (lines.isEmpty()) {
    sendError(400);
    return false;
  }
  const QList<QByteArray> parts = lines.first().split(' ');
  if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
    sendError(400);
    return false;
  }
  for (const char c : parts[1]) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      sendError(400);
      return false;
    }
  }
  const QByteArray& version = parts[2];
  if (version == "HTTP/1.1") {
    http10_ = false;
  } else if (version == "HTTP/1.0") {
    http10_ = true;
  } else if (version.size() == 8 && version.startsWith("HTTP/") &&
             std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
             std::isdigit(static_cast<unsigned char>(version[7]))) {
    // A later minor version of HTTP/1 is one this server can answer: it reads the request as
    // HTTP/1.1, the highest it speaks, and answers as such. Another major version is not ours.
    if (version[5] != '1') {
      sendError(505);
      return false;
    }
    http10_ = false;
  } else {
    sendError(400);
    return false;
  }

  bool close = false;
  bool keepAlive = false;
  bool expectsContinue = false;
  std::optional<qint64> contentLength;
  std::optional<QByteArray> rangeValue;
  bool conditionalRange = false;
  int hostFields = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype colon = line.indexOf(':');
    // A folded continuation line or a field name with blanks would let two parsers read one
    // request differently; both are refused.
    if (line.startsWith(' ') || line.startsWith('\t') || colon <= 0 || !isToken(line.left(colon))) {
      sendError(400);
      return false;
    }
    const QByteArray name = line.left(colon).toLower();
    // A NUL, a bare CR or another control character in a value is read differently by every
    // parser on the way (some end the line there); only the tab belongs among its blanks.
    if (std::any_of(line.begin() + colon + 1, line.end(), isControlCharacter)) {
      sendError(400);
      return false;
    }
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "connection") {
      for (const QByteArray& option : value.split(',')) {
        const QByteArray token = option.trimmed().toLower();
        if (token == "close") close = true;
        if (token == "keep-alive") keepAlive = true;
      }
    } else if (name == "content-length") {
      if (!isDigits(value) || value.size() > 18) {
        sendError(400);
        return false;
      }
      const qint64 length = value.toLongLong();
      if (contentLength && *contentLength != length) {
        sendError(400);
        return false;
      }
      contentLength = length;
    } else if (name == "transfer-encoding") {
      sendError(501);
      return false;
    } else if (name == "host") {
      ++hostFields;
      if (!isValidHostValue(value)) {
        sendError(400);
        return false;
      }
    } else if (name == "range") {
      rangeValue = value;
    } else if (name == "if-range") {
      conditionalRange = true;
    } else if (name == "expect") {
      expectsContinue = value.toLower() == "100-continue";
    }
  }
  // Which host a request is for must be beyond doubt: an HTTP/1.1 request names it once, and no
  // request names it twice.
  if (hostFields > 1 || (!http10_ && hostFields == 0)) {
    sendError(400);
    return false;
  }
  if (!isAllowedMethod(parts[0])) {
    if (isDefinedMethod(parts[0]))
      sendError(405, QByteArray("Allow: ") + kAllowedMethods + "\r\n");
    else
      sendError(501);
    return false;
  }
  if (contentLength.value_or(0) > kMaxRequestBodyBytes) {
    sendError(413);
    return false;
  }

  const std::optional<QByteArray> path = originFormOf(parts[1]);
  if (!path) {
    sendError(400);
    return false;
  }

  method_ = QString::fromLatin1(parts[0]);
  uri_ = QString::fromUtf8(*path);
  closeAfterResponse_ = close || (http10_ && !keepAlive);
  expectsContinue_ = expectsContinue;
  bodyRemaining_ = contentLength.value_or(0);
  // A client resuming a download names the version it holds the start of (If-Range). The pages
  // carry no validator (no ETag, no Last-Modified: a live page changes with every reading), so
  // none can match, and a part of today's page would be spliced to a part of another: such a
  // client gets the whole page.
  range_ = rangeValue && !conditionalRange ? parseRange(*rangeValue) : std::nullopt;
  return true;
}

// A single range "bytes=first-last", "bytes=first-" or "bytes=-suffix"; anything else (several
// ranges, other units, malformed) is ignored and the whole page is sent, as HTTP allows.
std::optional<EmbeddedHTTPConnection::ByteRange> EmbeddedHTTPConnection::parseRange(const QByteArray& value) {
  if (!value.startsWith("bytes=")) return std::nullopt;
  const QByteArray ranges = value.mid(6).trimmed();
  if (ranges.contains(',')) return std::nullopt;
  const qsizetype dash = ranges.indexOf('-');
  if (dash < 0) return std::nullopt;
  const QByteArray first = ranges.left(dash).trimmed();
  const QByteArray last = ranges.mid(dash + 1).trimmed();
  if ((!first.isEmpty() && (!isDigits(first) || first.size() > 18)) ||
      (!last.isEmpty() && (!isDigits(last) || last.size() > 18)))
    return std::nullopt;
  ByteRange range;
  if (first.isEmpty()) {
    if (last.isEmpty()) return std::nullopt;
    range.suffix = last.toULongLong();
    return range;
  }
  range.first = first.toULongLong();
  if (!last.isEmpty()) {
    range.last = last.toULongLong();
    if (*range.last < range.first) return std::nullopt;
  }
  return range;
}

bool EmbeddedHTTPConnection::discardBody() {
  const qint64 buffered = std::min<qint64>(bodyRemaining_, buffer_.size());
  buffer_.remove(0, buffered);
  bodyRemaining_ -= buffered;
  while (bodyRemaining_ > 0) {
    const qint64 skipped = socket_->skip(bodyRemaining_);
    if (skipped <= 0) return false;
    restartIdleTimer();
    bodyRemaining_ -= skipped;
  }
  beginResponse();
  return true;
}

void EmbeddedHTTPConnection::beginResponse() {
  // A client waits for a slot: this one passes to it after the response.
  if (!closeAfterResponse_ && server_.hasClientsWaitingForTheSlotOf(*this)) closeAfterResponse_ = true;
  response_ = httpResponseForMethod(method_, uri_);
  if (!response_) {
    sendError(500);
    return;
  }
  const quint64 length = response_->contentLength();
  int status = response_->status();
  quint64 count = length;
  QByteArray rangeField;
  if (range_ && status == 200) {
    quint64 first = range_->first;
    quint64 last = length == 0 ? 0 : length - 1;
    bool satisfiable = length > 0;
    if (range_->suffix) {
      const quint64 n = std::min(*range_->suffix, length);
      satisfiable = satisfiable && n > 0;
      first = length - n;
    } else {
      satisfiable = satisfiable && first < length;
      if (range_->last) last = std::min(*range_->last, last);
    }
    if (satisfiable) {
      status = 206;
      count = last - first + 1;
      response_->setOffset(first);
      rangeField = "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                   QByteArray::number(length) + "\r\n";
    } else {
      status = 416;
      count = 0;
      rangeField = "Content-Range: bytes */" + QByteArray::number(length) + "\r\n";
    }
  }

  QByteArray header;
  header.reserve(192);
  header += "HTTP/1.1 ";
  header += QByteArray::number(status);
  header += ' ';
  header += reasonPhrase(status);
  header += "\r\n";
  header += dateField();
  header += "Content-Length: ";
  header += QByteArray::number(count);
  header += "\r\n";
  const QByteArray type = response_->contentType();
  if (!type.isEmpty() && status != 416) {
    header += "Content-Type: ";
    header += type;
    header += "\r\n";
  }
  if (status == 200 || status == 206) header += "Accept-Ranges: bytes\r\n";
  header += rangeField;
  if (closeAfterResponse_)
    header += "Connection: close\r\n";
  else if (http10_)
    header += "Connection: keep-alive\r\n";
  header += "\r\n";
  // The header goes out with the first piece of the page.
  pendingHeader_ = header;

  responseRemaining_ = (method_ == QLatin1String("HEAD") || status == 416) ? 0 : count;
  state_ = State::Writing;
}

bool EmbeddedHTTPConnection::writeBody() {
  while (responseRemaining_ > 0) {
    const qint64 waiting = socket_->bytesToWrite();
    if (waiting >= kWriteHighWaterBytes) return false;
    if (waiting == 0 && sendFromFile()) continue;
    // While the system takes bytes at once, the rest of the page goes to it in one piece with
    // the header; else no more than may wait in the buffer.
    const quint64 asked =
        std::min(responseRemaining_, waiting == 0 ? kReadChunkSize : quint64(kWriteHighWaterBytes - waiting));
    const QByteArray chunk = response_->readDataOfLength(asked);
    if (chunk.isEmpty()) {
      // The response gave less than it announced; the client could not find the end of it.
      abort();
      return true;
    }
    const quint64 n = std::min<quint64>(quint64(chunk.size()), responseRemaining_);
    const quint64 taken = send(pendingHeader_, QByteArrayView(chunk.constData(), qsizetype(n)), kWriteHighWaterBytes);
    pendingHeader_.clear();
    // What neither the system nor the buffer took is read again when the socket drains.
    if (taken < n) response_->setOffset(response_->offset() - (n - taken));
    responseRemaining_ -= taken;
  }
  if (!pendingHeader_.isEmpty()) {
    send(pendingHeader_);
    pendingHeader_.clear();
  }
  finishResponse();
  return true;
}

// A page the response holds in a file goes to the system straight from it while nothing waits in
// the socket's buffer: the system takes its bytes without a copy (sendfile). The head goes first,
// marked as followed by more, so that it leaves in one segment with the start of the page. False
// when nothing of the page went this way; its bytes then go as any page's do, which also meets
// and reports an error of the socket.
bool EmbeddedHTTPConnection::sendFromFile() {
  const int file = response_->sealedFileDescriptor();
  if (file < 0 || socket_->state() != QAbstractSocket::ConnectedState) return false;
  const int descriptor = int(socket_->socketDescriptor());
  if (!pendingHeader_.isEmpty()) {
    const ssize_t n = ::send(descriptor, pendingHeader_.constData(), size_t(pendingHeader_.size()),
                             MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
    if (n <= 0) return false;
    pendingHeader_.remove(0, qsizetype(n));
    restartIdleTimer();
    if (!pendingHeader_.isEmpty()) return false;
  }
  off_t offset = off_t(response_->offset());
  const ssize_t n = ::sendfile(descriptor, file, &offset, size_t(responseRemaining_));
  if (n <= 0) return false;
  response_->setOffset(quint64(offset));
  responseRemaining_ -= std::min(quint64(n), responseRemaining_);
  restartIdleTimer();
  return true;
}

// While nothing waits in the socket's buffer, the bytes go to the system at once, with one call
// for the header and the page's piece together; what the system does not take then waits in
// the buffer, which the socket writes as the client reads. Qt would buffer everything and switch
// its write notifier on and off for every answer, which costs the event loop two wake-ups each.
// Of `second`, only as much is buffered as keeps the buffer within `bufferLimit`; answers how
// much of it was taken.
quint64 EmbeddedHTTPConnection::send(QByteArrayView first, QByteArrayView second, qint64 bufferLimit) {
  if (first.isEmpty() && second.isEmpty()) return 0;
  qint64 sent = 0;
  if (socket_->bytesToWrite() == 0 && socket_->state() == QAbstractSocket::ConnectedState) {
    iovec parts[2] = {{const_cast<char*>(first.data()), size_t(first.size())},
                      {const_cast<char*>(second.data()), size_t(second.size())}};
    msghdr message{};
    message.msg_iov = first.isEmpty() ? parts + 1 : parts;
    message.msg_iovlen = (first.isEmpty() || second.isEmpty()) ? 1 : 2;
    const ssize_t n = ::sendmsg(int(socket_->socketDescriptor()), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    // On an error the socket's own write below meets it again and reports it.
    if (n > 0) {
      sent = n;
      restartIdleTimer();
    }
  }
  if (sent < first.size()) {
    socket_->write(first.data() + sent, first.size() - sent);
    sent = 0;
  } else {
    sent -= first.size();
  }
  qint64 taken = sent;
  if (taken < second.size()) {
    const qint64 room = std::max<qint64>(0, bufferLimit - socket_->bytesToWrite());
    const qint64 buffered = std::min(second.size() - taken, room);
    if (buffered > 0) socket_->write(second.data() + taken, buffered);
    taken += buffered;
  }
  return quint64(taken);
}

void EmbeddedHTTPConnection::finishResponse() {
  response_.reset();
  if (closeAfterResponse_) {
    enterClosing();
    return;
  }
  state_ = State::ReadingHeader;
  becomeIdle();
  restartIdleTimer();
}

void EmbeddedHTTPConnection::sendError(int status, const QByteArray& fields) {
  requestTimer_.stop();
  const QByteArray body = QByteArray(reasonPhrase(status)) + '\n';
  QByteArray message = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  message += dateField();
  message += fields;
  message += "Content-Type: text/plain; charset=utf-8\r\n";
  message += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  message += "Connection: close\r\n\r\n";
  message += body;
  pendingHeader_.clear();
  send(message);
  closeAfterResponse_ = true;
  response_.reset();
  buffer_.clear();
  headerScanned_ = 0;
  enterClosing();
  if (!pumping_) handOverWrittenBytes();
}

void EmbeddedHTTPConnection::enterClosing() {
  state_ = State::Closing;
  requestTimer_.stop();
  idleSince_ = std::chrono::steady_clock::now();
  halfCloseWhenFlushed();
}

// Our side ends with a FIN once every byte is out; the client then closes, and we drop the
// socket on its disconnect, or after the linger time when it never does.
void EmbeddedHTTPConnection::halfCloseWhenFlushed() {
  if (halfClosed_ || state_ != State::Closing || socket_->bytesToWrite() > 0) return;
  halfClosed_ = true;
  ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
  idleTimer_.start(kLingerTimeoutMs);
  socket_->skip(socket_->bytesAvailable());
}

// HTTP asks a server with a clock to date its answers; the clock is the one every component
// reads (Clock), which tests can set. Made once per second of that clock.
QByteArray EmbeddedHTTPConnection::dateField() {
  thread_local qint64 madeFor = std::numeric_limits<qint64>::min();
  thread_local QByteArray field;
  const qint64 msecs = Clock::nowMSecs();
  const qint64 second = msecs >= 0 ? msecs / 1000 : -((999 - msecs) / 1000);
  if (second == madeFor) return field;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t time = time_t(second);
  tm utc{};
  if (!gmtime_r(&time, &utc)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  field = text;
  madeFor = second;
  return field;
}

const char* EmbeddedHTTPConnection::reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}
