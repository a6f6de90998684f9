// Texas Weather Instruments web stations.
//
// Transport: HTTP/1.1 GET to the station's own web server, host[:port] from the settings (NWS
// and RWS default port 8080, WRL-WLS 8070). One request per poll interval, 10 s time-out, never
// two at once. No authentication.
//
// Message sequence:
//   NWS, RWS:  GET /details.xml   -> 200, an XML document
//   WRL-WLS:   GET /twidata.txt   -> 200, a fixed-layout text
//
// details.xml: the root element's children are groups; the first group named "owd_TXWX6018"
// holds the readings, one element per quantity, its text a decimal number in the storage unit
// (no conversion). Other groups, other elements and deeper levels are not read; a name that
// occurs twice is read twice (the later value stays). A text without a leading number reads 0.
//
//   element                 property                      unit
//   mBarometricPressure     relativeBarometricPressure    inHg
//   mTemperaturePrimary     temperature1                  F
//   mTemperature2           temperature2                  F
//   mTemperature3           temperature3                  F
//   mHumidity               humidity                      %
//   mDewPoint               dewPoint                      F
//   mHeatIndex              heatIndex                     F
//   mWindSpeed1             windSpeed                     mph
//   mWindDirection1         windDirection                 degrees
//   mWindChill              windChill                     F
//   mRainfallRate           rainRate                      in/h
//   mRainDaily              dayRain                       in
//   mRainMonthly            monthRain                     in
//   mSolar                  solarRadiation                W/m2
//
// twidata.txt: lines end in LF (a trailing LF makes a 20th, empty line), 19 or 20 lines in all.
// Fields are separated by runs of white space. Lines 0, 1, 7 and 17 (from 0) are read, each only
// when it has its field count; the others are the station's own. The console's serial answers
// (documented in the WRL manual) are the model of these lines: line 17 is the high-resolution
// answer, line 0 the current-conditions answer, line 1 the calculated values. A temperature ends
// in its unit letter, F or C as the console is set; Celsius is converted to Fahrenheit.
//
//   line 17, 16 fields:  "24/03/14 09:21:44 157 004.3MPH 052F 069.2F 078.5F 069% 30.041F x x 3 ..."
//     0+1  date "yy/MM/dd" and time "HH:mm:ss", local time, the year 20yy -> the sample time
//     2    whole                    windDirection (degrees)
//     3    less "MPH", decimal      windSpeed (mph)
//     4    ending "K": less 1, whole -> solarRadiation (W/m2)
//          else: less 1, whole      -> temperature1 (F or C); the other one is hidden and invalid
//     5    less 1, decimal          temperature2 (F or C)
//     6    less 1, decimal          temperature3 (F or C)
//     7    less "%", whole          humidity (%)
//     8    less 1 (trend), decimal  relativeBarometricPressure (inHg)
//     11   whole                    lightning (events in the last minute)
//   line 0, 12 fields:   "9:21 03/14/24 SSE 04MPH 052F 069F 078F 099% 30.04R 00.19\"D 01.38\"M 11.78\"T"
//     8    last character R, F, other -> relativeBarometricPressureDirection "Rising", "Falling", "Steady"
//     9    less 2, decimal          dayRain (in)
//     10   less 2, decimal          monthRain (in)
//     11   less 2, decimal          totalRain (in)
//   line 1, 3 fields:    "045*F 052*F 052*F"
//     0    less 2, decimal          dewPoint (F or C)
//     1    less 2, decimal          heatIndex (F or C)
//     2    less 2, decimal          windChill (F or C)
//   line 7, 9 fields:
//     6    decimal                  rainRate (in/h)
//
// "less n" is the field without its last n characters; a field shorter than that holds no
// number and sets nothing; one exactly that long reads 0. "whole" is the integer part of the
// leading number (12.7 gives 12). Numbers are read as C's strtod reads them in the C locale.
// No checksum.

#include "TWIProtocol.h"

