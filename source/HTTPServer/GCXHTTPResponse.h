#pragma once
// The answer to one request of the built-in web server: the URI routed to one of the documents
// (GCXWebDocuments builds them), its media type and HTTP status, and its bytes handed out in
// pieces as the connection asks for them.

#include <QByteArray>
#include <QString>
#include <memory>

#include "Documents/GCXDocumentCache.h"
#include "Documents/GCXWebDocuments.h"
#include "EmbeddedHTTPResponse.h"

class GCXHTTPResponse : public EmbeddedHTTPResponse {
 public:
  // Documents listing the documents `sites` answers, whose addresses name `port` (the port the
  // server listens on). With a cache, the pages it keeps are answered from it (and made into
  // it); it must outlive the response.
  GCXHTTPResponse(GCXSiteProvider sites, quint16 port, GCXDocumentCache* cache = nullptr);

  // Routes the URI (whole, case-sensitive text) and keeps the page it names, or the not-found
  // page (status 404).
  void initWithURI(const QString& uri);

  // EmbeddedHTTPResponse
  quint64 contentLength() const override { return quint64(htmlResponse_.size()); }
  quint64 offset() const override { return myOffset_; }
  void setOffset(quint64 offset) override;
  QByteArray readDataOfLength(quint64 length) override;
  bool isDone() const override { return numberOfBytesRead_ >= quint64(htmlResponse_.size()); }
  int status() const override { return status_; }
  QByteArray contentType() const override { return contentType_; }
  int sealedFileDescriptor() const override;

  // The page initWithURI() chose.
  const QByteArray& htmlResponse() const { return htmlResponse_; }
  const GCXWebDocuments& documents() const { return documents_; }

 private:
  void keep(GCXDocumentCache::KeptPage page);

  GCXWebDocuments documents_;
  GCXDocumentCache* cache_ = nullptr;

  // The read position, the end of what was handed out so far, and the page (set once, by
  // initWithURI()).
  quint64 myOffset_ = 0;
  quint64 numberOfBytesRead_ = 0;
  QByteArray htmlResponse_;
  // The page's bytes in a sealed file, held while the response lives (a large kept page).
  std::shared_ptr<const GCXSealedPage> sealedPage_;

  int status_ = 200;
  QByteArray contentType_;
};
