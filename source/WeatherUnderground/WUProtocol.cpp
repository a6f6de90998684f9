// Weather Underground as a data source: the current observation of a personal station or an
// airport, from the service's XML interface (retired by the service; a compatible server may
// stand in for it).
//
// Transport: HTTP/1.1 GET to the API host (a setting), port 80, header "User-Agent: Cirrolux".
// One request per poll interval, 10 s time-out, never two at once. The API key (a setting) is
// part of the path and never appears in the log.
//
// Message sequence:
//   GET /api/<key>/geolookup/conditions/q/pws:<stationID>.xml    (5 or more characters)
//   GET /api/<key>/geolookup/conditions/q/icao:<stationID>.xml   (fewer: an airport code)
//   -> 200, <response> ... </response>
//
// Reply: the root's children in order, those whose text is empty skipped:
//   <error><type/><description>text</description></error>   the service refused; nothing after
//                                                            it is read (without a description
//                                                            its text says what went wrong)
//   <current_observation> ... </current_observation>         the fields below
//   anything else                                            not read
// A reply is an observation only with a current_observation holding at least one reading (a
// number or a text of the table below, not only the station's place or its icon).
//
//   field of current_observation    target                      reading
//   observation_location/latitude   site latitude               text, a number from -90 to 90
//   observation_location/longitude  site longitude              text, a number from -180 to 180
//   observation_location/full       site location               text
//   observation_location/elevation  site elevation              text ("656 ft"), in range
//   station_id                      site name                   "Station <text>"
//   temp_f                          temperature                 F
//   dewpoint_f                      dewPoint                    F
//   relative_humidity               humidity                    % ("59%" reads 59)
//   wind_degrees                    windDirection               degrees
//   wind_mph                        windSpeed                   mph
//   wind_gust_mph                   windGust                    mph
//   windchill_f                     windChill                   F, "NA" leaves it
//   heat_index_f                    heatIndex                   F, "NA" leaves it
//   pressure_in                     relativeBarometricPressure  inHg
//   pressure_trend                  barometricTrend             "+" Rising, "-" Falling, "0" Steady
//   weather                         weather                     text
//   solarradiation                  solarRadiation              W/m2
//   UV                              uvIndex                     index
//   precip_1hr_in                   rainOneHour                 in
//   precip_today_in                 dayRain                     in
//   visibility_mi                   visibility                  miles -> inches
//   icon_url                        the condition icon's address
//
// Numbers are the leading decimal number of the text (C's strtod in the C locale). An element
// whose text is empty leaves its target as it was. No checksum.

#include "WUProtocol.h"

#include <QUrl>
#include <array>

#include "Agents/SitePosition.h"
#include "Agents/StationXml.h"
#include "TextNumber.h"
#include "WeatherConverter.h"

