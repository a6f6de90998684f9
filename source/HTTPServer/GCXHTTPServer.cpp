#include "GCXHTTPServer.h"

#include <QTcpSocket>

GCXHTTPServer::GCXHTTPServer(GCXSiteProvider sites, QObject* parent) : HTTPServer(parent), sites_(std::move(sites)) {}

HTTPConnection* GCXHTTPServer::acceptSocket(std::unique_ptr<QTcpSocket> socket) {
  HTTPConnection* connection = HTTPServer::acceptSocket(std::move(socket));
  newConnection_ = connection;
  return connection;
}
