#pragma once
// One HTTP/1.1 exchange for HTTPOperation: a connection of its own (TCP, or TLS for https with the
// system's certificate checks), the request written once, the reply read to its end, the
// connection closed. Nothing is ever sent a second time: a server that drops the connection or
// answers with something that is not HTTP ends the exchange with a failure, where Qt's network
// access would quietly repeat the request (an upload cycle would then reach the service up to four
// times).
//
// The request target goes out byte for byte as given, so that escapes QUrl would undo (a path
// segment "%2E") reach the server.
//
// The reply is complete when its body has arrived as its head announces it: a Content-Length, a
// chunked body, or, without either, everything up to the server's close. Interim 1xx answers are
// skipped. Main thread (or the thread the exchange lives in) only.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpSocket;

class HTTPOperationExchange : public QObject {
  Q_OBJECT

 public:
  enum class Failure {
    None,
    Transport,     // no connection, a dropped connection, a reply that is not HTTP or is cut short
    TooLarge,      // the body grew beyond the limit
  };

  using Headers = QList<QPair<QByteArray, QByteArray>>;

  // `url` gives the scheme, host and port; `target` is the path and query as they are sent.
  HTTPOperationExchange(const QUrl& url, const QByteArray& target, const QByteArray& method, const Headers& headers,
                        const QByteArray& body, qint64 maximumBodySize, QObject* parent = nullptr);
  ~HTTPOperationExchange() override;

  // Connects and sends; finished() follows once, on a later turn of the event loop at the earliest.
  void start();
  // Drops the connection; finished() is not sent afterwards.
  void abort();

  Failure failure() const { return failure_; }
  // A plain description of the failure (no address in it).
  QString failureText() const { return failureText_; }
  int statusCode() const { return statusCode_; }
  const QByteArray& body() const { return body_; }
  // The value of the reply header `name` (compared without case), or empty.
  QByteArray header(const QByteArray& name) const;

  // "/path?query" of `url` as QUrl writes it encoded; "/" for an empty path.
  static QByteArray requestTarget(const QUrl& url);

 signals:
  void finished();

 private:
  enum class Stage { Connecting, Head, Body, BodyToClose, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

  void sendRequest();
  void readAvailable();
  void connectionClosed();
  void socketFailed();
  // Parses what has arrived as far as it goes.
  void process();
  bool parseHead(const QByteArray& head);
  // The next line of buffer_ without its line ending, or false when none is complete yet.
  bool takeLine(QByteArray& line);
  bool appendBody(const QByteArray& bytes);
  void succeed();
  void fail(Failure failure, const QString& text);
  void finish();

  QUrl url_;
  QByteArray target_;
  QByteArray method_;
  Headers headers_;
  QByteArray requestBody_;
  qint64 maximumBodySize_;

  QPointer<QTcpSocket> socket_;
  Stage stage_ = Stage::Connecting;
  QByteArray buffer_;
  bool requestSent_ = false;
  bool finished_ = false;

  int statusCode_ = 0;
  Headers replyHeaders_;
  qint64 remaining_ = 0;
  QByteArray body_;
  Failure failure_ = Failure::None;
  QString failureText_;
};
