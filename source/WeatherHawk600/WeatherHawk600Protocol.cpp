// WeatherHawk 600 Series and Signature Series stations (solid-state sensors on a Campbell
// Scientific logger with a web server).
//
// Transport: HTTP/1.1 GET to the station's web server, host[:port] from the settings (port 80
// when none is given). One request per poll interval, 10 s time-out, never two at once.
//
// Message sequence:
//   GET /get_public_tbl.cgi?A=1 -> 200, the public table as an XML document
//
// Document: the root element's children are the rows. A row's first child holds the row name as
// its text, its second the value as its text, in metric units; the names of rows and cells are
// not read. A row with fewer than two children is skipped. Names compare exactly (case
// matters), the first row of the map below that matches wins; a value without a leading number
// reads 0.
//
//   row name          target                  conversion
//   Latitude          site latitude           the text, when a number from -90 to 90
//   Longitude         site longitude          the text, when a number from -180 to 180
//   Altitude_m        site elevation          "<text> meters", when a number of metres in range
//   BatVolt_V         stationBattery          none (V)
//   Solar             solarRadiation          none (W/m2)
//   AirTemp_C         temperature             C -> F
//   RH                humidity                none (%)
//   Barometer_KPa     relativeBarometricPressure  kPa -> inHg
//   WindSpeed_ms      windSpeed               m/s -> mph
//   WindDirect_deg    windDirection           none (degrees)
//   WindGust_ms       windGust                m/s -> mph
//   RainYearly_mm     yearRain                mm -> in
//   SnowYearly_mm     yearSnow                mm -> in
//   WindChill         windChill               C -> F
//   DewPoint          dewPoint                C -> F
//   BPOffset_KPa, Int_timer, RainReset, SnowReset, Snow_Acc_Yearly, Percip_Type,
//   DailyETo_mm, DailyTemp_Max, DailyTemp_Min, DailyWS_Max, any other: not read
//
// No checksum.

#include "WeatherHawk600Protocol.h"

#include <array>

#include "Agents/SitePosition.h"
#include "Agents/StationXml.h"
#include "TextNumber.h"
#include "WeatherConverter.h"

namespace WeatherHawk600Protocol {

namespace {

using Conversion = double (*)(double);

double asIs(double value) { return value; }

struct Row {
  const char* name;
  const char* key;
  Conversion convert;
};

constexpr std::array<Row, 12> kReadRows = {{
    {"BatVolt_V", "stationBattery", asIs},
    {"Solar", "solarRadiation", asIs},
    {"AirTemp_C", "temperature", WeatherConverter::celsiusToFahrenheit},
    {"RH", "humidity", asIs},
    {"Barometer_KPa", "relativeBarometricPressure", WeatherConverter::kilopascalsToInchesOfMercury},
    {"WindSpeed_ms", "windSpeed", WeatherConverter::metersPerSecondToMilesPerHour},
    {"WindDirect_deg", "windDirection", asIs},
    {"WindGust_ms", "windGust", WeatherConverter::metersPerSecondToMilesPerHour},
    {"RainYearly_mm", "yearRain", WeatherConverter::millimetersToInches},
    {"SnowYearly_mm", "yearSnow", WeatherConverter::millimetersToInches},
    {"WindChill", "windChill", WeatherConverter::celsiusToFahrenheit},
    {"DewPoint", "dewPoint", WeatherConverter::celsiusToFahrenheit},
}};

}  // namespace

PublicTable decodePublicTable(const QString& document) {
  PublicTable table;
  const std::optional<StationXmlNode> root = StationXml::parseDocument(document, &table.errorText);
  if (!root) return table;
  table.wellFormed = true;
  for (const StationXmlNode& row : root->children) {
    if (!row.isElement() || row.children.size() < 2) continue;
    const QString name = row.children[0].stringValue();
    const QString value = row.children[1].stringValue();
    const auto position = [&](bool valid, std::optional<QString>& field, const QString& text) {
      if (valid)
        field = text;
      else
        table.rejectedPosition.append(QStringLiteral("%1 \"%2\"").arg(name, value));
    };
    if (name == QLatin1String("Latitude")) {
      position(SitePosition::isLatitude(value), table.latitude, value);
    } else if (name == QLatin1String("Longitude")) {
      position(SitePosition::isLongitude(value), table.longitude, value);
    } else if (name == QLatin1String("Altitude_m")) {
      position(SitePosition::isElevationInMeters(value), table.elevation, QStringLiteral("%1 meters").arg(value));
    } else {
      for (const Row& read : kReadRows) {
        if (name != QLatin1String(read.name)) continue;
        table.values.append({QString::fromLatin1(read.key), read.convert(leadingDouble(value))});
        break;
      }
    }
  }
  return table;
}

}  // namespace WeatherHawk600Protocol
