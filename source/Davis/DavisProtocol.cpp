// Davis Vantage console protocol: see DavisProtocol.h for the API.
//
// Transport
//   Serial and USB loggers: 19200 baud, 8 data bits, no parity, 1 stop bit, no flow control.
//   WeatherLinkIP: a TCP stream on port 22222 carrying the same bytes. Commands are ASCII lines
//   ending in "\n"; binary values are little-endian, except the CRC, which goes high byte first.
//   ACK is 0x06, NAK is "!" (0x21), ESC (0x1B) cancels a download. The console sleeps: a "\n"
//   wakes it and it answers "\n\r" once awake.
//
// Message sequence (-> to the console, <- from it)
//   -> ESC, "\n"                 <- "\n\r"                      wake-up
//   -> "TEST\n"                  <- "\n\rTEST\n\r"
//   -> "NVER\n"                  <- "\n\rOK\n\r" "1.90\n\r"      firmware version
//   -> "VER\n"                   <- "\n\rOK\n\r" "Apr 24 2002\n\r" firmware date
//   -> "WRD" 0x12 0x4D "\n"      <- ACK, model byte             (16 Vantage Pro/Pro2, 17 Vue)
//   -> "EEBRD 2B 03\n"           <- ACK, 3 bytes, CRC             setup byte, rain season, archive period
//   -> "SETPER 5\n"              <- "\n\rOK\n\r" (some loggers answer a bare ACK); clears the log
//   -> "BAR=29920 1000\n"        <- ACK (some consoles "\n\rOK\n\r") barometer (inHg x 1000), elevation (ft)
//   -> "PUTRAIN 1234\n"          <- ACK                          year rain in the collector's clicks
//   -> "PUTET 1234\n"            <- ACK                          year ET in 0.01 in
//   -> "LAMPS 0\n", "LAMPS 1\n"  <- "\n\rOK\n\r"                 backlight off, on
//   -> "SETTIME\n"               <- ACK   -> 6 time bytes + CRC   <- ACK
//   -> "GETTIME\n"               <- ACK, 6 time bytes + CRC
//   -> "LOOP 1\n"                <- ACK, one LOOP packet
//   -> "LPS 3 2\n"               <- ACK, one LOOP packet, then one LOOP2 packet
//   -> "DMPAFT\n"                <- ACK   -> date stamp, time stamp, CRC (6 bytes)
//                                <- ACK, page count, first record index, CRC (7 bytes)
//   -> ACK                       <- page (267 bytes)
//   -> ACK (next page), "!" (the same page again) or ESC (cancel); ACK after the last page
//   -> "CLRLOG\n"                <- ACK                          clears the archive
//
// CRC: CRC-16/CCITT as the console computes it: polynomial 0x1021, initial value 0, most
// significant bit first, no reflection, no final XOR ("123456789" gives 0x31C3). It travels high
// byte first, so the CRC over a block followed by its own CRC is 0.
//
// LOOP (packet type 0) and LOOP2 (packet type 1): 99 bytes; "LOO" at 0, the type at 4, "\n\r" at
// 95, the CRC over bytes 0 to 96 in 97-98. Two-byte values little-endian. "dash" = the console's
// no-value marker; a dashed field is left out of the record.
//   both  off size  meaning                                  scale              dash
//         3   1     barometric trend, signed                 -60 -20 0 20 60    (other: "Not available")
//         7   2     barometer (sea level), inHg/1000          / 1000             0
//         9   2     inside temperature, signed, 0.1 F         / 10               0x7FFF
//         11  1     inside humidity, %                        1                  255
//         12  2     outside temperature, signed, 0.1 F        / 10               0x7FFF
//         14  1     wind speed, mph                           1                  255
//         16  2     wind direction, degrees 1..360            1                  0
//         33  1     outside humidity, %                       1                  255
//   LOOP  15  1     10-minute average wind speed, mph         1                  255
//         18  7     extra temperatures 1-7, F + 90            - 90               255
//         25  4     soil temperatures 1-4, F + 90             - 90               255
//         29  4     leaf temperatures 1-4, F + 90             - 90               255
//         34  7     extra humidities 1-7, %                   1                  255
//         41  2     rain rate, clicks/hour                    x click            0xFFFF reads 0
//         43  1     UV index x 10                             / 10               255
//         44  2     solar radiation, W/m2                     1                  0x7FFF
//         50  2     day rain, clicks                          x click
//         52  2     month rain, clicks                        x click
//         54  2     year rain, clicks                         x click
//         56  2     day ET, in/1000                           / 1000
//         58  2     month ET, in/100                          / 100
//         60  2     year ET, in/100                           / 100
//         62  4     soil moistures 1-4, centibars             to inHg            255
//         66  4     leaf wetnesses 1-4, index 0..15           1                  255
//         86  1     transmitter battery bits (set = low)
//         87  2     console battery                           x 300 / 512 / 100 V
//         89  1     forecast icons, signed                    text table
//   LOOP2 18  2     10-minute average wind speed, 0.1 mph     / 10               0x7FFF, 0xFFFF
//         20  2     2-minute average wind speed, 0.1 mph      / 10               0x7FFF, 0xFFFF
//         22  2     10-minute wind gust, mph                  1                  255, 0x7FFF, 0xFFFF
//         24  2     direction of the 10-minute gust, degrees  1..360             0 (no wind data)
//         37  2     wind chill, signed, whole F               1                  255, 0x7FFF
//         39  2     THSW index, signed, whole F               1                  255, 0x7FFF
//         65  2     barometric sensor raw reading (not read)
//         67  2     absolute barometric pressure, inHg/1000   / 1000             0
//
// Archive download: the log holds 2,560 records (512 pages of 5) and wraps. DMPAFT sends the
// records after the one whose stamps match those given; stamps that match no record (zero, say)
// get the whole log. The 7-byte answer to the stamps is ACK, the page count (2), the index (0..4)
// of the first record to use in the first page (2) and the CRC of those four bytes. A full log sent
// whole is 513 pages: the first page comes round again as the last, its records before the index
// being the newest. A page is 267 bytes: a sequence number (0..255, wrapping), five 52-byte records
// at 1, 53, 105, 157 and 209, four unused bytes and the CRC over bytes 0 to 264. Records before the
// first index are not asked for, and so are records in the last page after the newest (older ones
// of a wrapped log, or empty slots); a record whose date and time stamps are 0xFFFF is an empty
// slot.
//
// Archive record (52 bytes; byte 42 is 0xFF in the older layout A, anything else in layout B):
//   off size  meaning                                   scale        dash
//   0   2     date stamp: day + month x 32 + (year - 2000) x 512
//   2   2     time stamp: hour x 100 + minute
//   4   2     outside temperature, signed, 0.1 F         / 10         0x7FFF (0xFFFF is -0.1 F)
//   10  2     rainfall in the interval, clicks           x click      0xFFFF
//   12  2     highest rain rate, clicks/hour             x click      0xFFFF
//   14  2     barometer, inHg/1000                       / 1000       0, 0xFFFF
//   16  2     solar radiation, W/m2                      1            0x7FFF, 0xFFFF
//   20  2     inside temperature, signed, 0.1 F          / 10         0x7FFF (0xFFFF is -0.1 F)
//   22  1     inside humidity, %                         1            255
//   23  1     outside humidity, %                        1            255
//   24  1     average wind speed, mph                    1            255
//   26  1     direction code of the high wind speed      (not read)
//   27  1     prevailing wind direction code 0..15       x 22.5 deg   255
//   28  1     average UV index x 10                      / 10         255
//   A: 31 soil moistures 1-4 (cb), 35 soil temperatures 1-4 (F + 90), 39 leaf wetnesses 1-4,
//      43 extra temperatures 1-2 (F + 90), 45 extra humidities 1-2 (%)
//   B: 36 leaf wetnesses 1-2, 38 soil temperatures 1-4 (F + 90), 43 extra humidities 1-2 (%),
//      45 extra temperatures 1-3 (F + 90), 48 soil moistures 1-4 (cb)
//   every one-byte sensor value of either layout is dashed at 255.
//
// Console setup (EEBRD 2B 03): EEPROM 0x2B the setup byte, whose bits 4 and 5 name the rain
// collector (0: 0.01 in, 1: 0.2 mm, 2: 0.1 mm per click); 0x2C the month the rain year starts
// (1 = January); 0x2D the archive period in minutes.
//

