#pragma once
// The request side of the tests' small HTTP servers: what a client has sent so far on one
// connection, read as one HTTP/1.1 request once its head (and, when asked, its body) is in.

#include <QByteArray>
#include <QMap>
#include <optional>

namespace testing_support {

struct HttpRequest {
  QByteArray method;
  QByteArray target;                     // path and query as sent
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QByteArray head;  // the request line and the headers as sent, up to the blank line after them
};

enum class HttpBody { Read, Ignore };

// Nothing while the request is still arriving. Once it is complete, answers it and empties
// `received` (the servers take one request a connection). With HttpBody::Read the request is
// complete when its Content-Length bytes of body are in; with HttpBody::Ignore at the end of
// its head, and the body is left empty.
std::optional<HttpRequest> takeHttpRequest(QByteArray& received, HttpBody body);

}  // namespace testing_support
