// Kestrel 4000-series meter: see KestrelProtocol.h for the API.
//
// Transport
//   A Bluetooth serial port at 9600 baud, 8 data bits, no parity, 1 stop bit. The meter answers
//   single-letter commands ending in CR and shows the prompt "> " when it is ready for the next.
//
// Message sequence (-> to the meter, <- from it)
//   -> "D" seconds CR     <- "ok\r\n> "        set the clock: seconds from 2000-01-01 00:00:00 UTC
//   -> "B\r"              <- "B\r\n" "> "      the stored log as a listing, then "> "
//   -> "A\r"              <- "> "              clear the stored log (the meter may take seconds)
//   -> "S\r"              <- "S\r\n" "> "      a snapshot of the current readings as a listing,
//                                              then "> "
//
// Listing: lines ending in CR LF, columns separated by commas.
//   line 1   codes    e.g. DT,TP,RH,MO
//   line 2   units    e.g. s,°F,%,-
//   line 3+  values   e.g. 403372801,68.5,45.0,0
//   then the prompt "> " at the start of what would be the next line.
//
// Codes                                         Units (value -> storage unit)
//   AV air velocity      TP temperature           mph, °F, %, inHg, ft, °, deg    unchanged
//   AF air flow          WC wind chill            °C                              to °F
//   MG direction (mag.)  RH, HR humidity          mb, hPa (any case)              to inHg
//   TR direction (true)  EV evaporation rate      m                               metres to feet
//   WS wind speed        CT concrete temperature  kt                              knots to mph
//   CW crosswind         HI heat index            m/s                             to mph
//   HW headwind          DP dew point             Bft                             Beaufort to mph
//   WB wet bulb          AP pressure (absolute)   anything else                   no value
//   BP pressure (rel.)   AL altitude
//   DA density altitude  AD air density
//   RA air density (relative)
//   DT the record's time (seconds from 2000-01-01 00:00:00 UTC)   MO ignored
//
// Units of air flow, air density and evaporation rate, as the meter offers them (the "3" and "2"
// may come as superscripts):
//   cfm, lb/ft3, lb/ft2/hr                       unchanged
//   m3/hr, m3/m, m3/s, L/s                         to cubic feet per minute
//   kg/m3                                          to pounds per cubic foot
//   kg/m2/hr                                       to pounds per square foot and hour
// The degree sign arrives as one byte 0xB0 (Latin-1) or as UTF-8 (0xC2 0xB0).

#include "KestrelProtocol.h"

#include <QStringDecoder>
#include <cmath>

#include "WeatherConverter.h"

