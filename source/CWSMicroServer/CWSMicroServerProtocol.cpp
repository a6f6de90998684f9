// Columbia Weather Systems Weather MicroServer (serving the readings of the maker's Orion,
// Pulsar, Capricorn and Magellan stations).
//
// Transport: HTTP/1.1 GET to the MicroServer's web server, host[:port] from the settings
// (default port 2051). One request per poll interval, 10 s time-out, never two at once.
//
// Message sequence:
//   GET /latestsampledata.xml -> 200, an XML document
//
// Document: the root element's child elements are the measurements; each carries its tag in the
// attribute "name", its text is the value in the unit the MicroServer is set to report. The agent
// expects US units, which are the storage units (the vapour and air pressures too in inHg).
// Element names, other attributes and deeper levels are not read. Tags compare exactly (case
// matters); a text without a leading number reads 0.
//
//   tag                        property                                  unit
//   mtTemp1                    temperature                               F
//   mtWindChill                windChill                                 F
//   mtHeatIndex                heatIndex                                 F
//   mtDewPoint                 dewPoint                                  F
//   mtWetBulbGlobeTemp         wetBulbGlobeTemperature                   F
//   mtWetBulbTemp              wetBulbTemperature                        F
//   mtSaturatedVaporPressure   saturatedVaporPressure                    inHg
//   mtVaporPressure            vaporPressure                             inHg
//   mtDryAirPressure           dryAirPressure                            inHg
//   mtRelHumidity              humidity                                  %
//   mtRawBaromPress            absoluteBarometricPressure                inHg
//   mtAdjBaromPress            relativeBarometricPressure                inHg
//   mtWindSpeed                windSpeed                                 mph
//   mtAdjWindDir               windDirection                             degrees
//   mtRainToday                dayRain                                   in
//   mtRainThisWeek             weekRain                                  in
//   mtRainThisMonth            monthRain                                 in
//   mtRainThisYear             yearRain                                  in
//   mtRainRate                 rainRate                                  in/h
//   mtRainLastHr               hourRain                                  in
//   mt3SecRollAvgWindDir       threeSecondRollingAverageWindDirection    degrees
//   mt3SecRollAvgWindSpeed     threeSecondRollingAverageWindSpeed        mph
//   mt2MinWindGustDir          twoMinuteWindGustDirection                degrees
//   mt2MinWindGustSpeed        twoMinuteWindGustSpeed                    mph
//   mt10MinWindGustDir         tenMinuteWindGustDirection                degrees
//   mt10MinWindGustSpeed       tenMinuteWindGustSpeed                    mph
//   mt60MinWindGustDir         sixtyMinuteWindGustDirection              degrees
//   mt60MinWindGustSpeed       sixtyMinuteWindGustSpeed                  mph
//
// No checksum.

#include "CWSMicroServerProtocol.h"

#include <array>

#include "Agents/StationXml.h"
#include "TextNumber.h"

namespace CWSMicroServerProtocol {

namespace {

struct TagRow {
  const char* tag;
  const char* key;
};

constexpr std::array<TagRow, 28> kTags = {{
    {"mtTemp1", "temperature"},
    {"mtWindChill", "windChill"},
    {"mtHeatIndex", "heatIndex"},
    {"mtDewPoint", "dewPoint"},
    {"mtWetBulbGlobeTemp", "wetBulbGlobeTemperature"},
    {"mtWetBulbTemp", "wetBulbTemperature"},
    {"mtSaturatedVaporPressure", "saturatedVaporPressure"},
    {"mtVaporPressure", "vaporPressure"},
    {"mtDryAirPressure", "dryAirPressure"},
    {"mtRelHumidity", "humidity"},
    {"mtRawBaromPress", "absoluteBarometricPressure"},
    {"mtAdjBaromPress", "relativeBarometricPressure"},
    {"mtWindSpeed", "windSpeed"},
    {"mtAdjWindDir", "windDirection"},
    {"mtRainToday", "dayRain"},
    {"mtRainThisWeek", "weekRain"},
    {"mtRainThisMonth", "monthRain"},
    {"mtRainThisYear", "yearRain"},
    {"mtRainRate", "rainRate"},
    {"mtRainLastHr", "hourRain"},
    {"mt3SecRollAvgWindDir", "threeSecondRollingAverageWindDirection"},
    {"mt3SecRollAvgWindSpeed", "threeSecondRollingAverageWindSpeed"},
    {"mt2MinWindGustDir", "twoMinuteWindGustDirection"},
    {"mt2MinWindGustSpeed", "twoMinuteWindGustSpeed"},
    {"mt10MinWindGustDir", "tenMinuteWindGustDirection"},
    {"mt10MinWindGustSpeed", "tenMinuteWindGustSpeed"},
    {"mt60MinWindGustDir", "sixtyMinuteWindGustDirection"},
    {"mt60MinWindGustSpeed", "sixtyMinuteWindGustSpeed"},
}};

}  // namespace

QString propertyKeyForTag(const QString& tag) {
  for (const TagRow& row : kTags)
    if (tag == QLatin1String(row.tag)) return QString::fromLatin1(row.key);
  return {};
}

Sample decodeLatestSample(const QString& document) {
  Sample sample;
  const std::optional<StationXmlNode> root = StationXml::parseDocument(document, &sample.errorText);
  if (!root) return sample;
  sample.wellFormed = true;
  for (const StationXmlNode* measurement : root->childElements()) {
    const auto tag = measurement->attributes.constFind(QStringLiteral("name"));
    if (tag == measurement->attributes.constEnd()) continue;
    const QString key = propertyKeyForTag(*tag);
    if (key.isEmpty()) continue;
    sample.values.append({key, leadingDouble(measurement->stringValue())});
  }
  return sample;
}

}  // namespace CWSMicroServerProtocol
