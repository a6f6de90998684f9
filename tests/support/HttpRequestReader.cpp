/*
 * Tries to cut one request out of a connection's growing buffer, leaving that buffer untouched
 * until everything needed is in, so a caller can append more bytes and simply call again.
 */
#include "HttpRequestReader.h"

#include <QList>

namespace testing_support {

std::optional<HttpRequest> takeHttpRequest(QByteArray& received, HttpBody body) {
  const qsizetype headerEnd = received.indexOf("\r\n\r\n");
  if (headerEnd < 0) return std::nullopt;
  HttpRequest request;
  request.head = received.left(headerEnd + 4);
  const QList<QByteArray> lines = received.left(headerEnd).split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  request.method = requestLine.value(0);
  request.target = requestLine.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // A line whose colon is missing or comes first is skipped, and a repeated name keeps its last
    // value because QMap::insert replaces.
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  if (body == HttpBody::Read) {
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (received.size() < headerEnd + 4 + length) return std::nullopt;
    request.body = received.mid(headerEnd + 4, length);
  }
  received.clear();
  return request;
}

}  // namespace testing_support
