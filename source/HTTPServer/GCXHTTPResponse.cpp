/*
 * Turns a URI into one page held whole in memory, then hands its bytes out from a movable read
 * position. Routing tries the fixed addresses first, then the pages of the open agents, and falls
 * back to the not-found page. Routing has to come before reading, since length, status, media type
 * and sealed file all describe the page it chose.
 */
#include "GCXHTTPResponse.h"

#include <algorithm>

#include "Agents/WeatherAgent.h"
#include "Documents/CXReportPageFrame.h"

namespace {

const QByteArray kHTMLType = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray kXMLType = QByteArrayLiteral("text/xml; charset=utf-8");
const QByteArray kJSONType = QByteArrayLiteral("application/json");

}  // namespace

GCXHTTPResponse::GCXHTTPResponse(GCXSiteProvider sites, quint16 port, GCXDocumentCache* cache)
    : documents_(std::move(sites), port), cache_(cache) {}

void GCXHTTPResponse::initWithURI(const QString& uri) {
  status_ = 200;
  myOffset_ = 0;
  numberOfBytesRead_ = 0;
  // The background and not-found branches set only the bytes, so a sealed page from an earlier
  // call would otherwise stay beside them.
  sealedPage_.reset();
  if (uri == QLatin1String("/")) {
    keep(documents_.sitesPage(GCXDocumentCache::Document::Index, cache_));
    contentType_ = kHTMLType;
    return;
  }
  if (uri == CXReportPageFrame::webBackgroundAddress()) {
    htmlResponse_ = CXReportPageFrame::backgroundJPEG();
    contentType_ = QByteArrayLiteral("image/jpeg");
    return;
  }
  if (uri == QLatin1String("/sites.xml")) {
    keep(documents_.sitesPage(GCXDocumentCache::Document::SitesXML, cache_));
    contentType_ = kXMLType;
    return;
  }
  if (uri == QLatin1String("/sites.json")) {
    keep(documents_.sitesPage(GCXDocumentCache::Document::SitesJSON, cache_));
    contentType_ = kJSONType;
    return;
  }

  // Only the text after the last dot counts: "/ABC.xml" has its dot at 4, giving the extension
  // "xml" and the stem "ABC". With no dot, or with a query as in "/ABC.xml?a", no extension
  // matches and the answer is 404.
  const qsizetype dot = uri.lastIndexOf(QLatin1Char('.'));
  const QStringView extension = dot >= 0 ? QStringView(uri).mid(dot + 1) : QStringView();
  if (extension == QLatin1String("xml") || extension == QLatin1String("html") || extension == QLatin1String("json")) {
    // The URI is "/<uuid>.<type>" or "/<uuid>_v2.<type>" when it names an agent's page: what
    // lies between the slash and the dot is compared with each uuid in place.
    const QStringView stem = uri.startsWith(QLatin1Char('/')) ? QStringView(uri).mid(1, dot - 1) : QStringView();
    const bool v2Stem = stem.endsWith(QLatin1String("_v2"));
    // Fetched once, so the uuid search and the list of open agents given with the cache come from
    // the same set of documents.
    const QList<GCXSiteDocument> documents = documents_.openDocuments();
    // A page of the cache, or one made afresh without a cache.
    const auto agentPage = [&](const WeatherAgent& agent, GCXDocumentCache::Document document) {
      QList<const WeatherAgent*> openAgents;
      if (cache_) {
        openAgents.reserve(documents.size());
        for (const GCXSiteDocument& open : documents) openAgents.append(open.agent);
      }
      return documents_.agentPage(agent, document, cache_, openAgents);
    };
    for (const GCXSiteDocument& document : documents) {
      const WeatherAgent& agent = *document.agent;
      const QString uuid = agent.uuid();
      // An empty uuid would equal the empty stem of "/.xml".
      if (uuid.isEmpty()) continue;
      const bool v1 = stem == uuid;
      // "/ABC_v2.json" loses its last three characters and matches the uuid "ABC". The whole stem
      // is compared first, so a uuid itself ending in "_v2" still gets its v1 page.
      const bool v2 = !v1 && v2Stem && stem.chopped(3) == uuid;
      if (!v1 && !v2) continue;
      if (extension == QLatin1String("xml")) {
        if (v1)
          keep(agentPage(agent, GCXDocumentCache::Document::AgentXMLV1));
        else
          keep(agentPage(agent, GCXDocumentCache::Document::AgentXMLV2));
        contentType_ = kXMLType;
        return;
      }
      if (extension == QLatin1String("json")) {
        if (v1)
          keep(agentPage(agent, GCXDocumentCache::Document::AgentJSONV1));
        else
          keep(agentPage(agent, GCXDocumentCache::Document::AgentJSONV2));
        contentType_ = kJSONType;
        return;
      }
      // HTML exists in one form only: "/ABC_v2.html" passes through here, and unless another
      // document matches, it ends as 404.
      if (v1) {
        keep(agentPage(agent, GCXDocumentCache::Document::AgentHTML));
        contentType_ = kHTMLType;
        return;
      }
    }
  }

  // A page that does not exist says so in its status too, so programs reading the documents
  // can tell a closed site from a page.
  htmlResponse_ = GCXWebDocuments::nonExistentPageResponseForURI(uri);
  contentType_ = kHTMLType;
  status_ = 404;
}

void GCXHTTPResponse::keep(GCXDocumentCache::KeptPage page) {
  htmlResponse_ = std::move(page.bytes);
  sealedPage_ = std::move(page.sealed);
}

int GCXHTTPResponse::sealedFileDescriptor() const {
  // The descriptor is offered only when the sealed file is as long as the page in memory, so that
  // it agrees with contentLength(); -1 means there is none.
  return sealedPage_ && sealedPage_->size() == htmlResponse_.size() ? sealedPage_->descriptor() : -1;
}

// An offset past the end is held at the end: 500 on a 100-byte page becomes 100, and the next read
// is empty.
void GCXHTTPResponse::setOffset(quint64 offset) { myOffset_ = std::min(offset, quint64(htmlResponse_.size())); }

QByteArray GCXHTTPResponse::readDataOfLength(quint64 length) {
  const quint64 size = quint64(htmlResponse_.size());
  if (myOffset_ >= size || length == 0) return {};
  // The check above keeps the subtraction from wrapping. At offset 90 of 100 bytes, a request for
  // 64 yields 10; a count equal to the size is possible only from offset 0.
  const quint64 count = std::min(length, size - myOffset_);
  // The whole page is handed out as it is kept, without a copy.
  QByteArray data = count == size ? htmlResponse_ : htmlResponse_.mid(qsizetype(myOffset_), qsizetype(count));
  myOffset_ += count;
  // This is the end position of the last piece, not a sum, so reading just the final 10 bytes also
  // makes isDone() true.
  numberOfBytesRead_ = myOffset_;
  return data;
}

