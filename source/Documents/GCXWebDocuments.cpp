#include "GCXWebDocuments.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "CXReportPageFrame.h"
#include "Clock.h"
#include "GCXWebText.h"
#include "QVDateUtilities.h"
#include "UserDefaults.h"

namespace {

const QString kXMLDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

// The station page's headings pad their texts with these runs of blanks.
const QString kBlanks31 = QString(31, QLatin1Char(' '));
const QString kBlanks30 = QString(30, QLatin1Char(' '));

QString blank(int count) { return QString(count, QLatin1Char(' ')); }

// The host's name, as the system answers it at most a second ago: the addresses of every page
// name it, and asking costs a system call.
QString currentHostName() {
  thread_local QString name;
  thread_local std::chrono::steady_clock::time_point askedAt;
  const auto now = std::chrono::steady_clock::now();
  if (name.isNull() || now - askedAt >= std::chrono::seconds(1)) {
    name = QHostInfo::localHostName();
    askedAt = now;
  }
  return name;
}

// Now as an instant: Clock::now() answers a local time, whose making costs a look-up of the time
// zone that the (cached) text of the instant does not need.
QDateTime nowInstant() { return QDateTime::fromMSecsSinceEpoch(std::llround(Clock::nowSeconds() * 1000.0), Qt::UTC); }

}  // namespace

const QString GCXWebDocuments::kMapServiceAddressKey = QStringLiteral("MapServiceAddress");
const QString GCXWebDocuments::kDefaultMapServiceAddress = QStringLiteral("https://maps.google.com/");

GCXWebDocuments::GCXWebDocuments(GCXSiteProvider sites, quint16 port)
    : sites_(std::move(sites)), port_(port), hostName_(currentHostName()) {}

GCXWebDocuments::GCXWebDocuments()
    : GCXWebDocuments({}, quint16(UserDefaults::standard().integerForKey(QStringLiteral("httpPort")) & 0xFFFF)) {}

QByteArray GCXWebDocuments::nonExistentPageResponseForURI(const QString& uri) {
  const QString page = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">") + blank(5) +
                       QStringLiteral("<html><head>") + blank(5) + QStringLiteral("<title>404 Not Found</title>") +
                       blank(5) + QStringLiteral("</head><body>") + blank(5) + QStringLiteral("<h1>Not Found</h1>") +
                       blank(5) + QStringLiteral("<p>The requested URL ") + GCXWebText::html(uri) +
                       QStringLiteral(" was not found on this server.</p>") + blank(5) +
                       QStringLiteral("<p>Additionally, a 404 Not Found") + blank(5) +
                       QStringLiteral("error was encountered while trying to use an ErrorDocument to handle the "
                                      "request.</p>") +
                       blank(9) + QStringLiteral("</body></html>");
  return page.toUtf8();
}

// ---- addresses, fragments, site fields ----------------------------------------------------------

QString GCXWebDocuments::urlForComponent(const QString& component, const QString& type) const {
  return QStringLiteral("http://%1:%2/%3.%4").arg(hostName_).arg(int(port_)).arg(component, type);
}

QString GCXWebDocuments::urlForXMLComponent(const QString& component) const {
  return urlForComponent(component, QStringLiteral("xml"));
}

QString GCXWebDocuments::urlForJSONComponent(const QString& component) const {
  return urlForComponent(component, QStringLiteral("json"));
}

QString GCXWebDocuments::urlForHTMLComponent(const QString& component) const {
  return urlForComponent(component, QStringLiteral("html"));
}

QString GCXWebDocuments::shortVersion() { return QCoreApplication::applicationVersion(); }

// The build is numbered like the version until builds get numbers of their own.
QString GCXWebDocuments::buildVersion() { return QCoreApplication::applicationVersion(); }

QString GCXWebDocuments::formattedTime(const std::optional<QDateTime>& date) {
  if (!date || !date->isValid()) return QString(QLatin1String(""));
  return QVDate::localizedFullDescription(*date);
}

