#pragma once
// A TCP socket for the main thread whose reads and writes are requests queued in order, each with
// its own tag and time-out, and whose outcomes reach one delegate as callbacks. Station drivers
// run their conversations on it (every command is a tagged write, every expected answer a tagged
// read), the serial bridge listens with it on the loopback interface, and the CWOP upload talks
// to its APRS-IS server with it.
//
// Delivery rules, which callers rely on:
// - Every callback runs from the event loop of the socket's thread, never from inside a call the
//   owner made: a read that the buffered bytes already satisfy still completes on a later turn.
// - A callback may disconnect the socket, start new requests, delete the socket (directly or with
//   deleteLater()) or clear the delegate; the socket stops touching itself when that happens.
// - Reads fill in the order they were asked for; bytes beyond what a read takes stay buffered for
//   the next read. Writes go out one after another, each completing with its tag.
// - A time-out, a refused or failed connection, or the peer closing while a read or write is still
//   outstanding ends the connection with willDisconnectWithError() and then didDisconnect().
//   The peer closing with nothing outstanding, disconnect() and disconnectAfterWriting() end it
//   with didDisconnect() alone. didDisconnect() comes on a later turn of the event loop, so an
//   owner that disconnects and then releases the socket with deleteLater() still receives it;
//   deleting the socket directly or clearing its delegate first suppresses it.
// - Requests made while the socket is neither connecting nor connected are ignored.

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>

#include "Error.h"

class QTcpServer;
class QTcpSocket;
class AsyncSocket;

// The receiver of a socket's callbacks. Every callback has an empty default, so a delegate
// implements only what it needs. `sock` is the socket that calls.
class AsyncSocketDelegate {
 public:
  virtual ~AsyncSocketDelegate() = default;

  // The connection to `host` (the peer's address) and `port` is up. Sockets that a listener
  // accepted are connected from the start and do not call it.
  virtual void didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port);
  // A read completed with exactly the bytes it asked for (the delimiter included).
  virtual void didReadData(AsyncSocket& sock, const QByteArray& data, long tag);
  // All bytes of a write have been handed to the operating system.
  virtual void didWriteData(AsyncSocket& sock, long tag);
  // Part of a write has gone out; `partialLength` counts the bytes of that write sent so far.
  virtual void didWritePartialDataOfLength(AsyncSocket& sock, qsizetype partialLength, long tag);
  // A read ran out of time after `elapsed` seconds with `bytesDone` bytes gathered towards it.
  // Answer the seconds by which to extend it; 0 (the default) ends the connection with the
  // ReadTimeout error.
  virtual double shouldTimeoutReadWithTag(AsyncSocket& sock, long tag, double elapsed, qsizetype bytesDone);
  // The same for a write; `bytesDone` counts the bytes of that write sent so far.
  virtual double shouldTimeoutWriteWithTag(AsyncSocket& sock, long tag, double elapsed, qsizetype bytesDone);
  // The connection is about to end because of `error` (domain AsyncSocket::kErrorDomain).
  virtual void willDisconnectWithError(AsyncSocket& sock, const Error& error);
  // The connection has ended, whoever ended it.
  virtual void didDisconnect(AsyncSocket& sock);
  // A listening socket accepted a connection. The new socket is connected, has the listener's
  // delegate and buffers what arrives until it is read; keep it, or it is closed when the
  // pointer goes out of scope.
  virtual void didAcceptNewSocket(AsyncSocket& listener, std::unique_ptr<AsyncSocket> newSocket);
};

class AsyncSocket : public QObject {
  Q_OBJECT

 public:
  // Codes of the errors in kErrorDomain, which this socket returns or hands to its delegate.
  enum ErrorCode : int {
    ConnectTimeout = -1,    // the connection was not up within the connect time-out
    ReadTimeout = -2,       // a read was not filled within its time-out and its extensions
    WriteTimeout = -3,      // a write did not go out within its time-out and its extensions
    Refused = -4,           // the host refused the connection
    Closed = -5,            // the peer closed while a read or write was outstanding
    HostNotFound = -6,      // the host name could not be resolved
    NetworkFailure = -7,    // any other failure of the connection (the system's text in failureReason)
    AlreadyConnected = -8,  // connect or listen on a socket that is connecting, connected or listening
    BadParameter = -9,      // an empty host, port 0 or an unreadable interface address
    ListenFailed = -10,     // the listening address could not be bound
    InputOverflow = -11,    // more than kMaxBufferedBytes arrived that no read took
  };

  static const QString kErrorDomain;  // "AsyncSocketErrorDomain"
  // Bytes that may wait in the socket without a read to take them before the connection ends with
  // InputOverflow: far more than any station sends, small enough that a runaway peer cannot
  // exhaust the memory.
  static constexpr qsizetype kMaxBufferedBytes = 16 * 1024 * 1024;

  explicit AsyncSocket(AsyncSocketDelegate* delegate = nullptr, QObject* parent = nullptr);
  // Wraps a socket that is already connected (for instance one a QTcpServer accepted) and takes
  // ownership of it.
  AsyncSocket(QTcpSocket* connectedSocket, AsyncSocketDelegate* delegate, QObject* parent = nullptr);
  ~AsyncSocket() override;

  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  AsyncSocketDelegate* delegate() const { return delegate_; }
  void setDelegate(AsyncSocketDelegate* delegate) { delegate_ = delegate; }

