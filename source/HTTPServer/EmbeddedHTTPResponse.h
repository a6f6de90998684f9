#pragma once
// What the embedded HTTP server's connection asks of the object answering one request: the
// length of the page, a read position it can move (for a range request), the bytes from that
// position in pieces of the size it chooses, and whether everything has been handed out. The
// connection pulls the page in pieces so that a large page never has to sit in the socket's
// write buffer all at once; or, where the response has one, from a file that holds the page. The
// application's pages are GCXHTTPResponse.

#include <QByteArray>
#include <QtGlobal>

class EmbeddedHTTPResponse {
 public:
  virtual ~EmbeddedHTTPResponse() = default;

  virtual quint64 contentLength() const = 0;
  virtual quint64 offset() const = 0;
  virtual void setOffset(quint64 offset) = 0;
  // At most `length` bytes from the read position, which moves past them; empty at the end.
  virtual QByteArray readDataOfLength(quint64 length) = 0;
  virtual bool isDone() const = 0;

  // The HTTP status of a whole page (200 unless the page says otherwise, as a not-found page does).
  virtual int status() const { return 200; }
  // The media type sent with the page; empty sends none.
  virtual QByteArray contentType() const { return {}; }

  // A file holding the whole page (contentLength() bytes from its start) that nothing changes
  // while the response lives, which the connection may send from with sendfile(2) instead of
  // asking readDataOfLength(); -1 when there is none. The response keeps it open.
  virtual int sealedFileDescriptor() const { return -1; }
};