QString GCXWebDocuments::softwareVersionXML() {
  const QString version = QStringLiteral("%1 (%2)").arg(shortVersion(), buildVersion());
  return QStringLiteral("<software>\n<name>\n<value type=\"string\">Cirrolux 3</value>\n</name>\n<version>\n") +
         QStringLiteral("<value type=\"string\">") + GCXWebText::xml(version) + QStringLiteral("</value>\n") +
         QStringLiteral("</version>\n</software>\n");
}

QString GCXWebDocuments::softwareVersionJSON() {
  const QString version = QStringLiteral("%1 (%2)").arg(shortVersion(), buildVersion());
  return QStringLiteral("\"software\": {\"name\": \"Cirrolux 3\",\"version\": \"") + GCXWebText::json(version) +
         QStringLiteral("\"},");
}

QString GCXWebDocuments::timeXML() {
  return QStringLiteral("<time>\n") + formattedTime(nowInstant()) + QStringLiteral("\n</time>\n");
}

QString GCXWebDocuments::timeJSON() { return QStringLiteral("\"time\": \"") + formattedTime(nowInstant()) + QStringLiteral("\","); }

GCXWebDocuments::SiteFields GCXWebDocuments::siteFields(const WeatherAgent& agent) {
  const auto orEmptyFallback = [](const std::optional<QString>& text, const QString& fallback) {
    return text && !text->isEmpty() ? *text : fallback;
  };
  SiteFields site;
  site.name = agent.siteName().value_or(QStringLiteral("Unnamed Site"));
  site.location = agent.siteLocation().value_or(QStringLiteral("Unnamed Location"));
  site.longitude = orEmptyFallback(agent.siteLongitude(), QStringLiteral("0.0"));
  site.latitude = orEmptyFallback(agent.siteLatitude(), QStringLiteral("0.0"));
  site.elevation = orEmptyFallback(agent.siteElevation(), QStringLiteral("0 ft"));
  return site;
}

QList<GCXSiteDocument> GCXWebDocuments::openDocuments() const {
  QList<GCXSiteDocument> documents = sites_ ? sites_() : QList<GCXSiteDocument>{};
  documents.removeIf([](const GCXSiteDocument& document) { return document.agent == nullptr; });
  return documents;
}

// ---- the index page and the lists of sites ------------------------------------------------------

QByteArray GCXWebDocuments::responseData() const {
  using GCXWebText::html;
  QString page = QStringLiteral("<html>") + blank(6) + QStringLiteral("<head>") + blank(6) +
                 QStringLiteral("<meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\" />") + blank(6) +
                 QStringLiteral("</head>") + blank(6) + QStringLiteral("<body>") + blank(6) +
                 QStringLiteral("<H1>Cirrolux %1 (%2) Web Server</H1>").arg(html(shortVersion()), html(buildVersion()));
  page += CXReportPageFrame::webStyleBlock();

  const QList<GCXSiteDocument> documents = openDocuments();
  if (!documents.isEmpty())
    page += QStringLiteral("<table><tr><th>Agent</th><th>Site Document</th><th>Links</th></tr>");
  for (const GCXSiteDocument& document : documents) {
    const QString uuid = document.agent->uuid();
    const QString links =
        QStringLiteral(
            "<a href=\"%1\" target=\"_blank\">HTML</a> | <a href=\"%2\" target=\"_blank\">XML</a> | <a href=\"%3\" "
            "target=\"_blank\">XML (V2)</a> | <a href=\"%4\" target=\"_blank\">JSON</a> | <a href=\"%5\" "
            "target=\"_blank\">JSON (V2)</a>")
            .arg(html(urlForHTMLComponent(uuid)), html(urlForXMLComponent(uuid)),
                 html(urlForXMLComponent(uuid + QStringLiteral("_v2"))), html(urlForJSONComponent(uuid)),
                 html(urlForJSONComponent(uuid + QStringLiteral("_v2"))));
    if (document.fileURL.isEmpty()) continue;
    const QString path = document.fileURL.isLocalFile() ? document.fileURL.toLocalFile() : document.fileURL.toString();
    page += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
                .arg(html(document.agent->agentName()), html(path), links);
  }
  if (documents.isEmpty()) page += QStringLiteral("<p><center>No Site Documents are currently open.</center><p>");
  page += QStringLiteral("</table>") + blank(8) + QStringLiteral("</body>") + blank(8) + QStringLiteral("</html>");
  return page.toUtf8();
}

