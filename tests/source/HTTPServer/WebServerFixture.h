#pragma once
// A site with a test station, its agent listed as an open document, and the application's web
// server listening on 127.0.0.1 on a port of the system's choosing. Expected documents are written
// with placeholders that expand() fills: {HOST} {PORT} {UUID} {TIME}.

#include <QList>
#include <QString>
#include <memory>

#include "AgentTestSupport.h"
#include "Documents/GCXWebDocuments.h"
#include "HTTPServer/GCXHTTPResponse.h"
#include "HTTPServer/GCXHTTPServer.h"
#include "HTTPTestClient.h"

class WebServerFixture : public AgentFixture {
 protected:
  static const QString kUuid;

  void SetUp() override;
  void TearDown() override;

  QString expand(QString text) const;
  std::optional<HTTPTestReply> get(const QString& path) const { return HTTPTestClient::get(port_, path.toUtf8()); }
  // The not-found page for `uri`, written in the same way as the server's.
  static QByteArray notFoundPage(const QString& escapedUri);

  QList<GCXSiteDocument> documents_;
  std::unique_ptr<GCXHTTPServer> server_;
  quint16 port_ = 0;

 private:
  QString previousVersion_;
};
