#include "GCXHTTPServer.h"

#include <QTcpSocket>

GCXHTTPServer::GCXHTTPServer(GCXSiteProvider sites, QObject* parent)
    : EmbeddedHTTPServer(parent), sites_(std::move(sites)) {}

EmbeddedHTTPConnection* GCXHTTPServer::acceptSocket(std::unique_ptr<QTcpSocket> socket) {
  EmbeddedHTTPConnection* connection = EmbeddedHTTPServer::acceptSocket(std::move(socket));
  newConnection_ = connection;
  return connection;
}