QByteArray GCXWebDocuments::xmlResponseDataForSites() const {
  using GCXWebText::xml;
  QString page = kXMLDeclaration + QStringLiteral("<sites>\n") + softwareVersionXML();
  for (const GCXSiteDocument& document : openDocuments()) {
    const QString uuid = document.agent->uuid();
    page += QStringLiteral("<site>");
    page += QStringLiteral("<siteDocument><value type=\"string\">%1</value></siteDocument>\n")
                .arg(xml(document.fileURL.toString(QUrl::FullyEncoded)));
    page += QStringLiteral("<agentName><value type=\"string\">%1</value></agentName>\n").arg(xml(document.agent->agentName()));
    page += QStringLiteral("<uri><value type=\"string\">%1</value></uri>\n").arg(xml(urlForXMLComponent(uuid)));
    page += QStringLiteral("<uri_v2><value type=\"string\">%1</value></uri_v2>\n")
                .arg(xml(urlForXMLComponent(uuid + QStringLiteral("_v2"))));
    page += QStringLiteral("</site>\n");
  }
  page += QStringLiteral("</sites>\n");
  return page.toUtf8();
}

QByteArray GCXWebDocuments::jsonResponseDataForSites() const {
  using GCXWebText::json;
  QString page = QStringLiteral("{\n") + softwareVersionJSON() + blank(5) + QStringLiteral("\"sites\": [\n");
  const QList<GCXSiteDocument> documents = openDocuments();
  for (qsizetype i = 0; i < documents.size(); ++i) {
    const GCXSiteDocument& document = documents[i];
    const QString uuid = document.agent->uuid();
    const QString member = blank(11);
    page += blank(5) + QStringLiteral("{\n");
    page += member + QStringLiteral("\"siteDocument\": \"%1\",\n").arg(json(document.fileURL.toString(QUrl::FullyEncoded)));
    page += member + QStringLiteral("\"agentName\": \"%1\",\n").arg(json(document.agent->agentName()));
    page += member + QStringLiteral("\"uri\": \"%1\",\n").arg(json(urlForJSONComponent(uuid)));
    page += member + QStringLiteral("\"uri_v2\": \"%1\"\n").arg(json(urlForJSONComponent(uuid + QStringLiteral("_v2"))));
    page += blank(5) + (i + 1 == documents.size() ? QStringLiteral("}\n") : QStringLiteral("},\n"));
  }
  page += blank(5) + QStringLiteral("]\n") + QStringLiteral("}");
  return page.toUtf8();
}

// ---- one agent's documents -----------------------------------------------------------------------

QByteArray GCXWebDocuments::xmlResponseDataForAgentV1(const WeatherAgent& agent) const {
  using GCXWebText::xml;
  const SiteFields site = siteFields(agent);
  QString page = kXMLDeclaration + QStringLiteral("<site>\n") + timeXML() + softwareVersionXML();
  page += QStringLiteral("<name>%1</name>\n").arg(xml(site.name));
  page += QStringLiteral("<location>%1</location>\n").arg(xml(site.location));
  page += QStringLiteral("<longitude>%1</longitude>\n").arg(xml(site.longitude));
  page += QStringLiteral("<latitude>%1</latitude>\n").arg(xml(site.latitude));
  page += QStringLiteral("<elevation>%1</elevation>\n").arg(xml(site.elevation));
  page += QStringLiteral("<agent>%1</agent>\n").arg(xml(agent.agentName()));
  page += QStringLiteral("<uri>%1</uri>\n").arg(xml(urlForXMLComponent(agent.uuid())));
  page += QStringLiteral("<properties>\n");
  for (const CXProperty* property : agent.properties()) page += property->xmlDescription();
  page += QStringLiteral("</properties>\n</site>\n");
  return page.toUtf8();
}

