// Fine Offset USB console protocol: see FineOffsetProtocol.h for the API.
//
// Transport
//   USB HID, vendor 0x1941, product 0x8021. Every command and every reply travels in 8-byte
//   reports without a report number (output reports carry ID 0). The console never speaks
//   unasked; it answers one command at a time.
//
// Memory
//   64 KiB. A 32-byte control block at 0x0000; a ring of 16-byte history records from 0x0100 to
//   0xFFFF (4080 records). The console writes each new record at the current address and moves the
//   current address on by 16 (0xFFF0 is followed by 0x0100); the count stops at 4080.
//
// Message sequence (-> to the console, <- from it; "hi lo" is a 16-bit address)
//   -> A1 hi lo 20 A1 hi lo 20                     <- 32 bytes from the address on (4 reports)
//   -> A0 hi lo 20 A0 hi lo 20, 32 bytes (4 reports) <- 8 bytes of acknowledgement (A5 ...)
//   -> A2 hi lo 20 A2 value 00 20                  <- 8 bytes of acknowledgement
//   One poll: read 0x0000 (the control block); read the records the count holds, ending with the
//   one at the current address, oldest first; store them; then clear the history: write the
//   control block back with count 1 (the record being filled) and the current address as it is,
//   then write AA at 0x001A so that the console takes it (it sets the byte back to 0).
//   Replies carry no address or sequence: each command gets one reply, in order (8 x A5 for a
//   write).
//
// Control block (32 bytes at 0x0000)
//   off size  meaning
//   0   2     mark 55 AA (the console's "magic"; any other value: the block is not to be trusted)
//   16  1     logging interval, minutes
//   26  1     refresh flag: AA written here makes the console reread the block
//   27  2     number of records held, little-endian, at most 4080, the one being filled included
//   29  1     (kept as read)
//   30  2     current record address, little-endian, 0x0100 to 0xFFF0, a multiple of 16
//
// History record (16 bytes; multi-byte fields little-endian)
//   off size  meaning                                   scale            no value
//   0   1     delay: minutes since the previous record
//   1   1     indoor humidity, %                        1                0xFF
//   2   2     indoor temperature, 0.1 C, bit 15 = minus  / 10            magnitude 0x7FFF
//   4   1     outdoor humidity, %                       1                0, or above 99
//   5   2     outdoor temperature, as indoor             / 10            magnitude 0x7FFF
//   7   2     absolute pressure, 0.1 hPa                 / 10            0xFFFF
//   9   1     average wind, low 8 bits, 0.1 m/s          / 10            all 12 bits set
//   10  1     gust, low 8 bits, 0.1 m/s                  / 10            all 12 bits set
//   11  1     bits 0-3: average wind bits 8-11; bits 4-7: gust bits 8-11
//   12  1     wind direction index 0-15                 x 22.5 degrees   bit 7 set
//   13  2     rain counter, counts of 0.3 mm, 16 bits (runs over to 0)
//   15  1     status: bit 6 the outdoor sensors are lost (only the indoor values are real);
//             bit 7 the rain counter has run over (the counter's fall tells it as well)

#include "FineOffsetProtocol.h"

#include <cmath>

#include "WeatherConverter.h"

