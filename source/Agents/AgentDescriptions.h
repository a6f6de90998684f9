#pragma once
// The agent's published forms: the XML and JSON descriptions that the web pages and the FTP
// upload carry, and the entries of the site dictionary that every station's page templates share
// (a driver's siteDictionary() adds its properties' entries to them).

#include <QString>
#include <QVariantMap>

class WeatherAgent;

namespace agent_descriptions {

QString xmlDescription(const WeatherAgent& agent);
QString jsonDescription(const WeatherAgent& agent);
QVariantMap commonSiteDictionary(const WeatherAgent& agent);

}  // namespace agent_descriptions
