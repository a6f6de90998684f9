#pragma once
// A station's web server on 127.0.0.1 for the tests of the HTTP-polled stations, played by the
// tests' local web server: it serves the documents the test puts under their paths (any other
// path is 404 Not Found, as a station's web server answers), records every request as it
// arrived, and answers after a delay on a later turn of the event loop, as a device on the
// network does. On request it misbehaves: answers with another status, never answers, drops the
// connection, or announces a longer body than it sends and closes (a truncated answer).

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

#include "LocalHTTPServer.h"

class FakeStationWebServer {
 public:
  enum class Behaviour { Answer, Hang, Drop, Truncate };

  using Request = testing_support::HttpRequest;
  struct Document {
    QByteArray body;
    QByteArray contentType = "text/xml";
  };

  FakeStationWebServer();

  // "127.0.0.1:<port>".
  QString address() const { return server_.address(); }
  quint16 port() const { return server_.port(); }

  // Served under `path` (the target without its query).
  void setDocument(const QByteArray& path, const QByteArray& body, const QByteArray& contentType = "text/xml");

  Behaviour behaviour = Behaviour::Answer;
  // 0: the document's own 200; else this status with a short HTML body.
  int statusOverride = 0;
  int replyDelayMs = 10;

  const std::vector<Request>& requests() const { return server_.requests; }
  int requestCount() const { return int(server_.requests.size()); }
  // For each answer sent: how many requests had arrived by then.
  std::vector<int> requestsSeenAtReplies() const;

 private:
  testing_support::LocalHTTPServer::Reply answerFor(const Request& request) const;

  QHash<QByteArray, Document> documents_;
  testing_support::LocalHTTPServer server_;
};
