#pragma once
// One client of the application's web server: every request of a method the connection allows
// (GET, HEAD, POST) is answered with the page its URI names (GCXHTTPResponse routes it), the
// not-found page included. The documents' addresses name the port the server actually listens on.

#include "EmbeddedHTTPConnection.h"

class GCXHTTPServer;

class GCXHTTPConnection : public EmbeddedHTTPConnection {
  Q_OBJECT

 public:
  GCXHTTPConnection(std::unique_ptr<QTcpSocket> socket, GCXHTTPServer& server);

  // The connection class to hand the server.
  static std::unique_ptr<EmbeddedHTTPConnection> create(std::unique_ptr<QTcpSocket> socket, EmbeddedHTTPServer& server);

 protected:
  std::unique_ptr<EmbeddedHTTPResponse> httpResponseForMethod(const QString& method, const QString& uri) override;

 private:
  GCXHTTPServer& gcxServer_;
};
