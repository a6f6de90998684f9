#pragma once
// The answer to one request of the built-in web server, and the builder of every document it
// serves: the index page, the lists of sites as XML and JSON, and for each agent its XML and JSON
// in two versions and its HTML page. The FTP upload sends the version 1 XML and JSON of its agent
// as files, through the same builders.
//
// Documents are built afresh from the agents' current state, as UTF-8. Every text that comes from
// a station, a site document or the request (site name, location, coordinates, elevation, file
// paths, property names and values, the URI) is escaped for the place it is written into, so a
// station text can neither add markup nor break a document; texts without special characters
// come out unchanged. The properties' and the agent's own description fragments are inserted as
// they come (they escape their own texts).
//
// Main thread only: the agents are read as they are.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "GCXDocumentCache.h"
#include "HTTPResponse.h"

class CXProperty;
class WeatherAgent;

// One open site document as the web server sees it: its file address (empty while the document
// has never been saved) and its agent (not owned; alive while the provider lists it).
struct GCXSiteDocument {
  QUrl fileURL;
  WeatherAgent* agent = nullptr;
};

// Answers the open site documents in the order of the application's document list.
using GCXSiteProvider = std::function<QList<GCXSiteDocument>()>;

class GCXHTTPResponse : public HTTPResponse {
 public:
  // The setting holding the map service's address; the station page links its search page.
  static const QString kMapServiceAddressKey;
  static const QString kDefaultMapServiceAddress;

  // Documents listing the documents `sites` answers, whose addresses name `port` (the port the
  // server listens on). With a cache, the agent pages it keeps are answered from it (and made
  // into it); it must outlive the response.
  GCXHTTPResponse(GCXSiteProvider sites, quint16 port, GCXDocumentCache* cache = nullptr);
  // Documents of no open document whose addresses name the "httpPort" setting (the FTP upload).
  GCXHTTPResponse();

  // Routes the URI (whole, case-sensitive text) and keeps the page it names, or the not-found
  // page (status 404).
  void initWithURI(const QString& uri);

  // HTTPResponse
  quint64 contentLength() const override { return quint64(htmlResponse_.size()); }
  quint64 offset() const override { return myOffset_; }
  void setOffset(quint64 offset) override;
  QByteArray readDataOfLength(quint64 length) override;
  bool isDone() const override { return numberOfBytesRead_ >= quint64(htmlResponse_.size()); }
  int status() const override { return status_; }
  QByteArray contentType() const override { return contentType_; }

  // The page initWithURI() chose.
  const QByteArray& htmlResponse() const { return htmlResponse_; }

  // The documents.
  QByteArray responseData() const;
  QByteArray xmlResponseDataForSites() const;
  QByteArray jsonResponseDataForSites() const;
  QByteArray xmlResponseDataForAgentV1(const WeatherAgent& agent) const;
  QByteArray xmlResponseDataForAgentV2(const WeatherAgent& agent) const;
  QByteArray jsonResponseDataForAgentV1(const WeatherAgent& agent) const;
  QByteArray jsonResponseDataForAgentV2(const WeatherAgent& agent) const;
  QByteArray htmlResponseDataForAgent(const WeatherAgent& agent) const;
  static QByteArray nonExistentPageResponseForURI(const QString& uri);

  // Fragments.
  static QString softwareVersionXML();
  static QString softwareVersionJSON();
  static QString timeXML();
  static QString timeJSON();
  static QString formattedTime(const std::optional<QDateTime>& date);

  // Addresses: "http://host:port/component.type".
  QString urlForComponent(const QString& component, const QString& type) const;
  QString urlForXMLComponent(const QString& component) const;
  QString urlForJSONComponent(const QString& component) const;
  QString urlForHTMLComponent(const QString& component) const;

  quint16 port() const { return port_; }
  QString hostName() const { return hostName_; }

  // The application's short version and build, as the documents show them.
  static QString shortVersion();
  static QString buildVersion();

 private:
  // The site fields with the documents' fallbacks, not yet escaped.
  struct SiteFields {
    QString name;
    QString location;
    QString longitude;
    QString latitude;
    QString elevation;
  };
  static SiteFields siteFields(const WeatherAgent& agent);
  QList<GCXSiteDocument> openDocuments() const;
  static QString propertyCell(const CXProperty* cell);
  QString mapLink(const SiteFields& site) const;
  QString mapServiceAddress() const;
  // What the cache compares for one of the agent's pages.
  GCXDocumentCache::Inputs cacheInputs(const WeatherAgent& agent, GCXDocumentCache::Document document) const;

  // The read position, the end of what was handed out so far, and the page (set once, by
  // initWithURI()).
  quint64 myOffset_ = 0;
  quint64 numberOfBytesRead_ = 0;
  QByteArray htmlResponse_;

  int status_ = 200;
  QByteArray contentType_;
  GCXSiteProvider sites_;
  quint16 port_ = 0;
  GCXDocumentCache* cache_ = nullptr;
  QString hostName_;
};