#include <QStringList>
#include <array>
#include <cmath>

#include "Agents/StationLocalTime.h"
#include "Agents/StationXml.h"
#include "TextNumber.h"
#include "WeatherConverter.h"

namespace TWIProtocol {

namespace {

struct DetailsElement {
  const char* element;
  const char* key;
};

constexpr std::array<DetailsElement, 14> kDetailsElements = {{
    {"mBarometricPressure", "relativeBarometricPressure"},
    {"mTemperaturePrimary", "temperature1"},
    {"mTemperature2", "temperature2"},
    {"mTemperature3", "temperature3"},
    {"mHumidity", "humidity"},
    {"mDewPoint", "dewPoint"},
    {"mHeatIndex", "heatIndex"},
    {"mWindSpeed1", "windSpeed"},
    {"mWindDirection1", "windDirection"},
    {"mWindChill", "windChill"},
    {"mRainfallRate", "rainRate"},
    {"mRainDaily", "dayRain"},
    {"mRainMonthly", "monthRain"},
    {"mSolar", "solarRadiation"},
}};

const QString kDataElement = QStringLiteral("owd_TXWX6018");

constexpr int kLine17Fields = 16;
constexpr int kLine0Fields = 12;
constexpr int kLine1Fields = 3;
constexpr int kLine7Fields = 9;

QStringList fieldsOf(const QString& line) {
  QStringList fields;
  QString current;
  for (const QChar c : line) {
    if (c.isSpace()) {
      if (!current.isEmpty()) fields.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  if (!current.isEmpty()) fields.append(current);
  return fields;
}

// The field without its last `n` characters; none when it is shorter than that.
std::optional<QString> less(const QString& field, int n) {
  if (field.size() < n) return std::nullopt;
  return field.left(field.size() - n);
}

double decimal(const QString& text) { return leadingDouble(text); }
double whole(const QString& text) { return double(leadingInteger(text)); }

// A temperature whose unit letter is C is the console's Celsius reading.
double temperature(double value, const QString& field) {
  return field.endsWith(QLatin1Char('C'), Qt::CaseInsensitive) ? WeatherConverter::celsiusToFahrenheit(value) : value;
}

void read17(const QStringList& f, TwiDataReading& reading) {
  auto& values = reading.values;
  reading.sampleTime = parseSampleTime(f[0], f[1]);
  values.append({QStringLiteral("windDirection"), whole(f[2])});
  if (const auto speed = less(f[3], 3)) values.append({QStringLiteral("windSpeed"), decimal(*speed)});
  const bool solar = f[4].endsWith(QLatin1Char('K'));
  reading.field4IsSolar = solar;
  if (const auto field4 = less(f[4], 1)) {
    if (solar)
      values.append({QStringLiteral("solarRadiation"), whole(*field4)});
    else
      values.append({QStringLiteral("temperature1"), temperature(whole(*field4), f[4])});
  }
  if (const auto t2 = less(f[5], 1)) values.append({QStringLiteral("temperature2"), temperature(decimal(*t2), f[5])});
  if (const auto t3 = less(f[6], 1)) values.append({QStringLiteral("temperature3"), temperature(decimal(*t3), f[6])});
  if (const auto rh = less(f[7], 1)) values.append({QStringLiteral("humidity"), whole(*rh)});
  if (const auto bar = less(f[8], 1)) values.append({QStringLiteral("relativeBarometricPressure"), decimal(*bar)});
  values.append({QStringLiteral("lightning"), whole(f[11])});
}

void read0(const QStringList& f, TwiDataReading& reading) {
  const QString& trend = f[8];
  if (trend.endsWith(QLatin1Char('R')))
    reading.pressureDirection = QStringLiteral("Rising");
  else if (trend.endsWith(QLatin1Char('F')))
    reading.pressureDirection = QStringLiteral("Falling");
  else
    reading.pressureDirection = QStringLiteral("Steady");
  if (const auto day = less(f[9], 2)) reading.values.append({QStringLiteral("dayRain"), decimal(*day)});
  if (const auto month = less(f[10], 2)) reading.values.append({QStringLiteral("monthRain"), decimal(*month)});
  if (const auto total = less(f[11], 2)) reading.values.append({QStringLiteral("totalRain"), decimal(*total)});
}

void read1(const QStringList& f, TwiDataReading& reading) {
  static const char* const kKeys[] = {"dewPoint", "heatIndex", "windChill"};
  for (int i = 0; i < kLine1Fields; ++i)
    if (const auto value = less(f[i], 2))
      reading.values.append({QString::fromLatin1(kKeys[i]), temperature(decimal(*value), f[i])});
}

void read7(const QStringList& f, TwiDataReading& reading) {
  reading.values.append({QStringLiteral("rainRate"), decimal(f[6])});
}

}  // namespace

DetailsReading decodeDetails(const QString& document) {
  DetailsReading reading;
  QString error;
  const std::optional<StationXmlNode> root = StationXml::parseDocument(document, &error);
  if (!root) {
    reading.error = DetailsError::NotXML;
    reading.errorText = error;
    return reading;
  }
  const StationXmlNode* data = root->firstChildElement(kDataElement);
  if (!data) {
    reading.error = DetailsError::NoDataElement;
    return reading;
  }
  for (const StationXmlNode* element : data->childElements()) {
    for (const DetailsElement& row : kDetailsElements) {
      if (element->name != QLatin1String(row.element)) continue;
      reading.values.append({QString::fromLatin1(row.key), leadingDouble(element->stringValue())});
      break;
    }
  }
  return reading;
}

TwiDataReading decodeTwiData(const QString& text) {
  TwiDataReading reading;
  const QStringList lines = text.split(QLatin1Char('\n'));
  reading.lineCount = int(lines.size());
  if (lines.size() != 19 && lines.size() != 20) {
    reading.error = TwiDataError::BadLineCount;
    return reading;
  }
  const QStringList line17 = fieldsOf(lines[17]);
  if (line17.size() == kLine17Fields) {
    reading.line17Read = true;
    read17(line17, reading);
  }
  const QStringList line0 = fieldsOf(lines[0]);
  if (line0.size() == kLine0Fields) {
    reading.line0Read = true;
    read0(line0, reading);
  }
  const QStringList line1 = fieldsOf(lines[1]);
  if (line1.size() == kLine1Fields) {
    reading.line1Read = true;
    read1(line1, reading);
  }
  const QStringList line7 = fieldsOf(lines[7]);
  if (line7.size() == kLine7Fields) {
    reading.line7Read = true;
    read7(line7, reading);
  }
  if (!reading.line17Read && !reading.line0Read && !reading.line1Read && !reading.line7Read)
    reading.error = TwiDataError::NoLineRead;
  return reading;
}

std::optional<QDateTime> parseSampleTime(const QString& date, const QString& time) {
  const QStringList ymd = date.split(QLatin1Char('/'));
  const QStringList hms = time.split(QLatin1Char(':'));
  if (ymd.size() != 3 || hms.size() != 3) return std::nullopt;
  int parts[6];
  const QStringList all = ymd + hms;
  for (int i = 0; i < 6; ++i) {
    const QString& part = all[i];
    if (part.size() != 2 || !part[0].isDigit() || !part[1].isDigit()) return std::nullopt;
    parts[i] = part.toInt();
  }
  // The station writes two-digit years; its clock runs in this century.
  const QDate day(2000 + parts[0], parts[1], parts[2]);
  const QTime clock(parts[3], parts[4], parts[5]);
  if (!day.isValid() || !clock.isValid()) return std::nullopt;
  // A clock that has not moved on at the start of summer time reads the hour skipped.
  const QDateTime stamp = StationLocalTime::momentAfter(day, clock, std::nullopt);
  if (!stamp.isValid()) return std::nullopt;
  return stamp;
}

}  // namespace TWIProtocol
