#pragma once
// One client connection of the embedded HTTP server. It reads requests one after another from
// its socket, asks httpResponseForMethod() (its subclass; the application's is GCXHTTPConnection)
// for the response to each and sends the response's bytes as the socket drains. HTTP/1.1
// connections stay open for the next request unless the client sends "Connection: close" (or
// another client of the same peer, or any client while the server is out of descriptors, waits
// for a slot); HTTP/1.0 ones close unless it asks to keep alive.
//
// The pages are read-only: GET, HEAD and POST (its body is not read) are answered with a page;
// the other methods HTTP defines get 405 with the methods allowed, and a method HTTP does not
// define gets 501. A client that asks for "Expect: 100-continue" before it sends a body is told
// to go on. A request head that parsers could read in two ways is refused (400): a folded field
// line, a control character other than the tab in a field value, two Host fields, none in an
// HTTP/1.1 request, or one whose value is not a host and port ("a b", "user@host", "a, b"), and
// so is a target in absolute form whose authority is not ("http://user@host/"). A
// request of a later HTTP/1 minor version (HTTP/1.2) is read and answered as HTTP/1.1; another
// major version gets 505.
//
// Every answer but the interim 100 is dated (Date, from Clock). A range is served only
// unconditionally: the pages have no validator, so a range asked for under If-Range gets the
// whole page.
//
// A client can hold only a little of our memory: the request line and header fields are limited
// to kMaxHeaderBytes (431 beyond), a request body is read and thrown away rather than kept, and
// one larger than kMaxRequestBodyBytes is refused (413); the socket's read buffer is bounded, so
// a client that sends faster than we answer is held back by TCP itself; a response is pulled in
// pieces and never more than kWriteHighWaterBytes wait in the write buffer. A connection that
// makes no progress for the server's idle time-out (EmbeddedHTTPServer::kDefaultIdleTimeout unless set) is dropped. A
// request must arrive whole (its head and any body) within the server's request deadline, counted from its first byte,
// or it is answered 408 and the connection closes: a client dripping a byte at a time cannot hold it for ever.
//
// Everything runs on the thread of the server that accepted the socket (the main thread).

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include "EmbeddedHTTPResponse.h"

class EmbeddedHTTPServer;

class EmbeddedHTTPConnection : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
  static constexpr qint64 kMaxRequestBodyBytes = 64 * 1024;
  // The most the connection asks of a response at a time: while the system takes bytes at once,
  // a page up to this size goes out in one piece with its header. A kept page is handed over
  // without a copy, so this costs no memory; what the system does not take is still bounded by
  // kWriteHighWaterBytes. Every page a site with many properties serves fits in one piece: a
  // page sent in two waits a turn of the event loop for the socket to drain in between.
  static constexpr quint64 kReadChunkSize = 256 * 1024;
  static constexpr qint64 kWriteHighWaterBytes = 64 * 1024;
  // After the last response of a closing connection: how long to wait for the client to close
  // its side before the socket is dropped.
  static constexpr int kLingerTimeoutMs = 2'000;

  EmbeddedHTTPConnection(std::unique_ptr<QTcpSocket> socket, EmbeddedHTTPServer& server);
  ~EmbeddedHTTPConnection() override;
  EmbeddedHTTPConnection(const EmbeddedHTTPConnection&) = delete;
  EmbeddedHTTPConnection& operator=(const EmbeddedHTTPConnection&) = delete;

  EmbeddedHTTPServer& server() const { return server_; }
  QTcpSocket& socket() const { return *socket_; }

  // Starts reading requests (the server calls it once the connection is in its list).
  void start();
  // Ends the connection at once; unsent bytes are dropped.
  void abort();

  // Whether the connection waits for its client's next request (no byte of one has come), or
  // only for the client to close after the last response; and since when.
  bool isIdle() const;
  std::chrono::steady_clock::time_point idleSince() const { return idleSince_; }
  // Whether the last response is out and only the client's close is awaited.
  bool awaitsOnlyClientClose() const { return state_ == State::Closing && halfClosed_; }
  // Closes an idle connection in good order (the server needs its slot).
  void closeIdle();
  // Since when the request being read has been arriving; none between requests and while a
  // response goes out.
  std::optional<std::chrono::steady_clock::time_point> requestArrivingSince() const;

  // The Date field of an answer sent now ("Date: Sun, 06 Nov 1994 08:49:37 GMT" and CRLF).
  static QByteArray dateField();

  // The methods answered with a page, as the Allow field of a 405 lists them.
  static constexpr const char* kAllowedMethods = "GET, HEAD, POST";

 signals:
  // The connection has ended; its server drops it. Sent once.
  void died(EmbeddedHTTPConnection* connection);

 protected:
  // The response to one request of an allowed method; never null.
  virtual std::unique_ptr<EmbeddedHTTPResponse> httpResponseForMethod(const QString& method, const QString& uri) = 0;

 private:
  enum class State { ReadingHeader, DiscardingBody, Writing, Closing, Dead };

  struct ByteRange {
    quint64 first = 0;
    std::optional<quint64> last;    // none: to the end
    std::optional<quint64> suffix;  // "bytes=-N": the last N bytes
  };

  void pump();
  void handOverWrittenBytes();
  bool readHeader();
  bool discardBody();
  bool writeBody();
  bool sendFromFile();
  bool parseHeader(const QList<QByteArray>& lines);
  void beginResponse();
  quint64 send(QByteArrayView first, QByteArrayView second = {},
               qint64 bufferLimit = std::numeric_limits<qint64>::max());
  void finishResponse();
  // `fields`: further header lines, each ending in CRLF.
  void sendError(int status, const QByteArray& fields = {});
  void enterClosing();
  void halfCloseWhenFlushed();
  void onDisconnected();
  // The first step of every end: false when the connection has already ended.
  bool beginEnding();
  void restartIdleTimer();
  // The first byte of a request has come: its deadline runs.
  void noteRequestBegun();
  void becomeIdle();
  void requestTimedOut();
  void armRequestTimer(std::chrono::steady_clock::time_point now);
  void idleTimedOut();
  static std::optional<ByteRange> parseRange(const QByteArray& value);
  static const char* reasonPhrase(int status);

  EmbeddedHTTPServer& server_;
  std::unique_ptr<QTcpSocket> socket_;
  QTimer idleTimer_;
  QTimer requestTimer_;
  bool requestBegun_ = false;
  // The request's deadline, and when the request timer fires (it may fire early, for an earlier
  // request, and is then moved on).
  std::chrono::steady_clock::time_point requestBegunAt_;
  std::chrono::steady_clock::time_point requestDeadline_;
  std::chrono::steady_clock::time_point requestTimerDue_;
  // The last read or write; the idle timer ends the connection the idle time-out after it.
  std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point idleSince_ = std::chrono::steady_clock::now();
  State state_ = State::ReadingHeader;
  bool pumping_ = false;
  bool halfClosed_ = false;

  // Bytes read but not yet taken by a request (at most one header's worth).
  QByteArray buffer_;
  // How much of buffer_ has been searched for the end of the header.
  qsizetype headerScanned_ = 0;

  // The request being answered.
  QString method_;
  QString uri_;
  bool closeAfterResponse_ = false;
  bool http10_ = false;
  bool expectsContinue_ = false;
  qint64 bodyRemaining_ = 0;
  std::optional<ByteRange> range_;

  std::unique_ptr<EmbeddedHTTPResponse> response_;
  quint64 responseRemaining_ = 0;
  // The response's header until it goes out with the first piece of the page.
  QByteArray pendingHeader_;
};
