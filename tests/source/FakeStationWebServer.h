#pragma once
// A station's web server on 127.0.0.1 for the tests of the HTTP-polled stations: it serves the
// documents the test puts under their paths (any other path is 404 Not Found, as a station's web
// server answers), records every request as it arrived, and answers after a delay on a later
// turn of the event loop, as a device on the network does. On request it misbehaves: answers
// with another status, never answers, drops the connection, or announces a longer body than it
// sends and closes (a truncated answer).

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <vector>

class FakeStationWebServer {
 public:
  enum class Behaviour { Answer, Hang, Drop, Truncate };

  struct Request {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
  };
  struct Document {
    QByteArray body;
    QByteArray contentType = "text/xml";
  };

  FakeStationWebServer();
  ~FakeStationWebServer();
  FakeStationWebServer(const FakeStationWebServer&) = delete;
  FakeStationWebServer& operator=(const FakeStationWebServer&) = delete;

  // "127.0.0.1:<port>".
  QString address() const;
  quint16 port() const { return server_.serverPort(); }

  // Served under `path` (the target without its query).
  void setDocument(const QByteArray& path, const QByteArray& body, const QByteArray& contentType = "text/xml");

  Behaviour behaviour = Behaviour::Answer;
  // 0: the document's own 200; else this status with a short HTML body.
  int statusOverride = 0;
  int replyDelayMs = 10;

  const std::vector<Request>& requests() const { return requests_; }
  int requestCount() const { return int(requests_.size()); }
  // For each answer sent: how many requests had arrived by then.
  const std::vector<int>& requestsSeenAtReplies() const { return requestsSeenAtReplies_; }

 private:
  void accept(QTcpSocket* socket);
  QByteArray answerFor(const Request& request, bool& truncate) const;

  QTcpServer server_;
  QHash<QByteArray, Document> documents_;
  std::vector<Request> requests_;
  std::vector<int> requestsSeenAtReplies_;
};