namespace FineOffsetProtocol {

namespace {

constexpr std::uint8_t kReadCommand = 0xA1;
constexpr std::uint8_t kWriteBlockCommand = 0xA0;
constexpr std::uint8_t kWriteByteCommand = 0xA2;
constexpr std::uint8_t kCommandEnd = 0x20;

constexpr int kMarkOffset = 0;
constexpr int kIntervalOffset = 16;
constexpr int kCountOffset = 27;
constexpr int kAddressOffset = 30;

constexpr int kRingBytes = 0x10000 - kFirstRecordAddress;  // 0xFF00
constexpr int kNoWind = 0xFFF;
constexpr std::uint8_t kAcknowledgementByte = 0xA5;

std::uint8_t byteAt(QByteArrayView bytes, qsizetype offset) { return static_cast<std::uint8_t>(bytes[offset]); }

std::uint16_t wordAt(QByteArrayView bytes, qsizetype offset) {
  return static_cast<std::uint16_t>(byteAt(bytes, offset) | (byteAt(bytes, offset + 1) << 8));
}

std::optional<double> temperatureAt(QByteArrayView bytes, qsizetype offset) {
  const std::uint16_t raw = wordAt(bytes, offset);
  const int magnitude = raw & 0x7FFF;
  if (magnitude == 0x7FFF) return std::nullopt;
  const double celsius = ((raw & 0x8000) ? -magnitude : magnitude) / 10.0;
  return WeatherConverter::celsiusToFahrenheit(celsius);
}

QByteArray commandReport(std::uint8_t command, std::uint16_t address) {
  const char hi = char(address >> 8);
  const char lo = char(address & 0xFF);
  return QByteArray{} + char(command) + hi + lo + char(kCommandEnd) + char(command) + hi + lo + char(kCommandEnd);
}

}  // namespace

QByteArray readBlockCommand(std::uint16_t address) { return commandReport(kReadCommand, address); }

QByteArray writeByteCommand(std::uint8_t value, std::uint16_t address) {
  QByteArray report = commandReport(kWriteByteCommand, address);
  report[5] = char(value);
  report[6] = 0;
  return report;
}

QList<QByteArray> writeBlockReports(QByteArrayView block, std::uint16_t address) {
  QList<QByteArray> reports{commandReport(kWriteBlockCommand, address)};
  for (qsizetype i = 0; i + kReportSize <= kBlockSize && i + kReportSize <= block.size(); i += kReportSize)
    reports.append(block.sliced(i, kReportSize).toByteArray());
  return reports;
}

QString controlBlockErrorText(ControlBlockError error) {
  switch (error) {
    case ControlBlockError::None:
      return QStringLiteral("no error");
    case ControlBlockError::BadLength:
      return QStringLiteral("short control block");
    case ControlBlockError::BadMagic:
      return QStringLiteral("control block without its 55 AA mark");
    case ControlBlockError::BadCount:
      return QStringLiteral("record count beyond the 4080 the console holds");
    case ControlBlockError::BadAddress:
      return QStringLiteral("current address outside the record ring");
    case ControlBlockError::MisalignedAddress:
      return QStringLiteral("current address not on a record boundary");
  }
  return {};
}

DecodedControlBlock decodeControlBlock(QByteArrayView block) {
  DecodedControlBlock decoded;
  if (block.size() < kBlockSize) {
    decoded.error = ControlBlockError::BadLength;
    return decoded;
  }
  decoded.value.loggingIntervalMinutes = byteAt(block, kIntervalOffset);
  decoded.value.recordCount = wordAt(block, kCountOffset);
  decoded.value.currentAddress = wordAt(block, kAddressOffset);
  if (byteAt(block, kMarkOffset) != 0x55 || byteAt(block, kMarkOffset + 1) != 0xAA)
    decoded.error = ControlBlockError::BadMagic;
  else if (decoded.value.recordCount > kRingRecords)
    decoded.error = ControlBlockError::BadCount;
  else if ((decoded.value.currentAddress & 0x000F) != 0)
    decoded.error = ControlBlockError::MisalignedAddress;
  else if (decoded.value.currentAddress < kFirstRecordAddress)
    decoded.error = ControlBlockError::BadAddress;
  return decoded;
}

QByteArray clearedControlBlock(QByteArrayView block, std::optional<std::uint8_t> loggingIntervalMinutes) {
  QByteArray cleared = block.first(std::min(block.size(), kBlockSize)).toByteArray();
  cleared.resize(kBlockSize, '\0');
  cleared[kMarkOffset] = char(0x55);
  cleared[kMarkOffset + 1] = char(0xAA);
  if (loggingIntervalMinutes) cleared[kIntervalOffset] = char(*loggingIntervalMinutes);
  cleared[kCountOffset] = 1;
  cleared[kCountOffset + 1] = 0;
  return cleared;
}

bool beginsControlBlock(QByteArrayView start) {
  return start.size() >= 2 && byteAt(start, 0) == 0x55 && byteAt(start, 1) == 0xAA;
}

bool beginsAcknowledgement(QByteArrayView start) {
  if (start.isEmpty()) return false;
  for (qsizetype i = 0; i < std::min(start.size(), kAckSize); ++i)
    if (byteAt(start, i) != kAcknowledgementByte) return false;
  return true;
}

bool beginsHistoryRecord(QByteArrayView start) {
  return start.size() >= 2 && !beginsControlBlock(start) && !beginsAcknowledgement(start.first(2));
}

std::uint16_t firstRecordAddress(std::uint16_t currentAddress, int count) {
  // A negative count goes forward in the ring.
  const int offset = ((int(currentAddress) - kFirstRecordAddress - 16 * count) % kRingBytes + kRingBytes) % kRingBytes;
  return static_cast<std::uint16_t>(kFirstRecordAddress + offset);
}

std::uint16_t nextRecordAddress(std::uint16_t address) {
  const std::uint16_t next = static_cast<std::uint16_t>(address + kRecordSize);
  return next < kFirstRecordAddress ? kFirstRecordAddress : next;
}

int recordsFromTo(std::uint16_t from, std::uint16_t to) {
  int bytes = int(to) - int(from);
  if (bytes < 0) bytes += kRingBytes;
  return bytes / int(kRecordSize);
}

std::optional<HistoryRecord> decodeHistoryRecord(QByteArrayView bytes) {
  if (bytes.size() < kRecordSize) return std::nullopt;
  HistoryRecord r;
  r.delayMinutes = byteAt(bytes, 0);
  if (byteAt(bytes, 1) != 0xFF) r.indoorHumidity = byteAt(bytes, 1);
  r.indoorTemperature = temperatureAt(bytes, 2);
  r.outdoorHumidityRaw = byteAt(bytes, 4);
  r.outdoorTemperature = temperatureAt(bytes, 5);
  if (const std::uint16_t pressure = wordAt(bytes, 7); pressure != 0xFFFF)
    r.absolutePressure = WeatherConverter::millibarsToInchesOfMercury(pressure / 10.0);
  // 12 bits each: 0xFF in the low byte alone is 25.5 m/s (or more), not a missing value.
  const std::uint8_t highBits = byteAt(bytes, 11);
  if (const int average = byteAt(bytes, 9) | ((highBits & 0x0F) << 8); average != kNoWind)
    r.windSpeed = WeatherConverter::metersPerSecondToMilesPerHour(average / 10.0);
  if (const int gust = byteAt(bytes, 10) | ((highBits & 0xF0) << 4); gust != kNoWind)
    r.windGust = WeatherConverter::metersPerSecondToMilesPerHour(gust / 10.0);
  if (const std::uint8_t direction = byteAt(bytes, 12); (direction & 0x80) == 0)
    r.windDirection = (direction & 0x0F) * 22.5;
  r.rainCounts = wordAt(bytes, 13);
  r.totalRain = rainCountsToInches(r.rainCounts);
  r.status = byteAt(bytes, 15);
  return r;
}

std::optional<int> rainCountsBetween(int earlier, int later) {
  const int rise = rainCountsSince(earlier, later);
  if (rise >= kRainCounterRange / 2) return std::nullopt;
  return rise;
}

int rainCountsSince(int start, int now) {
  return ((now - start) % kRainCounterRange + kRainCounterRange) % kRainCounterRange;
}

double rainCountsToInches(int counts) { return WeatherConverter::millimetersToInches(double(counts * 0.3f)); }

int rainCountsFromInches(double inches) {
  return int(std::lround(WeatherConverter::inchesToMillimeters(inches) / double(0.3f)));
}

}  // namespace FineOffsetProtocol