QByteArray GCXWebDocuments::xmlResponseDataForAgentV2(const WeatherAgent& agent) const {
  using GCXWebText::xml;
  const SiteFields site = siteFields(agent);
  QString page = kXMLDeclaration + QStringLiteral("<site>\n") + QStringLiteral("<dataVersion>2</dataVersion>\n") +
                 timeXML() + softwareVersionXML();
  page += QStringLiteral("<name>%1</name>\n").arg(xml(site.name));
  page += QStringLiteral("<location>%1</location>\n").arg(xml(site.location));
  page += QStringLiteral("<longitude>%1</longitude>\n").arg(xml(site.longitude));
  page += QStringLiteral("<latitude>%1</latitude>\n").arg(xml(site.latitude));
  page += QStringLiteral("<elevation>%1</elevation>\n").arg(xml(site.elevation));
  page += QStringLiteral("<uri>%1</uri>\n").arg(xml(urlForXMLComponent(agent.uuid())));
  page += QStringLiteral("<agent>\n");
  page += QStringLiteral("<name>%1</name>\n").arg(xml(agent.agentName()));
  page += QStringLiteral("<successfulTransactions>%1</successfulTransactions>\n").arg(agent.successfulTransactions());
  page += QStringLiteral("<lastSuccessfulTransaction>%1</lastSuccessfulTransaction>\n")
              .arg(xml(formattedTime(agent.lastSuccessfulTransaction())));
  page += QStringLiteral("<failedTransactions>%1</failedTransactions>\n").arg(agent.failedTransactions());
  page += QStringLiteral("<lastFailedTransaction>%1</lastFailedTransaction>\n")
              .arg(xml(formattedTime(agent.lastFailedTransaction())));
  page += QStringLiteral("<properties>\n");
  for (const CXProperty* property : agent.properties()) page += property->xmlDescription();
  page += QStringLiteral("</properties>\n</agent>\n</site>\n");
  return page.toUtf8();
}

QByteArray GCXWebDocuments::jsonResponseDataForAgentV1(const WeatherAgent& agent) const {
  using GCXWebText::json;
  const SiteFields site = siteFields(agent);
  // Appended piece by piece into one text: this is the page programs poll most.
  QString page;
  page.reserve(1024 + 512 * agent.properties().size());
  const auto member = [&page](QLatin1String name, const QString& value) {
    page += QLatin1String("        \"");
    page += name;
    page += QLatin1String("\": \"");
    page += json(value);
    page += QLatin1String("\",\n");
  };
  page += QLatin1String("{\n");
  page += softwareVersionJSON();
  page += QLatin1String("    \"site\": {\n   ");
  page += timeJSON();
  member(QLatin1String("name"), site.name);
  member(QLatin1String("location"), site.location);
  member(QLatin1String("longitude"), site.longitude);
  member(QLatin1String("latitude"), site.latitude);
  member(QLatin1String("elevation"), site.elevation);
  member(QLatin1String("agent"), agent.agentName());
  member(QLatin1String("uri"), urlForJSONComponent(agent.uuid()));
  page += QLatin1String("        \"properties\": {\n");
  bool first = true;
  for (const CXProperty* property : agent.properties()) {
    if (!first) page += QLatin1Char(',');
    first = false;
    page += property->jsonDescription();
  }
  page += QLatin1String("        }\n    }\n}\n");
  return page.toUtf8();
}

QByteArray GCXWebDocuments::jsonResponseDataForAgentV2(const WeatherAgent& agent) const {
  QString page = QStringLiteral("{\"dataVersion\": \"2\",");
  page += QStringLiteral("\"uri\": \"%1\",\n").arg(GCXWebText::json(urlForJSONComponent(agent.uuid())));
  page += timeJSON() + softwareVersionJSON() + agent.jsonDescription() + QStringLiteral("}");
  return page.toUtf8();
}

QString GCXWebDocuments::mapServiceAddress() const {
  const QString service = UserDefaults::standard().stringForKey(kMapServiceAddressKey);
  return service.isEmpty() ? kDefaultMapServiceAddress : service;
}

