/*
 * Renders a weather agent as XML, as JSON and as a key-value map for page templates. Both
 * descriptions take their site values from describedSite(), which fills gaps with fallback texts,
 * then escape the texts and append what each property renders of itself. commonSiteDictionary()
 * reads the agent directly, with fallbacks of its own, and lets the agent's upload services add
 * entries. Nothing is kept between calls, so the result reflects the agent as it is at that
 * moment.
 */
#include "AgentDescriptions.h"

#include <QCoreApplication>

#include "CXProperty.h"
#include "Clock.h"
#include "QuorvaneStringAdditions.h"
#include "UploadService.h"
#include "WeatherAgent.h"

namespace {

QString xmlEscaped(const QString& text) {
  return QVString::stringByEscapingXMLText(text);
}

QString jsonEscaped(const QString& text) {
  return QVString::stringByEscapingJSONString(text);
}

// A site text for the descriptions: the text, or `fallback` when there is none (or, where
// `emptyCountsAsNone`, when it is empty).
QString siteValue(const std::optional<QString>& text, const QString& fallback, bool emptyCountsAsNone) {
  if (!text.has_value()) return fallback;
  // An empty text is a value in its own right unless the caller says otherwise: describedSite()
  // shows an empty site name as empty, but an empty longitude as "0.0".
  if (emptyCountsAsNone && text->isEmpty()) return fallback;
  return *text;
}

// The five site values both descriptions show.
struct DescribedSite {
  QString name;
  QString location;
  QString longitude;
  QString latitude;
  QString elevation;
};

DescribedSite describedSite(const WeatherAgent& agent) {
  return {siteValue(agent.siteName(), QStringLiteral("Unnamed Site"), false),
          siteValue(agent.siteLocation(), QStringLiteral("Unnamed Location"), false),
          siteValue(agent.siteLongitude(), QStringLiteral("0.0"), true),
          siteValue(agent.siteLatitude(), QStringLiteral("0.0"), true),
          siteValue(agent.siteElevation(), QStringLiteral("0 ft"), true)};
}

}  // namespace