  // True when `error` is this socket's error with `code`.
  static bool isError(const Error& error, ErrorCode code);

  // Starts connecting and returns at once; the outcome arrives as didConnectToHost() or as
  // willDisconnectWithError() and didDisconnect(). A negative time-out waits as long as the system
  // does. Fails at once (and calls nothing) on a socket in use or with an empty host or port 0.
  // With `localAddress` (numeric) the socket first binds that address on a port of the system's
  // choice that no other socket may share, so that localHost() and localPort() name the
  // connection's own end before it is made; a bind that fails is returned as NetworkFailure.
  OptionalError connectToHost(const QString& host, quint16 port, double timeoutSeconds,
                              const QString& localAddress = {});
  // Listens on `interfaceAddress` ("localhost" for the loopback interface, an empty text for all
  // interfaces, or a numeric address) and `port` (0 picks a free one, see localPort()); each
  // accepted connection arrives as didAcceptNewSocket().
  OptionalError acceptOnInterface(const QString& interfaceAddress, quint16 port);

  // Queues a read up to and including `delimiter`, of exactly `length` bytes, or of whatever
  // arrives next (at least one byte). A negative time-out means none; a read's time-out runs from
  // the moment it becomes the current read of a connected socket. When `buffer` is given, the
  // read's bytes replace its contents (they start at offset 0) before didReadData() is called; it
  // must stay valid until then or until the socket is closed. An empty delimiter or a length
  // below 1 is ignored.
  void readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag, QByteArray* buffer = nullptr);
  void readDataToLength(qsizetype length, double timeoutSeconds, long tag, QByteArray* buffer = nullptr);
  void readDataWithTimeout(double timeoutSeconds, long tag, QByteArray* buffer = nullptr);
  // Queues a write; a negative time-out means none. An empty write completes with its tag.
  void writeData(const QByteArray& data, double timeoutSeconds, long tag);

  // Everything the peer has sent that no read has taken yet, the bytes the system holds for the
  // connection but has not announced included, taken at once without waiting (at most about
  // kMaxBufferedBytes). For an owner about to close the connection that must not lose what was
  // sent before the close; outstanding reads stay queued.
  QByteArray takeArrivedData();
  // Ends the connection (or stops listening) at once; outstanding requests are dropped.
  void disconnect();
  // Drops the outstanding reads, refuses new requests and ends the connection once every queued
  // write has gone out.
  void disconnectAfterWriting();

  bool isConnected() const { return state_ == State::Connected; }
  bool isListening() const { return state_ == State::Listening; }
  // The peer's address (IPv4 in dotted form) and port while connected; empty and 0 otherwise.
  QString connectedHost() const;
  quint16 connectedPort() const;
  // The local end's address and port while connecting (once bound) or connected, or the
  // listening address and port.
  QString localHost() const;
  quint16 localPort() const;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  enum class State { Idle, Connecting, Connected, Listening };

  struct ReadRequest {
    enum class Kind { ToDelimiter, ToLength, Available };
    Kind kind;
    QByteArray delimiter;
    qsizetype length = 0;
    double timeoutSeconds = -1;
    long tag = 0;
    QByteArray* buffer = nullptr;
  };

  struct WriteRequest {
    QByteArray data;
    double timeoutSeconds = -1;
    long tag = 0;
    bool started = false;
    qsizetype done = 0;
  };

  static Error makeError(ErrorCode code, const QString& failureReason = {});

  void attach(QTcpSocket* socket);
  bool acceptsRequests() const;
  void enqueueRead(ReadRequest request);
  void scheduleProcessing();
  void process();
  bool acceptPendingConnections();
  bool completeReads();
  bool completeWaitingReads();
  bool advanceWrites();
  qsizetype bytesCompleting(const ReadRequest& request) const;
  qsizetype bytesTowards(const ReadRequest& request) const;
  void readTimedOut();
  void writeTimedOut();
  void failWith(const Error& error);
  void closeConnection(bool notifyDelegate);

  // Calls the delegate (when there is one) and answers whether the socket still exists and still
  // runs the same connection, so that the caller knows whether to go on.
  template <typename Callback>
  bool callDelegate(Callback&& callback);

  AsyncSocketDelegate* delegate_ = nullptr;
  QTcpSocket* socket_ = nullptr;
  QTcpServer* server_ = nullptr;
  State state_ = State::Idle;
  // Counts connections; work that belongs to a closed connection compares it and stops.
  quint64 generation_ = 0;

  std::deque<ReadRequest> reads_;
  std::deque<WriteRequest> writes_;
  QByteArray input_;
  // Count completed requests, so that a time-out judged after a callback knows its request is
  // still the current one.
  quint64 readsCompleted_ = 0;
  quint64 writesCompleted_ = 0;
  bool readStarted_ = false;
  bool closeAfterWrites_ = false;
  bool processingScheduled_ = false;
  // completeReads() is handing out reads of connection `completingGeneration_`.
  bool completingReads_ = false;
  quint64 completingGeneration_ = 0;

  // What the socket reported since the last processing turn.
  bool connectedPending_ = false;
  bool peerClosed_ = false;
  bool errorPending_ = false;
  int pendingSocketError_ = 0;
  QString pendingErrorText_;
  qint64 writtenPending_ = 0;

  QBasicTimer connectTimer_;
  QBasicTimer readTimer_;
  QBasicTimer writeTimer_;
  QElapsedTimer readClock_;
  QElapsedTimer writeClock_;
};
