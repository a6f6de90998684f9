// Oregon Scientific WMR100 protocol: see OSWMR100Protocol.h for the API.
//
// Transport
//   USB HID, vendor 0x0FDE, product 0xCA01, 8-byte reports without a report number. One output
//   report 20 00 08 01 00 00 00 00 starts the stream; the console then sends its sensor packets
//   unasked, as they come in, and nothing else is ever sent to it.
//
// Input report: byte 0 is the number of data bytes that follow (read as a signed byte; 0, or
//   0x80 and above, means none); a count beyond the report's size is limited to it. The data bytes
//   of successive reports form one stream.
//
// Framing: the console sends FF FF before every packet (and 0xFF between packets is filler). A
//   packet is a flag byte (sensor state bits), a type byte, the data, and a 16-bit little-endian
//   checksum: the sum of every byte before it, flag and type included (at most 17 x 255, so its
//   high byte is never FF, and no packet holds FF FF). A type byte this table lacks starts no
//   packet (the framer looks for the next flag); 0x43 and 0x45 are among them. FF FF met inside a
//   packet is the next packet's start marker: the packet was cut short (a report lost on the
//   way) and the framer starts again after the pair.
//
//   type  length  content
//   0x41  17      rain
//   0x42  12      temperature and humidity of one sensor
//   0x44  7       temperature of an extra (water) sensor
//   0x46  8       barometer and forecast
//   0x47  6 or 5  UV index (see below)
//   0x48  11      wind
//   0x60  12      clock (not used)
//
// Byte maps (offsets from the flag byte; multi-byte fields little-endian)
//   0x41  2-3   rain rate, 0.01 in/h                         used when at most 0x99C6
//         4-5   rain in the last hour, 0.01 in               used when at most 0x99C6
//         6-7   rain in the last 24 hours, 0.01 in           used when at most 0x99C6
//         8-9   total rain since its reset, 0.01 in          above 0x99C6: the whole packet is unused
//         10-14 date of that reset (minute, hour, day, month, year)
//         The packet holds no rain since midnight: the day's rain is the total's rise since then.
//   0x42  2     bits 0-3: channel (0 indoor, 1 outdoor, 2-11 extra sensors 1-10; the channels of
//               every temperature sensor, 0x44 included, are one set)
//         3-4   temperature, 0.1 C: bits 0-14 magnitude, bit 15 sign (set: below zero)
//         5     humidity, %
//   0x44  2     bits 0-3: channel (as 0x42; the water sensor offers 1-3)
//         3-4   temperature, as 0x42
//   0x46  2-3   bits 0-11: pressure at the station, hPa      used from 256 to 2816
//         3     bits 4-7: forecast code
//         4-5   bits 0-11: pressure reduced to sea level, hPa used from 256 to 2816
//   0x47  3     UV index, in the 6-byte packet
//         2     UV index, in the 5-byte packet some consoles send (00 47 05 4C 00: index 5)
//         Each layout ends in its own checksum, so the one whose checksum holds is the one sent.
//         Five bytes that sum right end the packet at once when the six-byte layout cannot hold:
//         its checksum's low byte (byte 4) would be the low byte of the sum of bytes 0-3, which
//         for five bytes that sum right is so only when bytes 0-2 sum to 0x080 or 0x201.
//         For those the sixth byte decides: the packet is six bytes long when the six sum right,
//         else five, and the next packet starts with the sixth byte. When both layouts sum right
//         (00 47 39 80 00, then a packet with flag 01: the six bytes would read index 128), the
//         bytes after each reading decide: five when a packet whose checksum holds starts at the
//         sixth byte, six otherwise. A packet neither layout fits goes on as the six bytes, to be
//         refused on its checksum.
//   0x48  2     bits 0-3: direction index; degrees = index x 360 / 16, whole degrees
//         4-5   gust, 0.1 m/s: byte 4 and the low 4 bits of byte 5      used when at most 560
//         5-6   average, 0.1 m/s: the high 4 bits of byte 5, then byte 6 used when at most 560

#include "OSWMR100Protocol.h"

#include "WeatherConverter.h"