GCXDocumentCache::Inputs GCXWebDocuments::cacheInputs(const WeatherAgent& agent,
                                                      GCXDocumentCache::Document document) const {
  GCXDocumentCache::Inputs inputs;
  const SiteFields site = siteFields(agent);
  inputs.texts = {site.name,    site.location,   site.longitude,   site.latitude,   site.elevation, agent.agentName(),
                  agent.uuid(), hostName_,       QString::number(port_), shortVersion(), buildVersion()};
  // The times the pages show are local times.
  inputs.stamp = QVDate::localTimeStamp();
  if (document == GCXDocumentCache::Document::AgentXMLV2 || document == GCXDocumentCache::Document::AgentJSONV2) {
    // Version 2 also shows the station's transactions, and the agent's own description.
    const auto instant = [](const std::optional<QDateTime>& date) {
      return date && date->isValid() ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    inputs.texts.append(agent.agentDescription());
    inputs.numbers = {qint64(agent.successfulTransactions()), qint64(agent.failedTransactions()),
                      instant(agent.lastSuccessfulTransaction()), instant(agent.lastFailedTransaction())};
  }
  if (document == GCXDocumentCache::Document::AgentHTML) {
    inputs.texts.append(mapServiceAddress());
  } else {
    // The XML and JSON show now, to the second.
    const qint64 msecs = std::llround(Clock::nowSeconds() * 1000.0);
    inputs.nowSecond = msecs >= 0 ? msecs / 1000 : -((-(msecs + 1)) / 1000) - 1;
  }
  inputs.propertiesGeneration = agent.propertiesGeneration();
  return inputs;
}

GCXDocumentCache::KeptPage GCXWebDocuments::agentPage(const WeatherAgent& agent, GCXDocumentCache::Document document,
                                                      GCXDocumentCache* cache,
                                                      const QList<const WeatherAgent*>& openAgents) const {
  using Document = GCXDocumentCache::Document;
  if (document == Document::Index || document == Document::SitesXML || document == Document::SitesJSON)
    return sitesPage(document, cache);
  const auto make = [&] {
    switch (document) {
      case Document::AgentXMLV1: return xmlResponseDataForAgentV1(agent);
      case Document::AgentJSONV1: return jsonResponseDataForAgentV1(agent);
      case Document::AgentXMLV2: return xmlResponseDataForAgentV2(agent);
      case Document::AgentJSONV2: return jsonResponseDataForAgentV2(agent);
      default: break;
    }
    return htmlResponseDataForAgent(agent);
  };
  if (!cache) return {make(), nullptr};
  return cache->page(&agent, document, cacheInputs(agent, document), make, openAgents);
}

GCXDocumentCache::Inputs GCXWebDocuments::sitesInputs(const QList<GCXSiteDocument>& documents) const {
  GCXDocumentCache::Inputs inputs;
  inputs.texts = {hostName_, QString::number(port_), shortVersion(), buildVersion()};
  inputs.addresses.reserve(documents.size());
  for (const GCXSiteDocument& document : documents) {
    inputs.addresses.append(document.fileURL);
    inputs.texts.append(document.agent->agentName());
    inputs.texts.append(document.agent->uuid());
  }
  return inputs;
}

GCXDocumentCache::KeptPage GCXWebDocuments::sitesPage(GCXDocumentCache::Document document,
                                                      GCXDocumentCache* cache) const {
  const auto make = [&] {
    switch (document) {
      case GCXDocumentCache::Document::SitesXML: return xmlResponseDataForSites();
      case GCXDocumentCache::Document::SitesJSON: return jsonResponseDataForSites();
      default: break;
    }
    return responseData();
  };
  if (!cache) return {make(), nullptr};
  const QList<GCXSiteDocument> documents = openDocuments();
  QList<const WeatherAgent*> openAgents;
  openAgents.reserve(documents.size());
  for (const GCXSiteDocument& open : documents) openAgents.append(open.agent);
  return cache->page(nullptr, document, sitesInputs(documents), make, openAgents);
}

QString GCXWebDocuments::mapLink(const SiteFields& site) const {
  using GCXWebText::html;
  using GCXWebText::urlQueryValue;
  const QString address = mapServiceAddress() + QStringLiteral("maps?q=") +
                          urlQueryValue(site.latitude) + QLatin1Char(',') + urlQueryValue(site.longitude) +
                          QStringLiteral("+(") + urlQueryValue(site.name) + QLatin1Char(')');
  return QStringLiteral("<a href=\"%1\" target=\"_blank\">%2, %3</a>")
      .arg(html(address), html(site.longitude), html(site.latitude));
}

QString GCXWebDocuments::propertyCell(const CXProperty* cell) {
  using GCXWebText::html;
  QString text = QStringLiteral("<td>");
  if (cell && cell->time() && cell->time()->isValid()) text += formattedTime(cell->time());
  text += QStringLiteral("<br>");
  if (cell && cell->isValid()) {
    const bool isText = cell->type() == kCXStringPropertyType;
    for (const CXProperty::UnitText& line : cell->unitTexts())
      text += isText ? html(line.value) + QStringLiteral("<br>")
                     : html(line.value) + QLatin1Char(' ') + html(line.unit) + QStringLiteral("<br>");
  } else {
    text += QStringLiteral("N/A");
  }
  text += QStringLiteral("</td>");
  return text;
}

QByteArray GCXWebDocuments::htmlResponseDataForAgent(const WeatherAgent& agent) const {
  using GCXWebText::html;
  const SiteFields site = siteFields(agent);
  const QString uuid = agent.uuid();
  QString page = CXReportPageFrame::webStyleBlock() + QStringLiteral("<html><head>");
  // The picture is built into the program: it is encoded once.
  static const QString picture = QString::fromLatin1(CXReportPageFrame::applicationPicturePNG().toBase64());
  page += QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"50\" height=\"50\" align=\"left\">").arg(picture);
  page += QStringLiteral("<h1>Cirrolux %1 (%2) Web Server</h1>").arg(html(shortVersion()), html(buildVersion()));
  page += QStringLiteral("<h2>") + kBlanks31 + html(site.name) + QStringLiteral(" - ") + html(site.location) + kBlanks30 +
          QStringLiteral("</h2>");
  page += QStringLiteral("<h3>") + kBlanks31 + QStringLiteral("Coordinates ") + mapLink(site) +
          QStringLiteral("; Elevation: ") + html(site.elevation) + kBlanks31 + QStringLiteral("</h3>");
  page += QStringLiteral("<h3>") + kBlanks31 + QStringLiteral("Station type: ") + html(agent.agentName()) + kBlanks31 +
          QStringLiteral("</h3>");
  page += QStringLiteral("<h3>") + kBlanks31 +
          QStringLiteral(
              "Data Formats: <a href=\"%1\" target=\"_blank\">XML</a> | <a href=\"%2\" target=\"_blank\">XML (V2)</a> | "
              "<a href=\"%3\" target=\"_blank\">JSON</a>  | <a href=\"%4\" target=\"_blank\">JSON (V2)</a>")
              .arg(html(urlForXMLComponent(uuid)), html(urlForXMLComponent(uuid + QStringLiteral("_v2"))),
                   html(urlForJSONComponent(uuid)), html(urlForJSONComponent(uuid + QStringLiteral("_v2")))) +
          kBlanks31 + QStringLiteral("</h3>");
  page += QStringLiteral("</head><body><table>");
  page += QStringLiteral(
      "<tr><th>Property</th><th>Time/Value</th><th>Time/Minimum Today</th><th>Time/Maximum Today</th></tr>");
  for (const CXProperty* property : agent.properties()) {
    page += QStringLiteral("<tr><td>%1</td>").arg(html(property->name()));
    page += propertyCell(property) + propertyCell(property->minValueToday()) + propertyCell(property->maxValueToday());
    page += QStringLiteral("</tr>");
  }
  page += QStringLiteral("</table></body></html>");
  return page.toUtf8();
}
