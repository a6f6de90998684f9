/*
 * Binds each accepted socket to the server holding the open documents and answers each request
 * with a new response routed from its URI alone, whatever the method.
 */
#include "GCXHTTPConnection.h"

#include <QTcpSocket>

#include "GCXHTTPServer.h"

GCXHTTPConnection::GCXHTTPConnection(std::unique_ptr<QTcpSocket> socket, GCXHTTPServer& server)
    : EmbeddedHTTPConnection(std::move(socket), server), gcxServer_(server) {}

std::unique_ptr<EmbeddedHTTPConnection> GCXHTTPConnection::create(std::unique_ptr<QTcpSocket> socket,
                                                                  EmbeddedHTTPServer& server) {
  // For any other kind of server the cast gives null and no connection is made; the socket, still
  // owned by the parameter, is destroyed on return.
  auto* gcxServer = qobject_cast<GCXHTTPServer*>(&server);
  if (!gcxServer) return nullptr;
  return std::make_unique<GCXHTTPConnection>(std::move(socket), *gcxServer);
}

std::unique_ptr<EmbeddedHTTPResponse> GCXHTTPConnection::httpResponseForMethod(const QString& /*method*/,
                                                                               const QString& uri) {
  // The response keeps a bare pointer to the server's cache, so it must not outlive the server.
  auto response = std::make_unique<GCXHTTPResponse>(gcxServer_.siteProvider(), gcxServer_.listeningPort(),
                                                    &gcxServer_.documentCache());
  response->initWithURI(uri);
  return response;
}
