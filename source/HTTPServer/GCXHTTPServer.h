#pragma once
// The application's web server: the embedded server serving the open site documents, which
// every connection's responses read through the site provider. `newConnection` is the
// connection accepted last (owned by the server's list of connections, like every other).

#include <QPointer>

#include "Documents/GCXDocumentCache.h"
#include "EmbeddedHTTPConnection.h"
#include "EmbeddedHTTPServer.h"
#include "GCXHTTPResponse.h"

class GCXHTTPServer : public EmbeddedHTTPServer {
  Q_OBJECT

 public:
  explicit GCXHTTPServer(GCXSiteProvider sites, QObject* parent = nullptr);

  const GCXSiteProvider& siteProvider() const { return sites_; }
  // The pages kept between the requests of every connection.
  GCXDocumentCache& documentCache() { return documentCache_; }
  EmbeddedHTTPConnection* newConnection() const { return newConnection_; }

 protected:
  EmbeddedHTTPConnection* acceptSocket(std::unique_ptr<QTcpSocket> socket) override;

 private:
  GCXSiteProvider sites_;
  GCXDocumentCache documentCache_;
  QPointer<EmbeddedHTTPConnection> newConnection_;
};
