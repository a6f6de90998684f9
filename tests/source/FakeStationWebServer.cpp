#include "FakeStationWebServer.h"

using Reply = testing_support::LocalHTTPServer::Reply;

FakeStationWebServer::FakeStationWebServer() {
  server_.requestBody = testing_support::HttpBody::Ignore;
  server_.respond = [this](const Request& request) { return answerFor(request); };
}

void FakeStationWebServer::setDocument(const QByteArray& path, const QByteArray& body, const QByteArray& contentType) {
  documents_.insert(path, Document{body, contentType});
}

std::vector<int> FakeStationWebServer::requestsSeenAtReplies() const {
  std::vector<int> seen;
  for (const auto& delivery : server_.deliveries) seen.push_back(delivery.requestsSeen);
  return seen;
}

Reply FakeStationWebServer::answerFor(const Request& request) const {
  Reply reply;
  reply.delayMs = replyDelayMs;
  reply.contentType = "text/html";
  switch (behaviour) {
    case Behaviour::Hang:
      reply.action = Reply::Action::Hang;
      return reply;
    case Behaviour::Drop:
      reply.action = Reply::Action::Close;
      return reply;
    case Behaviour::Truncate:
      reply.action = Reply::Action::Truncate;
      break;
    case Behaviour::Answer:
      break;
  }
  const qsizetype query = request.target.indexOf('?');
  const QByteArray path = query < 0 ? request.target : request.target.left(query);
  const auto found = documents_.constFind(path);
  if (statusOverride != 0) {
    reply.status = statusOverride;
    reply.body = "<html><body>status " + QByteArray::number(reply.status) + "</body></html>";
  } else if (found == documents_.constEnd()) {
    reply.status = 404;
    reply.reason = "Not Found";
    reply.body = "<html><body>Not Found</body></html>";
  } else {
    reply.reason = "OK";
    reply.body = found->body;
    reply.contentType = found->contentType;
  }
  return reply;
}