namespace OSWMR100Protocol {

namespace {

constexpr int kLowestPressureHpa = 256;
constexpr int kHighestPressureHpa = 2816;
constexpr int kFastestWindTenths = 560;

std::uint8_t byteAt(QByteArrayView bytes, qsizetype offset) { return static_cast<std::uint8_t>(bytes[offset]); }

int wordAt(QByteArrayView bytes, qsizetype offset) { return byteAt(bytes, offset) | (byteAt(bytes, offset + 1) << 8); }

bool isPacket(QByteArrayView packet, std::uint8_t type) {
  return packet.size() >= 2 && byteAt(packet, 1) == type && packet.size() == packetLength(type) &&
         checksumMatches(packet);
}

constexpr qsizetype kShortUVLength = 5;

double temperatureAt(QByteArrayView packet, qsizetype offset) {
  const int raw = wordAt(packet, offset);
  const int magnitude = raw & 0x7FFF;
  return WeatherConverter::celsiusToFahrenheit(((raw & 0x8000) ? -magnitude : magnitude) / 10.0);
}

std::optional<double> pressureFrom(int hectopascals) {
  if (hectopascals < kLowestPressureHpa || hectopascals > kHighestPressureHpa) return std::nullopt;
  return WeatherConverter::millibarsToInchesOfMercury(hectopascals);
}

std::optional<double> windFrom(int tenths) {
  if (tenths > kFastestWindTenths) return std::nullopt;
  return WeatherConverter::metersPerSecondToMilesPerHour(tenths / 10.0);
}

std::optional<double> rainFrom(int hundredths) {
  if (hundredths > kRainLimit) return std::nullopt;
  return hundredths / 100.0;
}

}  // namespace

QByteArray startReport() { return QByteArray::fromHex("2000080100000000"); }

int packetLength(std::uint8_t type) {
  switch (type) {
    case kRain:
      return 17;
    case kTemperatureHumidity:
      return 12;
    case kTemperatureWater:
      return 7;
    case kBarometer:
      return 8;
    case kUV:
      return 6;
    case kWind:
      return 11;
    case kClock:
      return 12;
    default:
      return 0;
  }
}

bool checksumMatches(QByteArrayView packet) {
  if (packet.size() < 3) return false;
  unsigned sum = 0;
  for (qsizetype i = 0; i < packet.size() - 2; ++i) sum += byteAt(packet, i);
  return (sum & 0xFFFF) == unsigned(wordAt(packet, packet.size() - 2));
}

namespace {

// Five bytes of a UV packet that sum right as the five-byte layout: whether the six-byte one
// could still hold, its checksum's low byte being the fifth byte.
bool sixByteUVStillPossible(QByteArrayView five) {
  unsigned sum = 0;
  for (qsizetype i = 0; i < 4; ++i) sum += byteAt(five, i);
  return (sum & 0xFF) == byteAt(five, 4);
}

enum class Reading { Open, Holds, Fails };

// Whether `bytes` begin with a whole packet whose checksum holds (filler before it skipped).
Reading startsWithPacket(QByteArrayView bytes) {
  while (!bytes.isEmpty() && byteAt(bytes, 0) == 0xFF) bytes = bytes.sliced(1);
  if (bytes.size() < 2) return Reading::Open;
  const int length = packetLength(byteAt(bytes, 1));
  if (length == 0) return Reading::Fails;
  if (bytes.size() < length) return Reading::Open;
  return checksumMatches(bytes.first(length)) ? Reading::Holds : Reading::Fails;
}

}  // namespace

QList<QByteArray> PacketFramer::feed(QByteArrayView report) {
  QList<QByteArray> packets;
  if (report.isEmpty()) return packets;
  const int count = static_cast<std::int8_t>(report[0]);
  if (count <= 0) return packets;
  const QByteArrayView data = report.sliced(1, std::min<qsizetype>(count, report.size() - 1));
  for (const char byte : data) take(std::uint8_t(byte), packets);
  return packets;
}

void PacketFramer::take(std::uint8_t byte, QList<QByteArray>& packets) {
  switch (state_) {
    case State::HeaderAndFlag:
      if (byte == 0xFF) return;
      packet_ = QByteArray(1, char(byte));
      state_ = State::Command;
      return;
    case State::Command:
      length_ = packetLength(byte);
      if (length_ == 0) {
        reset();
        return;
      }
      packet_.append(char(byte));
      state_ = State::Body;
      return;
    case State::Body:
      if (byteAt(packet_, 1) == kUV && packet_.size() == kShortUVLength && checksumMatches(packet_)) {
        if (!checksumMatches(packet_ + char(byte))) {
          // The 5-byte layout: this byte is the next packet's first, read afresh.
          packets.append(packet_);
          reset();
          take(byte, packets);
          return;
        }
        // Both layouts sum right: what follows decides.
        packet_.append(char(byte));
        state_ = State::UVLayout;
        return;
      }
      if (byte == 0xFF && packet_.size() > 2 && static_cast<std::uint8_t>(packet_.back()) == 0xFF) {
        // The next packet's start marker: this one lost its end.
        ++cutPackets_;
        reset();
        return;
      }
      packet_.append(char(byte));
      if (packet_.size() == length_) {
        packets.append(packet_);
        reset();
      } else if (byteAt(packet_, 1) == kUV && packet_.size() == kShortUVLength && checksumMatches(packet_) &&
                 !sixByteUVStillPossible(packet_)) {
        // The 5-byte layout, known at once: handed on now, not when the next packet begins.
        packets.append(packet_);
        reset();
      }
      return;
    case State::UVLayout: {
      following_.append(char(byte));
      // Read as five bytes, the next packet starts with the sixth.
      const QByteArray asFive = packet_.right(1) + following_;
      const Reading five = startsWithPacket(asFive);
      if (five == Reading::Open) return;
      const QByteArray rest = five == Reading::Holds ? asFive : following_;
      packets.append(five == Reading::Holds ? packet_.first(kShortUVLength) : packet_);
      reset();
      for (const char next : rest) take(std::uint8_t(next), packets);
      return;
    }
  }
}

void PacketFramer::reset() {
  state_ = State::HeaderAndFlag;
  packet_.clear();
  following_.clear();
  length_ = 0;
}

std::optional<RainPacket> decodeRain(QByteArrayView p) {
  if (!isPacket(p, kRain)) return std::nullopt;
  RainPacket rain;
  if (wordAt(p, 8) > kRainLimit) {
    rain.totalTooLarge = true;
    return rain;
  }
  rain.rate = rainFrom(wordAt(p, 2));
  rain.hourRain = rainFrom(wordAt(p, 4));
  rain.last24Hours = rainFrom(wordAt(p, 6));
  rain.totalRain = wordAt(p, 8) / 100.0;
  return rain;
}

std::optional<TemperaturePacket> decodeTemperatureHumidity(QByteArrayView p) {
  if (!isPacket(p, kTemperatureHumidity)) return std::nullopt;
  return TemperaturePacket{byteAt(p, 2) & 0x0F, temperatureAt(p, 3), double(byteAt(p, 5))};
}

std::optional<TemperaturePacket> decodeTemperatureWater(QByteArrayView p) {
  if (!isPacket(p, kTemperatureWater)) return std::nullopt;
  return TemperaturePacket{byteAt(p, 2) & 0x0F, temperatureAt(p, 3), std::nullopt};
}

std::optional<BarometerPacket> decodeBarometer(QByteArrayView p) {
  if (!isPacket(p, kBarometer)) return std::nullopt;
  BarometerPacket baro;
  baro.firstPressure = pressureFrom(byteAt(p, 2) | ((byteAt(p, 3) & 0x0F) << 8));
  baro.forecastCode = byteAt(p, 3) & 0xF0;
  baro.secondPressure = pressureFrom(byteAt(p, 4) | ((byteAt(p, 5) & 0x0F) << 8));
  return baro;
}

std::optional<int> decodeUV(QByteArrayView p) {
  if (p.size() == kShortUVLength && byteAt(p, 1) == kUV && checksumMatches(p)) return int(byteAt(p, 2));
  if (!isPacket(p, kUV)) return std::nullopt;
  return int(byteAt(p, 3));
}

std::optional<WindPacket> decodeWind(QByteArrayView p) {
  if (!isPacket(p, kWind)) return std::nullopt;
  WindPacket wind;
  wind.direction = double((byteAt(p, 2) & 0x0F) * 360 / 16);
  wind.gust = windFrom(byteAt(p, 4) | ((byteAt(p, 5) & 0x0F) << 8));
  wind.average = windFrom((byteAt(p, 5) >> 4) | (byteAt(p, 6) << 4));
  return wind;
}

QString forecastString(int code) {
  switch (code) {
    case 0x00:
      return QStringLiteral("Partly Cloudy");
    case 0x10:
      return QStringLiteral("Rainy");
    case 0x20:
      return QStringLiteral("Cloudy");
    case 0x30:
      return QStringLiteral("Rainy + Cloudy");
    case 0x40:
      return QStringLiteral("Sunny");
    case 0x80:
      return QStringLiteral("Snowy");
    default:
      return QStringLiteral("Not available");
  }
}

}  // namespace OSWMR100Protocol