#include "DavisProtocol.h"

#include <QDate>
#include <algorithm>
#include <cmath>

#include "Agents/Crc16.h"
#include "TextNumber.h"
#include "WeatherConverter.h"

namespace DavisProtocol {

namespace {

constexpr std::uint8_t kDashedByte = 0xFF;
constexpr std::uint16_t kDashedTemperature = 0x7FFF;
constexpr std::uint16_t kAllOnes = 0xFFFF;
// LOOP2 sends a dashed wind chill or THSW index as 255 degrees.
constexpr std::int16_t kDashedWholeDegrees = 255;
constexpr int kTemperatureOffsetF = 90;
constexpr double kDegreesPerDirectionCode = 22.5;

std::uint8_t byteAt(QByteArrayView bytes, qsizetype offset) {
  return static_cast<std::uint8_t>(bytes[offset]);
}

std::uint16_t wordAt(QByteArrayView bytes, qsizetype offset) {
  return static_cast<std::uint16_t>(byteAt(bytes, offset) | (byteAt(bytes, offset + 1) << 8));
}

std::int16_t signedWordAt(QByteArrayView bytes, qsizetype offset) {
  return static_cast<std::int16_t>(wordAt(bytes, offset));
}

void appendWord(QByteArray& bytes, std::uint16_t value) {
  bytes.append(static_cast<char>(value & 0xFF));
  bytes.append(static_cast<char>(value >> 8));
}

// A signed two-byte temperature in tenths of a degree, dashed at 0x7FFF.
std::optional<double> tenthsOfDegreeAt(QByteArrayView bytes, qsizetype offset) {
  if (wordAt(bytes, offset) == kDashedTemperature) return std::nullopt;
  return signedWordAt(bytes, offset) / 10.0;
}

// A one-byte value, dashed at 255.
std::optional<double> byteValueAt(QByteArrayView bytes, qsizetype offset) {
  const std::uint8_t value = byteAt(bytes, offset);
  if (value == kDashedByte) return std::nullopt;
  return value;
}

// A one-byte temperature in whole degrees with 90 added, dashed at 255.
std::optional<double> offsetTemperatureAt(QByteArrayView bytes, qsizetype offset) {
  const std::uint8_t value = byteAt(bytes, offset);
  if (value == kDashedByte) return std::nullopt;
  return static_cast<double>(value) - kTemperatureOffsetF;
}

std::optional<double> soilMoistureAt(QByteArrayView bytes, qsizetype offset) {
  const std::optional<double> centibars = byteValueAt(bytes, offset);
  if (!centibars) return std::nullopt;
  return WeatherConverter::centibarsToInchesOfMercury(*centibars);
}

// A barometer in thousandths of an inch of mercury; the console sends 0 when it has none.
std::optional<double> barometerAt(QByteArrayView bytes, qsizetype offset) {
  const std::uint16_t value = wordAt(bytes, offset);
  if (value == 0) return std::nullopt;
  return value / 1000.0;
}

// A direction in degrees, 1 to 360 (360 is north); 0 is the console's "no wind data".
std::optional<double> directionAt(QByteArrayView bytes, qsizetype offset) {
  const std::uint16_t value = wordAt(bytes, offset);
  if (value == 0 || value > 360) return std::nullopt;
  return value;
}

// A LOOP2 average wind speed in tenths of a mph, dashed at 0x7FFF or 0xFFFF.
std::optional<double> tenthsOfMphAt(QByteArrayView bytes, qsizetype offset) {
  const std::uint16_t value = wordAt(bytes, offset);
  if (value == kDashedTemperature || value == kAllOnes) return std::nullopt;
  return value / 10.0;
}

// The LOOP2 10-minute gust in whole mph, dashed at 255 as the whole-degree fields beside it are
// (no anemometer reaches 255 mph), or at 0x7FFF or 0xFFFF.
std::optional<double> gustAt(QByteArrayView bytes, qsizetype offset) {
  const std::uint16_t value = wordAt(bytes, offset);
  if (value == kDashedWholeDegrees || value == kDashedTemperature || value == kAllOnes) return std::nullopt;
  return value;
}

// A signed whole-degree LOOP2 temperature, dashed at 255 or 0x7FFF.
std::optional<double> wholeDegreesAt(QByteArrayView bytes, qsizetype offset) {
  const std::int16_t value = signedWordAt(bytes, offset);
  if (value == kDashedWholeDegrees || wordAt(bytes, offset) == kDashedTemperature) return std::nullopt;
  return value;
}

QByteArray commandText(const char* text) {
  return QByteArray(text);
}

std::optional<std::uint16_t> asConsoleCount(double value) {
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  const long long count = std::llround(value);
  if (count > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(count);
}

}  // namespace

// ---- CRC ----

std::uint16_t crc16(QByteArrayView bytes) { return Crc16::ccitt(bytes); }

bool crcPasses(QByteArrayView blockWithCrc) {
  return blockWithCrc.size() >= 2 && crc16(blockWithCrc) == 0;
}

QByteArray withCrc(QByteArrayView block) {
  QByteArray bytes = block.toByteArray();
  const std::uint16_t crc = crc16(block);
  bytes.append(static_cast<char>(crc >> 8));
  bytes.append(static_cast<char>(crc & 0xFF));
  return bytes;
}

QString decodeErrorText(DecodeError error) {
  switch (error) {
    case DecodeError::None:
      return QStringLiteral("no error");
    case DecodeError::BadLength:
      return QStringLiteral("wrong length");
    case DecodeError::BadHeader:
      return QStringLiteral("bad header");
    case DecodeError::BadPacketType:
      return QStringLiteral("unknown packet type");
    case DecodeError::BadCrc:
      return QStringLiteral("bad CRC");
    case DecodeError::EmptyRecord:
      return QStringLiteral("empty record");
    case DecodeError::BadTimestamp:
      return QStringLiteral("bad time stamp");
  }
  return QString();
}

// ---- Rain collector ----

std::optional<RainCollector> rainCollectorFromSetupBits(std::uint8_t setupBits) {
  switch ((setupBits >> 4) & 0x03) {
    case 0:
      return RainCollector::HundredthInch;
    case 1:
      return RainCollector::TwoTenthsMillimeter;
    case 2:
      return RainCollector::TenthMillimeter;
    default:
      return std::nullopt;
  }
}

RainCollector rainCollectorForTipInMM(bool rainTipInMM) {
  return rainTipInMM ? RainCollector::TwoTenthsMillimeter : RainCollector::HundredthInch;
}

double rainClickInches(RainCollector collector) {
  switch (collector) {
    case RainCollector::HundredthInch:
      return 0.01;
    case RainCollector::TwoTenthsMillimeter:
      return WeatherConverter::millimetersToInches(0.2);
    case RainCollector::TenthMillimeter:
      return WeatherConverter::millimetersToInches(0.1);
  }
  return 0.01;
}

// ---- LOOP and LOOP2 ----

QString barometricTrendText(int trend) {
  switch (trend) {
    case -60:
      return QStringLiteral("Falling rapidly");
    case -20:
      return QStringLiteral("Falling slowly");
    case 0:
      return QStringLiteral("Steady");
    case 20:
      return QStringLiteral("Rising slowly");
    case 60:
      return QStringLiteral("Rising rapidly");
    default:
      return QStringLiteral("Not available");
  }
}

QString forecastText(int forecastIcons) {
  switch (forecastIcons) {
    case 2:
      return QStringLiteral("Mostly Cloudy");
    case 3:
      return QStringLiteral("Mostly Cloudy, Rain within 12 hours");
    case 6:
      return QStringLiteral("Partly Cloudy");
    case 7:
      return QStringLiteral("Partly Cloudy, Rain within 12 hours");
    case 8:
      return QStringLiteral("Mostly Clear");
    case 18:
      return QStringLiteral("Mostly Cloudy, Snow within 12 hours");
    case 19:
      return QStringLiteral("Mostly Cloudy, Rain or Snow within 12 hours");
    case 22:
      return QStringLiteral("Partly Cloudy, Snow within 12 hours");
    case 23:
      return QStringLiteral("Partly Cloudy, Rain or Snow within 12 hours");
    default:
      return QStringLiteral("Not available");
  }
}

Decoded<LoopRecord> decodeLoopPacket(QByteArrayView packet, RainCollector collector) {
  Decoded<LoopRecord> result;
  if (packet.size() != kLoopPacketSize) {
    result.error = DecodeError::BadLength;
    return result;
  }
  if (packet[0] != 'L' || packet[1] != 'O' || packet[2] != 'O') {
    result.error = DecodeError::BadHeader;
    return result;
  }
  const std::uint8_t type = byteAt(packet, 4);
  if (type != static_cast<std::uint8_t>(LoopPacketType::Loop) &&
      type != static_cast<std::uint8_t>(LoopPacketType::Loop2)) {
    result.error = DecodeError::BadPacketType;
    return result;
  }
  if (!crcPasses(packet)) {
    result.error = DecodeError::BadCrc;
    return result;
  }

  LoopRecord& r = result.value;
  r.packetType = static_cast<LoopPacketType>(type);
  r.barometricTrend = barometricTrendText(static_cast<std::int8_t>(byteAt(packet, 3)));
  r.relativeBarometricPressure = barometerAt(packet, 7);
  r.indoorTemperature = tenthsOfDegreeAt(packet, 9);
  r.indoorHumidity = byteValueAt(packet, 11);
  r.outdoorTemperature = tenthsOfDegreeAt(packet, 12);
  r.windSpeed = byteValueAt(packet, 14);
  r.windDirection = directionAt(packet, 16);
  r.outdoorHumidity = byteValueAt(packet, 33);

  if (r.packetType == LoopPacketType::Loop2) {
    r.tenMinuteAverageWindSpeed = tenthsOfMphAt(packet, 18);
    r.twoMinuteAverageWindSpeed = tenthsOfMphAt(packet, 20);
    r.tenMinuteWindGust = gustAt(packet, 22);
    r.tenMinuteWindGustDirection = directionAt(packet, 24);
    r.windChill = wholeDegreesAt(packet, 37);
    r.thswIndex = wholeDegreesAt(packet, 39);
    r.absoluteBarometricPressure = barometerAt(packet, 67);
    return result;
  }

  const double clickInches = rainClickInches(collector);
  r.tenMinuteAverageWindSpeed = byteValueAt(packet, 15);
  const auto readRun = [&packet](auto& values, int offset, auto read) {
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = read(packet, offset + static_cast<qsizetype>(i));
  };
  readRun(r.extraTemperature, 18, offsetTemperatureAt);
  readRun(r.soilTemperature, 25, offsetTemperatureAt);
  readRun(r.leafTemperature, 29, offsetTemperatureAt);
  readRun(r.extraHumidity, 34, byteValueAt);
  // A rain rate of 0xFFFF reads as no rain.
  const std::uint16_t rainRateClicks = wordAt(packet, 41);
  r.rainRate = rainRateClicks == kAllOnes ? 0.0 : rainRateClicks * clickInches;
  if (const std::optional<double> uv = byteValueAt(packet, 43)) r.uvIndex = *uv / 10.0;
  if (wordAt(packet, 44) != kDashedTemperature) r.solarRadiation = wordAt(packet, 44);
  r.dayRain = wordAt(packet, 50) * clickInches;
  r.monthRain = wordAt(packet, 52) * clickInches;
  r.yearRain = wordAt(packet, 54) * clickInches;
  r.dayEvapotranspiration = wordAt(packet, 56) / 1000.0;
  r.monthEvapotranspiration = wordAt(packet, 58) / 100.0;
  r.yearEvapotranspiration = wordAt(packet, 60) / 100.0;
  readRun(r.soilMoisture, 62, soilMoistureAt);
  readRun(r.leafWetness, 66, byteValueAt);
  const std::uint8_t batteryBits = byteAt(packet, 86);
  r.transmitterBatteryStatus = batteryBits;
  std::array<bool, 8> status{};
  for (std::size_t bit = 0; bit < status.size(); ++bit) status[bit] = (batteryBits & (1u << bit)) == 0;
  r.sensorStatus = status;
  r.consoleBatteryVoltage = wordAt(packet, 87) * 300.0 / 512.0 / 100.0;
  r.forecast = forecastText(static_cast<std::int8_t>(byteAt(packet, 89)));
  return result;
}

// ---- Archive ----

bool ArchiveStamp::isValid() const {
  return year >= 2000 && year <= 2127 && QDate::isValid(year, month, day) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59;
}

std::optional<ArchiveStamp> archiveStampFrom(std::uint16_t dateStamp, std::uint16_t timeStamp) {
  ArchiveStamp stamp;
  stamp.day = dateStamp & 0x1F;
  stamp.month = (dateStamp >> 5) & 0x0F;
  stamp.year = 2000 + (dateStamp >> 9);
  stamp.hour = timeStamp / 100;
  stamp.minute = timeStamp % 100;
  if (!stamp.isValid()) return std::nullopt;
  return stamp;
}

std::optional<QByteArray> dmpaftArgument(const ArchiveStamp& after) {
  if (!after.isValid()) return std::nullopt;
  QByteArray stamps;
  appendWord(stamps, after.dateStamp());
  appendWord(stamps, after.timeStamp());
  return withCrc(stamps);
}

QByteArray dmpaftArgumentForWholeLog() {
  return withCrc(QByteArray(4, '\0'));
}

namespace {

// What is wrong with an answer of ACK, then a block and its CRC, `size` bytes in all; None when
// nothing is.
DecodeError ackedBlockError(QByteArrayView reply, qsizetype size) {
  if (reply.size() != size) return DecodeError::BadLength;
  if (reply[0] != kAck) return DecodeError::BadHeader;
  if (!crcPasses(reply.sliced(1))) return DecodeError::BadCrc;
  return DecodeError::None;
}

}  // namespace

Decoded<ArchiveHeader> decodeArchiveHeader(QByteArrayView header) {
  Decoded<ArchiveHeader> result;
  result.error = ackedBlockError(header, kArchiveHeaderSize);
  if (!result.ok()) return result;
  // A full log is announced as 513 pages, its first page coming round again as the last; every
  // one of them is read, the newest records being in the last.
  const int pages = wordAt(header, 1);
  if (pages > kFullLogPages) {
    result.error = DecodeError::BadHeader;
    return result;
  }
  result.value.pageCount = pages;
  result.value.firstRecordIndex = wordAt(header, 3);
  return result;
}

Decoded<ArchiveRecord> decodeArchiveRecord(QByteArrayView record, RainCollector collector) {
  Decoded<ArchiveRecord> result;
  if (record.size() != kArchiveRecordSize) {
    result.error = DecodeError::BadLength;
    return result;
  }
  if (wordAt(record, 0) == kAllOnes && wordAt(record, 2) == kAllOnes) {
    result.error = DecodeError::EmptyRecord;
    return result;
  }
  const std::optional<ArchiveStamp> stamp = archiveStampFrom(wordAt(record, 0), wordAt(record, 2));
  if (!stamp) {
    result.error = DecodeError::BadTimestamp;
    return result;
  }

  ArchiveRecord& r = result.value;
  const double clickInches = rainClickInches(collector);
  r.bytes = record.toByteArray();
  r.stamp = *stamp;
  r.layout = byteAt(record, 42) == 0xFF ? ArchiveLayout::A : ArchiveLayout::B;
  r.outdoorTemperature = tenthsOfDegreeAt(record, 4);
  if (wordAt(record, 10) != kAllOnes) r.rainfall = wordAt(record, 10) * clickInches;
  if (wordAt(record, 12) != kAllOnes) r.rainRate = wordAt(record, 12) * clickInches;
  if (wordAt(record, 14) != kAllOnes) r.relativeBarometricPressure = barometerAt(record, 14);
  const std::uint16_t solar = wordAt(record, 16);
  if (solar != kDashedTemperature && solar != kAllOnes) r.solarRadiation = solar;
  r.indoorTemperature = tenthsOfDegreeAt(record, 20);
  r.indoorHumidity = byteValueAt(record, 22);
  r.outdoorHumidity = byteValueAt(record, 23);
  r.windSpeed = byteValueAt(record, 24);
  const std::uint8_t directionCode = byteAt(record, 27);
  if (directionCode <= 15) r.windDirection = directionCode * kDegreesPerDirectionCode;
  if (const std::optional<double> uv = byteValueAt(record, 28)) r.uvIndex = *uv / 10.0;

  // Runs of one-byte sensor values, `count` of them from `offset`.
  const auto readRun = [&record](auto& values, int offset, int count, auto read) {
    for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = read(record, offset + i);
  };
  if (r.layout == ArchiveLayout::A) {
    readRun(r.soilMoisture, 31, 4, soilMoistureAt);
    readRun(r.soilTemperature, 35, 4, offsetTemperatureAt);
    readRun(r.leafWetness, 39, 4, byteValueAt);
    readRun(r.extraTemperature, 43, 2, offsetTemperatureAt);
    readRun(r.extraHumidity, 45, 2, byteValueAt);
  } else {
    readRun(r.leafWetness, 36, 2, byteValueAt);
    readRun(r.soilTemperature, 38, 4, offsetTemperatureAt);
    readRun(r.extraHumidity, 43, 2, byteValueAt);
    readRun(r.extraTemperature, 45, 3, offsetTemperatureAt);
    readRun(r.soilMoisture, 48, 4, soilMoistureAt);
  }
  return result;
}

Decoded<ArchivePage> decodeArchivePage(QByteArrayView page, int firstRecordIndex, RainCollector collector,
                                       int endRecordIndex) {
  Decoded<ArchivePage> result;
  if (page.size() != kArchivePageSize) {
    result.error = DecodeError::BadLength;
    return result;
  }
  if (!crcPasses(page)) {
    result.error = DecodeError::BadCrc;
    return result;
  }
  result.value.sequenceNumber = byteAt(page, 0);
  const int end = std::clamp(endRecordIndex, 0, kRecordsPerPage);
  for (int index = std::max(firstRecordIndex, 0); index < end; ++index) {
    const Decoded<ArchiveRecord> record =
        decodeArchiveRecord(page.sliced(1 + index * kArchiveRecordSize, kArchiveRecordSize), collector);
    if (record.ok())
      result.value.records.push_back(record.value);
    else if (record.error == DecodeError::EmptyRecord)
      ++result.value.emptyRecords;
    else
      ++result.value.badRecords;
  }
  return result;
}

// ---- Commands ----

QByteArray wakeUpCommand() {
  return commandText("\n");
}
QByteArray testCommand() {
  return commandText("TEST\n");
}
QByteArray nverCommand() {
  return commandText("NVER\n");
}
QByteArray verCommand() {
  return commandText("VER\n");
}
QByteArray wrdCommand() {
  return QByteArray("WRD\x12\x4D\n", 6);
}
QByteArray loopCommand() {
  return commandText("LOOP 1\n");
}
QByteArray lpsCommand() {
  return commandText("LPS 3 2\n");
}
QByteArray dmpaftCommand() {
  return commandText("DMPAFT\n");
}
QByteArray clrlogCommand() {
  return commandText("CLRLOG\n");
}
QByteArray settimeCommand() {
  return commandText("SETTIME\n");
}
QByteArray gettimeCommand() {
  return commandText("GETTIME\n");
}
QByteArray lampsCommand(bool on) {
  return commandText(on ? "LAMPS 1\n" : "LAMPS 0\n");
}

std::optional<QByteArray> setperCommand(int archiveIntervalMinutes) {
  switch (archiveIntervalMinutes) {
    case 1:
    case 5:
    case 10:
    case 15:
    case 30:
    case 60:
    case 120:
      return "SETPER " + QByteArray::number(archiveIntervalMinutes) + '\n';
    default:
      return std::nullopt;
  }
}

std::optional<QByteArray> barCommand(double barometerInHg, double elevationFeet) {
  if (!std::isfinite(barometerInHg) || !std::isfinite(elevationFeet)) return std::nullopt;
  const long long barometer = std::llround(barometerInHg * 1000.0);
  const long long elevation = std::llround(elevationFeet);
  if (barometer != 0 && (barometer < 20000 || barometer > 32500)) return std::nullopt;
  if (elevation < -2000 || elevation > 15000) return std::nullopt;
  return "BAR=" + QByteArray::number(barometer) + ' ' + QByteArray::number(elevation) + '\n';
}

std::optional<QByteArray> putrainCommand(double yearRainInches, RainCollector collector) {
  const std::optional<std::uint16_t> clicks = asConsoleCount(yearRainInches / rainClickInches(collector));
  if (!clicks) return std::nullopt;
  return "PUTRAIN " + QByteArray::number(*clicks) + '\n';
}

std::optional<QByteArray> putetCommand(double yearETInches) {
  const std::optional<std::uint16_t> hundredths = asConsoleCount(yearETInches * 100.0);
  if (!hundredths) return std::nullopt;
  return "PUTET " + QByteArray::number(*hundredths) + '\n';
}

std::optional<QByteArray> settimeBlock(const ConsoleTime& time) {
  if (time.year < 1900 || time.year > 2155 || !QDate::isValid(time.year, time.month, time.day)) return std::nullopt;
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 59)
    return std::nullopt;
  QByteArray block;
  block.append(static_cast<char>(time.second));
  block.append(static_cast<char>(time.minute));
  block.append(static_cast<char>(time.hour));
  block.append(static_cast<char>(time.day));
  block.append(static_cast<char>(time.month));
  block.append(static_cast<char>(time.year - 1900));
  return withCrc(block);
}

Decoded<ConsoleTime> decodeConsoleTime(QByteArrayView reply) {
  Decoded<ConsoleTime> result;
  result.error = ackedBlockError(reply, kGettimeReplySize);
  if (!result.ok()) return result;
  const ConsoleTime time{byteAt(reply, 6) + 1900, byteAt(reply, 5), byteAt(reply, 4),
                         byteAt(reply, 3), byteAt(reply, 2), byteAt(reply, 1)};
  // A date the console could not have set is no clock reading.
  if (!settimeBlock(time)) result.error = DecodeError::BadTimestamp;
  result.value = time;
  return result;
}

// ---- The console's setup ----

QByteArray consoleSetupCommand() {
  return commandText("EEBRD 2B 03\n");
}

Decoded<ConsoleSetup> decodeConsoleSetup(QByteArrayView reply) {
  Decoded<ConsoleSetup> result;
  result.error = ackedBlockError(reply, kConsoleSetupReplySize);
  if (!result.ok()) return result;
  ConsoleSetup& setup = result.value;
  setup.rainCollector = rainCollectorFromSetupBits(byteAt(reply, 1));
  const int seasonStart = byteAt(reply, 2);
  if (seasonStart >= 1 && seasonStart <= 12) setup.rainSeasonStartMonth = seasonStart;
  const int period = byteAt(reply, 3);
  if (setperCommand(period)) setup.archiveIntervalMinutes = period;
  return result;
}

// ---- Answers to the identification commands ----

QString stationTypeName(QByteArrayView wrdReply) {
  if (wrdReply.size() < 2 || wrdReply[0] != kAck) return QStringLiteral("Undetermined");
  switch (byteAt(wrdReply, 1)) {
    case 0:
      return QStringLiteral("Wizard III");
    case 1:
      return QStringLiteral("Wizard II");
    case 2:
      return QStringLiteral("Monitor");
    case 3:
      return QStringLiteral("Perception");
    case 4:
      return QStringLiteral("GroWeather");
    case 5:
      return QStringLiteral("Energy Enviromonitor");
    case 6:
      return QStringLiteral("Health Enviromonitor");
    case 17:
      return QStringLiteral("Vantage Vue");
    default:
      return QStringLiteral("Vantage Pro 1 or 2");
  }
}

bool firmwareSupportsLoop2(const QString& firmwareVersion) {
  const QStringList parts = firmwareVersion.split(QLatin1Char('.'));
  if (parts.size() != 2) return false;
  const long long major = leadingInteger(parts[0]);
  const long long minor = leadingInteger(parts[1]);
  return (major == 1 && minor > 89) || major >= 2;
}

}  // namespace DavisProtocol