namespace WUProtocol {

namespace {

struct NumberField {
  const char* element;
  const char* key;
  bool notAvailableMarker;  // "NA" means no value
};

constexpr std::array<NumberField, 13> kNumberFields = {{
    {"temp_f", "temperature", false},
    {"dewpoint_f", "dewPoint", false},
    {"relative_humidity", "humidity", false},
    {"wind_degrees", "windDirection", false},
    {"wind_mph", "windSpeed", false},
    {"wind_gust_mph", "windGust", false},
    {"windchill_f", "windChill", true},
    {"heat_index_f", "heatIndex", true},
    {"pressure_in", "relativeBarometricPressure", false},
    {"solarradiation", "solarRadiation", false},
    {"UV", "uvIndex", false},
    {"precip_1hr_in", "rainOneHour", false},
    {"precip_today_in", "dayRain", false},
}};

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

void readLocation(const StationXmlNode& location, Reply& reply) {
  for (const StationXmlNode* field : location.childElements()) {
    const QString text = field->stringValue();
    if (text.isEmpty()) continue;
    const auto position = [&](bool valid, std::optional<QString>& target) {
      if (valid)
        target = text;
      else
        reply.rejectedPosition.append(QStringLiteral("%1 \"%2\"").arg(field->name, text));
    };
    if (field->name == QLatin1String("latitude"))
      position(SitePosition::isLatitude(text), reply.latitude);
    else if (field->name == QLatin1String("longitude"))
      position(SitePosition::isLongitude(text), reply.longitude);
    else if (field->name == QLatin1String("full"))
      reply.location = text;
    else if (field->name == QLatin1String("elevation"))
      position(SitePosition::isElevationText(text), reply.elevation);
  }
}

void readObservation(const StationXmlNode& observation, Reply& reply) {
  for (const StationXmlNode* field : observation.childElements()) {
    const QString text = field->stringValue();
    if (text.isEmpty()) continue;
    const QString& name = field->name;
    if (name == QLatin1String("observation_location")) {
      readLocation(*field, reply);
    } else if (name == QLatin1String("station_id")) {
      reply.siteName = QStringLiteral("Station %1").arg(text);
    } else if (name == QLatin1String("pressure_trend")) {
      reply.texts.append({QStringLiteral("barometricTrend"), pressureTrendText(text)});
    } else if (name == QLatin1String("weather")) {
      reply.texts.append({QStringLiteral("weather"), text});
    } else if (name == QLatin1String("visibility_mi")) {
      reply.numbers.append({QStringLiteral("visibility"), WeatherConverter::milesToInches(leadingDouble(text))});
    } else if (name == QLatin1String("icon_url")) {
      reply.iconURL = text;
    } else {
      for (const NumberField& number : kNumberFields) {
        if (name != QLatin1String(number.element)) continue;
        if (number.notAvailableMarker && text == QLatin1String("NA")) break;
        reply.numbers.append({QString::fromLatin1(number.key), leadingDouble(text)});
        break;
      }
    }
  }
}

}  // namespace

bool isAirportCode(const QString& stationID) { return stationID.size() < kPersonalStationIDLength; }

QString requestPath(const QString& apiKey, const QString& stationID) {
  const QString query = isAirportCode(stationID) ? QStringLiteral("icao:") : QStringLiteral("pws:");
  return QStringLiteral("/api/%1/geolookup/conditions/q/%2%3.xml").arg(encoded(apiKey), query, encoded(stationID));
}

QString loggableRequestPath(const QString& stationID) { return requestPath(QStringLiteral("XXXXX"), stationID); }

QString pressureTrendText(const QString& trend) {
  if (trend == QLatin1String("+")) return QStringLiteral("Rising");
  if (trend == QLatin1String("-")) return QStringLiteral("Falling");
  if (trend == QLatin1String("0")) return QStringLiteral("Steady");
  return trend;
}

Reply decodeReply(const QString& document) {
  Reply reply;
  const std::optional<StationXmlNode> root = StationXml::parseDocument(document, &reply.errorText);
  if (!root) return reply;
  reply.errorText.clear();
  reply.outcome = Reply::Outcome::Observation;
  for (const StationXmlNode* child : root->childElements()) {
    if (child->stringValue().isEmpty()) continue;
    if (child->name == QLatin1String("error")) {
      reply = Reply{};
      reply.outcome = Reply::Outcome::ServiceError;
      const StationXmlNode* description = child->firstChildElement(QStringLiteral("description"));
      reply.errorText = description ? description->stringValue() : QString();
      // No description (or an empty one): the error's own text ("keynotfound") still tells.
      if (reply.errorText.trimmed().isEmpty()) reply.errorText = child->stringValue().simplified();
      return reply;
    }
    if (child->name == QLatin1String("current_observation")) readObservation(*child, reply);
  }
  if (reply.numbers.isEmpty() && reply.texts.isEmpty()) {
    reply = Reply{};
    reply.outcome = Reply::Outcome::NoObservation;
    reply.errorText = QStringLiteral("The reply holds no current observation.");
  }
  return reply;
}

}  // namespace WUProtocol
