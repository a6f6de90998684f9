// Peet Bros ULTIMETER serial output: see PeetBrosProtocol.h for the API.
//
// Transport
//   2400 baud, 8 data bits, no parity, 1 stop bit, no flow control (or hardware). Directly on a
//   serial port, or through a network-to-serial adapter carrying the same bytes. The station
//   sends on its own, one record per line, each line ending in CR LF; there is no checksum.
//
// Message sequence (-> to the station, <- from it)
//   -> ">A" dddd mmmm CR, ">U" yyyy CR    set the clock (optional): day of year from 0, minute of
//                                         the day, year; four decimal digits each
//   -> ">I" CR                            start sending
//   <- one line after another, for as long as the link lasts:
//        data logger mode   about two a second
//        packet mode        one every five minutes
//        complete record    continuously
//        complete history   continuously (models after 2003)
//
// Line format: a header, then fields of four ASCII hex digits each, most significant first,
// then CR LF. A field starting with "-" ("----") is a sensor the station does not have. L is the
// length of the whole line, CR LF included; offsets count from the line's first character.
//
// Encodings
//   wind speeds         unsigned, 0.1 km/h
//   wind direction      low byte 0..255 in 1/255 of a circle; the high byte is 00, or FF once a
//                       direction calibration has been entered, and is ignored
//   temperatures        signed, 0.1 °F; above 0xF000 negative (0xFFEC is -2.0 °F)
//   rain totals         unsigned, 0.01 in (0.1 mm on a gauge that measures in 0.1 mm)
//   barometer           unsigned, 0.1 hPa
//   humidities          unsigned, 0.1 %
//
// Data logger mode: header "!!" (or "||" in multiple output mode); 44 <= L <= 52
//   off  field                          present
//   2    wind speed                     always
//   6    wind direction                 always
//   10   outdoor temperature            always
//   14   rain, long-term total          always
//   18   barometer                      always
//   22   indoor temperature             always
//   26   outdoor humidity               always
//   30   indoor humidity                always
//   34   date (day of year)             not read
//   38   time (minute of day)           not read
//   42   today's rain                   L >= 48
//   46   1-minute average wind speed    L >= 52
//
// Packet mode: header "$ULTW"; L >= 51; wind speed and direction are the 5-minute peak, not read
//   13   outdoor temperature            always
//   17   rain, long-term total          always
//   21   barometer                      always
//   37   outdoor humidity               always
//   49   today's rain                   L >= 55
//   53   5-minute average wind speed    L >= 59
//
// Complete record mode: header "&CR&"; L >= 454
//   4 wind speed, 8 wind direction, 24 outdoor temperature, 28 today's rain, 32 barometer,
//   48 indoor temperature, 52 outdoor humidity, 56 indoor humidity, 432 rain long-term total
//
// Complete history mode: header "~"; L >= 454; no rain
//   20 wind speed, 24 wind direction, 40 outdoor temperature, 60 barometer,
//   44 indoor temperature, 48 outdoor humidity, 52 indoor humidity

#include "PeetBrosProtocol.h"

#include <cmath>

#include "WeatherConverter.h"

