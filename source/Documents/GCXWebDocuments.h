#pragma once
// The builder of every document the built-in web server serves and the FTP upload sends: the
// index page, the lists of sites as XML and JSON, and for each agent its XML and JSON in two
// versions and its HTML page. The web server answers requests with them; the FTP upload sends the
// version 1 XML and JSON of its agent as files.
//
// Documents are built afresh from the agents' current state, as UTF-8, or answered from a
// document cache that keeps every page the server sends until what it shows changes. Every text that comes from a
// station, a site document or the request (site name, location, coordinates, elevation, file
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

class GCXWebDocuments {
 public:
  // The setting holding the map service's address; the station page links its search page.
  static const QString kMapServiceAddressKey;
  static const QString kDefaultMapServiceAddress;

  // Documents listing the documents `sites` answers, whose addresses name `port` (the port the
  // server listens on).
  GCXWebDocuments(GCXSiteProvider sites, quint16 port);
  // Documents of no open document whose addresses name the "httpPort" setting (the FTP upload).
  GCXWebDocuments();

  // The open documents that have an agent.
  QList<GCXSiteDocument> openDocuments() const;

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

  // One of the agent's pages: the kept bytes of the cache while nothing it shows has changed, else
  // made afresh (and kept); without a cache, made afresh. `openAgents` are the agents of the open
  // documents (the cache drops the pages of the others).
  GCXDocumentCache::KeptPage agentPage(const WeatherAgent& agent, GCXDocumentCache::Document document,
                                       GCXDocumentCache* cache, const QList<const WeatherAgent*>& openAgents) const;
  // The index page or a list of sites (Index, SitesXML, SitesJSON), kept in the same way: while
  // the open documents, their addresses and their agents stay the same.
  GCXDocumentCache::KeptPage sitesPage(GCXDocumentCache::Document document, GCXDocumentCache* cache) const;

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
  static QString propertyCell(const CXProperty* cell);
  QString mapLink(const SiteFields& site) const;
  QString mapServiceAddress() const;
  // What the cache compares for one of the agent's pages, and for the index page and the lists.
  GCXDocumentCache::Inputs cacheInputs(const WeatherAgent& agent, GCXDocumentCache::Document document) const;
  GCXDocumentCache::Inputs sitesInputs(const QList<GCXSiteDocument>& documents) const;

  GCXSiteProvider sites_;
  quint16 port_ = 0;
  QString hostName_;
};