namespace agent_descriptions {

QString xmlDescription(const WeatherAgent& agent) {
  const DescribedSite site = describedSite(agent);
  QString xml = QStringLiteral("<agent>");
  xml += QStringLiteral("<name>") + xmlEscaped(agent.agentName()) + QStringLiteral("</name>");
  xml += QStringLiteral("<description>") + xmlEscaped(agent.agentDescription()) + QStringLiteral("</description>");
  xml += QStringLiteral("<site>");
  xml += QStringLiteral("<name>") + xmlEscaped(site.name) + QStringLiteral("</name>");
  xml += QStringLiteral("<location>") + xmlEscaped(site.location) + QStringLiteral("</location>");
  xml += QStringLiteral("<longitude>") + xmlEscaped(site.longitude) + QStringLiteral("</longitude>");
  xml += QStringLiteral("<latitude>") + xmlEscaped(site.latitude) + QStringLiteral("</latitude>");
  xml += QStringLiteral("<elevation>") + xmlEscaped(site.elevation) + QStringLiteral("</elevation>");
  xml += QStringLiteral("</site>");
  xml += QStringLiteral("<properties>");
  // Appended without escaping, since a property returns finished markup; escaping it would turn
  // its tags into text.
  for (const CXProperty* property : agent.properties()) xml += property->xmlDescription();
  xml += QStringLiteral("</properties>");
  xml += QStringLiteral("</agent>");
  return xml;
}

QString jsonDescription(const WeatherAgent& agent) {
  const DescribedSite site = describedSite(agent);
  // Builds one member, such as "name": "Hilltop", with the value quoted even when it is a count.
  // Only the value is escaped, so `name` must be a plain literal. The value is joined on after
  // arg(), so a "%1" inside it is left alone.
  const auto member = [](const char* name, const QString& text) {
    return QStringLiteral("\"%1\": \"").arg(QLatin1String(name)) + jsonEscaped(text) + QLatin1Char('"');
  };
  // The result is a bare "agent" member without outer braces; a caller that needs a whole JSON
  // document has to wrap it.
  QString json = QStringLiteral("\"agent\":{");
  json += member("name", agent.agentName()) + QLatin1Char(',');
  json += member("description", agent.agentDescription()) + QLatin1Char(',');
  json += QStringLiteral("\"site\":{");
  json += member("name", site.name) + QLatin1Char(',');
  json += member("location", site.location) + QLatin1Char(',');
  json += member("longitude", site.longitude) + QLatin1Char(',');
  json += member("latitude", site.latitude) + QLatin1Char(',');
  json += member("elevation", site.elevation) + QLatin1Char(',');
  // The transaction counts and times are members of the "site" object, which closes only after
  // them.
  json += member("successfulTransactions", QString::number(agent.successfulTransactions())) + QLatin1Char(',');
  json += member("lastSuccessfulTransaction", WeatherAgent::formattedTime(agent.lastSuccessfulTransaction())) +
          QLatin1Char(',');
  // The line break after the failed count is part of the published form.
  json += member("failedTransactions", QString::number(agent.failedTransactions())) + QStringLiteral(",\n");
  json += member("lastFailedTransaction", WeatherAgent::formattedTime(agent.lastFailedTransaction()));
  json += QStringLiteral("},");
  json += QStringLiteral("\"properties\":{");
  for (qsizetype i = 0; i < agent.properties().size(); ++i) {
    // The comma goes before each entry but the first, so there is none trailing, and an agent
    // without properties gives an empty object.
    if (i > 0) json += QLatin1Char(',');
    json += agent.properties().at(i)->jsonDescription();
  }
  // Closes "properties" and then "agent".
  json += QStringLiteral("}}");
  return json;
}

QVariantMap commonSiteDictionary(const WeatherAgent& agent) {
  QVariantMap dictionary;
  // The fallbacks here differ from those of the descriptions: "Unknown Site" instead of "Unnamed
  // Site", and "0" instead of "0.0". They stand in only for a missing text; an empty longitude
  // stays empty here.
  dictionary.insert(QStringLiteral("siteName"), siteValue(agent.siteName(), QStringLiteral("Unknown Site"), false));
  dictionary.insert(QStringLiteral("siteLocation"),
                    siteValue(agent.siteLocation(), QStringLiteral("Unknown Location"), false));
  dictionary.insert(QStringLiteral("siteTime"), WeatherAgent::formattedTime(Clock::now()));
  // The order matters where keys coincide: insert() replaces an existing entry, so the entries
  // inserted below win over a service's entry of the same key.
  for (const UploadService* service : agent.services())
    if (service) service->addSiteDictionaryEntries(dictionary);
  dictionary.insert(QStringLiteral("longitude"), siteValue(agent.siteLongitude(), QStringLiteral("0"), false));
  dictionary.insert(QStringLiteral("latitude"), siteValue(agent.siteLatitude(), QStringLiteral("0"), false));
  const QString version = QCoreApplication::applicationVersion();
  dictionary.insert(QStringLiteral("cxVersion"), version.isEmpty() ? QStringLiteral("Unknown Version") : version);
  const QString report = agent.report();
  // Null means there is no report; a report that is empty but not null is passed on as an empty
  // text.
  if (report.isNull()) {
    dictionary.insert(QStringLiteral("weatherReport"), QStringLiteral("Report unavailable."));
  } else {
    // Templates put the report into one line of HTML or text.
    QString oneLine = report;
    // The pair must go before the single characters, so that "Rain\r\nWind" becomes "Rain Wind"
    // with one space; replacing \n and \r separately would leave two.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Unicode's line separator, and below it the paragraph separator, which also break a line.
    oneLine.replace(QChar(0x2028), QLatin1Char(' '));
    oneLine.replace(QChar(0x2029), QLatin1Char(' '));
    dictionary.insert(QStringLiteral("weatherReport"), oneLine);
  }
  dictionary.insert(QStringLiteral("agentName"), agent.agentName());
  return dictionary;
}

}  // namespace agent_descriptions