namespace PeetBrosProtocol {

namespace {

struct Slot {
  qsizetype offset;
  Field field;
  qsizetype presentFromLength;  // 0: always
};

struct Layout {
  RecordMode mode;
  qsizetype minLength;
  qsizetype maxLength;  // 0: no upper limit
  std::vector<Slot> columns;
};

const Layout& layoutFor(RecordMode mode) {
  // Rows in the order the fields are read and set.
  static const Layout dataLogger{RecordMode::DataLogger,
                                 44,
                                 52,
                                 {{2, Field::WindSpeed, 0},
                                  {6, Field::WindDirection, 0},
                                  {10, Field::OutdoorTemperature, 0},
                                  {14, Field::TotalRain, 0},
                                  {18, Field::Barometer, 0},
                                  {22, Field::IndoorTemperature, 0},
                                  {26, Field::OutdoorHumidity, 0},
                                  {30, Field::IndoorHumidity, 0},
                                  {42, Field::DayRain, 48},
                                  {46, Field::OneMinuteAverageWindSpeed, 52}}};
  static const Layout packet{RecordMode::Packet,
                             51,
                             0,
                             {{13, Field::OutdoorTemperature, 0},
                              {17, Field::TotalRain, 0},
                              {21, Field::Barometer, 0},
                              {37, Field::OutdoorHumidity, 0},
                              {49, Field::DayRain, 55},
                              {53, Field::FiveMinuteAverageWindSpeed, 59}}};
  static const Layout completeRecord{RecordMode::CompleteRecord,
                                     454,
                                     0,
                                     {{4, Field::WindSpeed, 0},
                                      {8, Field::WindDirection, 0},
                                      {24, Field::OutdoorTemperature, 0},
                                      {28, Field::DayRain, 0},
                                      {432, Field::TotalRain, 0},
                                      {32, Field::Barometer, 0},
                                      {48, Field::IndoorTemperature, 0},
                                      {52, Field::OutdoorHumidity, 0},
                                      {56, Field::IndoorHumidity, 0}}};
  static const Layout completeHistory{RecordMode::CompleteHistory,
                                      454,
                                      0,
                                      {{20, Field::WindSpeed, 0},
                                       {24, Field::WindDirection, 0},
                                       {40, Field::OutdoorTemperature, 0},
                                       {60, Field::Barometer, 0},
                                       {44, Field::IndoorTemperature, 0},
                                       {48, Field::OutdoorHumidity, 0},
                                       {52, Field::IndoorHumidity, 0}}};
  switch (mode) {
    case RecordMode::DataLogger:
      return dataLogger;
    case RecordMode::Packet:
      return packet;
    case RecordMode::CompleteRecord:
      return completeRecord;
    case RecordMode::CompleteHistory:
      break;
  }
  return completeHistory;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

double rainInches(std::uint16_t raw, RainUnit unit) {
  if (unit == RainUnit::TenthMillimeter) return WeatherConverter::millimetersToInches(raw / 10.0);
  return raw / 100.0;
}

double convert(Field field, std::uint16_t raw, RainUnit rainUnit) {
  switch (field) {
    case Field::WindSpeed:
    case Field::OneMinuteAverageWindSpeed:
    case Field::FiveMinuteAverageWindSpeed:
      return WeatherConverter::kilometersPerHourToMilesPerHour(raw / 10.0);
    case Field::WindDirection:
      return directionDegrees(raw);
    case Field::OutdoorTemperature:
    case Field::IndoorTemperature:
      return toSigned(raw) / 10.0;
    case Field::TotalRain:
    case Field::DayRain:
      return rainInches(raw, rainUnit);
    case Field::Barometer:
      return WeatherConverter::hectopascalsToInchesOfMercury(raw / 10.0);
    case Field::OutdoorHumidity:
    case Field::IndoorHumidity:
      return raw / 10.0;
  }
  return NAN;
}

}  // namespace

std::optional<double> UltimeterRecord::value(Field field) const {
  for (const FieldValue& f : fields)
    if (f.field == field) return f.value;
  return std::nullopt;
}

std::optional<RecordMode> recordModeOfLine(QByteArrayView line) {
  if (line.size() >= 2 && line[0] == '!' && line[1] == '!') return RecordMode::DataLogger;
  if (line.size() >= 2 && line[0] == '|' && line[1] == '|') return RecordMode::DataLogger;
  if (!line.isEmpty() && line[0] == '$') return RecordMode::Packet;
  if (!line.isEmpty() && line[0] == '&') return RecordMode::CompleteRecord;
  if (!line.isEmpty() && line[0] == '~') return RecordMode::CompleteHistory;
  return std::nullopt;
}

std::optional<std::uint16_t> hex4ToUnsigned(QByteArrayView line, qsizetype offset) {
  if (offset < 0 || offset + 4 > line.size()) return std::nullopt;
  std::uint16_t value = 0;
  for (qsizetype i = offset; i < offset + 4; ++i) {
    const int digit = hexDigit(line[i]);
    if (digit < 0) return std::nullopt;
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

std::int32_t toSigned(std::uint16_t raw) { return raw > 0xF000 ? std::int32_t(raw) - 65536 : std::int32_t(raw); }

double directionDegrees(std::uint16_t raw) {
  const double degrees = (raw & 0xFF) / 255.0 * 360.0;
  // 255 is a full circle: north, as 0 is.
  return degrees >= 360.0 ? degrees - 360.0 : degrees;
}

Decoded decodeRecord(RecordMode mode, QByteArrayView line, RainUnit rainUnit) {
  Decoded result;
  result.record.mode = mode;
  const Layout& layout = layoutFor(mode);
  const qsizetype length = line.size();
  if (length < layout.minLength || (layout.maxLength > 0 && length > layout.maxLength)) {
    result.error = DecodeError::BadLength;
    return result;
  }
  // Every field is checked before any is taken: a record with a bad field gives nothing.
  for (const Slot& slot : layout.columns) {
    if (slot.presentFromLength > 0 && length < slot.presentFromLength) continue;
    if (line[slot.offset] == '-') continue;
    const std::optional<std::uint16_t> raw = hex4ToUnsigned(line, slot.offset);
    if (!raw) {
      result.error = DecodeError::BadHex;
      result.badOffset = slot.offset;
      result.record.fields.clear();
      return result;
    }
    result.record.fields.push_back({slot.field, convert(slot.field, *raw, rainUnit)});
  }
  return result;
}

Decoded decodeLine(QByteArrayView line, RainUnit rainUnit) {
  const std::optional<RecordMode> mode = recordModeOfLine(line);
  if (!mode) {
    Decoded result;
    result.error = DecodeError::UnknownMode;
    return result;
  }
  return decodeRecord(*mode, line, rainUnit);
}

QByteArray openingCommand(bool syncTime, const QDateTime& localNow) {
  if (!syncTime) return QByteArrayLiteral(">I\r");
  // The wall clock, not the time gone by since midnight: on the days summer time begins and ends
  // a day is 23 or 25 hours long.
  const QDateTime local = localNow.toLocalTime();
  const qint64 dayOfYear = local.date().dayOfYear() - 1;
  const qint64 minuteOfDay = local.time().hour() * 60 + local.time().minute();
  return QStringLiteral(">A%1%2\r>U%3\r>I\r")
      .arg(dayOfYear, 4, 10, QLatin1Char('0'))
      .arg(minuteOfDay, 4, 10, QLatin1Char('0'))
      .arg(local.date().year(), 4, 10, QLatin1Char('0'))
      .toLatin1();
}

QString receivedStatus(RecordMode mode) {
  switch (mode) {
    case RecordMode::DataLogger:
      return QStringLiteral("Data Logger Mode packet received");
    case RecordMode::Packet:
      return QStringLiteral("Packet Mode packet received");
    case RecordMode::CompleteRecord:
      return QStringLiteral("Complete Record Mode packet received");
    case RecordMode::CompleteHistory:
      break;
  }
  return QStringLiteral("Complete History Mode packet received");
}

QByteArray emulationLine() { return QByteArrayLiteral("$HHHH") + QByteArray(46, '0') + QByteArrayLiteral("\r\n"); }

}  // namespace PeetBrosProtocol