namespace KestrelProtocol {

namespace {

// 2000-01-01 00:00:00 UTC in seconds from 1970.
constexpr qint64 kMeterEpoch = 946684800;

struct CodeRow {
  const char* code;
  const char* key;
};

constexpr CodeRow kCodes[] = {
    {"AV", "airVelocity"},
    {"AF", "airFlow"},
    {"MG", "compassMagneticDirection"},
    {"TR", "compassTrueDirection"},
    {"WS", "windSpeed"},
    {"CW", "crosswind"},
    {"HW", "headwind"},
    {"TP", "temperature"},
    {"WC", "windChill"},
    {"RH", "humidity"},
    {"HR", "humidity"},
    {"EV", "evaporationRate"},
    {"CT", "concreteTemperature"},
    {"HI", "heatIndex"},
    {"DP", "dewPoint"},
    {"WB", "wetBulb"},
    {"AP", "absoluteBarometricPressure"},
    {"BP", "relativeBarometricPressure"},
    {"AL", "altitude"},
    {"DA", "densityAltitude"},
    {"AD", "airDensity"},
    {"RA", "relativeAirDensity"},
};

const QString kDegree = QStringLiteral("\u00B0");

}  // namespace

QByteArray snapshotCommand() { return QByteArrayLiteral("S\r"); }
QByteArray logCommand() { return QByteArrayLiteral("B\r"); }
QByteArray clearCommand() { return QByteArrayLiteral("A\r"); }

QByteArray setClockCommand(const QDateTime& now) {
  const double seconds = double(now.toMSecsSinceEpoch()) / 1000.0 - double(kMeterEpoch);
  return "D" + QByteArray::number(qint64(std::llround(seconds))) + "\r";
}

QByteArray clockAcknowledgement() { return QByteArrayLiteral("ok\r\n> "); }
QByteArray snapshotEcho() { return QByteArrayLiteral("S\r\n"); }
QByteArray logEcho() { return QByteArrayLiteral("B\r\n"); }
QByteArray prompt() { return QByteArrayLiteral("> "); }
QByteArray lineEnd() { return QByteArrayLiteral("\r\n"); }

QStringList splitListingLine(QByteArrayView line) {
  while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n')) line.chop(1);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(line);
  if (utf8.hasError()) text = QString::fromLatin1(line);
  QStringList columns = text.split(QLatin1Char(','));
  for (QString& column : columns) column = column.trimmed();
  return columns;
}

std::optional<QString> propertyKeyForCode(const QString& code) {
  for (const CodeRow& row : kCodes)
    if (code == QLatin1String(row.code)) return QString::fromLatin1(row.key);
  return std::nullopt;
}

bool isTimeCode(const QString& code) { return code == QLatin1String("DT"); }

std::optional<QDateTime> meterTime(double seconds) {
  // Checked as a double: converting a number beyond what a qint64 holds is undefined.
  constexpr double kEarliestSeconds = -double(kMeterEpoch);                // 1970-01-01
  constexpr double kLatestSeconds = 253402300799.0 - double(kMeterEpoch);  // 9999-12-31 23:59:59
  if (!std::isfinite(seconds) || seconds < kEarliestSeconds || seconds >= kLatestSeconds + 1) return std::nullopt;
  return QDateTime::fromSecsSinceEpoch(kMeterEpoch + qint64(std::floor(seconds)), Qt::UTC);
}

std::optional<double> parseNumber(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> toStorageUnits(double value, const QString& unit) {
  static const QStringList unchanged = {QStringLiteral("mph"), kDegree + QLatin1Char('F'), QStringLiteral("%"),
                                        QStringLiteral("inHg"), QStringLiteral("ft"), kDegree, QStringLiteral("deg")};
  if (unchanged.contains(unit)) return value;
  if (unit == kDegree + QLatin1Char('C')) return WeatherConverter::celsiusToFahrenheit(value);
  if (unit.compare(QLatin1String("mb"), Qt::CaseInsensitive) == 0 ||
      unit.compare(QLatin1String("hPa"), Qt::CaseInsensitive) == 0)
    return WeatherConverter::hectopascalsToInchesOfMercury(value);
  if (unit == QLatin1String("m")) return WeatherConverter::metersToFeet(value);
  if (unit == QLatin1String("kt")) return WeatherConverter::knotsToMilesPerHour(value);
  if (unit == QLatin1String("m/s")) return WeatherConverter::metersPerSecondToMilesPerHour(value);
  if (unit == QLatin1String("Bft")) return WeatherConverter::beaufortToMilesPerHour(value);
  // Air flow, air density and evaporation rate; superscript digits read as plain ones.
  QString plain = unit;
  plain.replace(QChar(0x00B3), QLatin1Char('3')).replace(QChar(0x00B2), QLatin1Char('2'));
  constexpr double kCubicFeetPerCubicMeter = 35.314666721;
  constexpr double kPoundsPerSquareFootPerKilogramPerSquareMeter = 0.204816143;
  if (plain == QLatin1String("cfm") || plain == QLatin1String("lb/ft3") || plain == QLatin1String("lb/ft2/hr"))
    return value;
  if (plain == QLatin1String("m3/hr") || plain == QLatin1String("m3/h")) return WeatherConverter::cubicMetersPerHourToCubicFeetPerMinute(value);
  if (plain == QLatin1String("m3/m")) return value * kCubicFeetPerCubicMeter;
  if (plain == QLatin1String("m3/s")) return value * kCubicFeetPerCubicMeter * 60.0;
  if (plain == QLatin1String("L/s")) return value * kCubicFeetPerCubicMeter * 60.0 / 1000.0;
  if (plain == QLatin1String("kg/m3")) return WeatherConverter::kilogramsPerCubicMeterToPoundsPerCubicFoot(value);
  if (plain == QLatin1String("kg/m2/hr")) return value * kPoundsPerSquareFootPerKilogramPerSquareMeter;
  return std::nullopt;
}

std::optional<QDateTime> recordTime(const QStringList& codes, const QStringList& values) {
  const qsizetype columns = std::min(codes.size(), values.size());
  for (qsizetype i = 0; i < columns; ++i)
    if (isTimeCode(codes.at(i)))
      if (const std::optional<double> seconds = parseNumber(values.at(i))) return meterTime(*seconds);
  return std::nullopt;
}

std::vector<Reading> readDataLine(const QStringList& codes, const QStringList& units, const QStringList& values,
                                  const QDateTime& now) {
  std::vector<Reading> readings;
  QDateTime recordTime = now;
  const qsizetype columns = std::min(codes.size(), values.size());
  for (qsizetype i = 0; i < columns; ++i) {
    const QString& code = codes.at(i);
    if (isTimeCode(code)) {
      // A time that is not a number, or no date, leaves the record at the time it had.
      if (const std::optional<double> seconds = parseNumber(values.at(i)))
        if (const std::optional<QDateTime> time = meterTime(*seconds)) recordTime = *time;
      continue;
    }
    const std::optional<QString> key = propertyKeyForCode(code);
    if (!key) continue;
    Reading reading{*key, recordTime, std::nullopt};
    if (const std::optional<double> number = parseNumber(values.at(i)))
      reading.value = toStorageUnits(*number, units.value(i));
    if (reading.value && !std::isfinite(*reading.value)) reading.value.reset();
    readings.push_back(std::move(reading));
  }
  return readings;
}

}  // namespace KestrelProtocol
