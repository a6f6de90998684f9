#pragma once
// The Oregon Scientific WMR100 console's USB stream as pure code: the start report, the framer
// that cuts the input reports into packets, the packet checksum and the decoders of each packet
// type. Nothing here does I/O or logs; the agent holds the conversation.
//
// The transport, the framing, the byte maps and the checksum are laid out at the top of
// OSWMR100Protocol.cpp, beside the code that reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace OSWMR100Protocol {

inline constexpr std::uint16_t kVendorID = 0x0FDE;
inline constexpr std::uint16_t kProductID = 0xCA01;
inline constexpr qsizetype kMaxPacketSize = 262;

enum PacketType : std::uint8_t {
  kRain = 0x41,
  kTemperatureHumidity = 0x42,
  kTemperatureWater = 0x44,
  kBarometer = 0x46,
  kUV = 0x47,
  kWind = 0x48,
  kClock = 0x60,
};

// The one output report that starts the stream.
QByteArray startReport();

// The whole length of a packet of this type, flag to checksum; 0 for a type that starts none.
int packetLength(std::uint8_t type);

// The sum of every byte before the last two equals the last two, little-endian.
bool checksumMatches(QByteArrayView packet);

// Cuts input reports into packets. A packet may span any number of reports, and one report may
// end one packet and start the next. The console puts FF FF before every packet: met inside a
// packet, the pair ends it (a report was lost on the way) and the next packet starts after it.
class PacketFramer {
 public:
  // UVLayout: six bytes of a UV packet that sum right both as five and as six; the bytes after
  // them decide which it is (OSWMR100Protocol.cpp).
  enum class State { HeaderAndFlag, Command, Body, UVLayout };

  // The complete packets this report finishes, in order (checksums not yet verified).
  QList<QByteArray> feed(QByteArrayView report);
  void reset();

  State state() const { return state_; }
  qsizetype collected() const { return packet_.size(); }
  // Packets cut short by the start of the next one, since the framer was made.
  int cutPackets() const { return cutPackets_; }

 private:
  void take(std::uint8_t byte, QList<QByteArray>& packets);

  State state_ = State::HeaderAndFlag;
  QByteArray packet_;
  // In UVLayout: the bytes after the six.
  QByteArray following_;
  int length_ = 0;
  int cutPackets_ = 0;
};

// ---- Decoded packets (storage units) ----

// No value above this raw figure in the rain packet and in the rain fields.
inline constexpr int kRainLimit = 0x99C6;

struct RainPacket {
  bool totalTooLarge = false;         // the whole packet is not to be used
  std::optional<double> rate;         // in/h
  std::optional<double> hourRain;     // in, the last hour
  std::optional<double> last24Hours;  // in, the last 24 hours (not the day's rain since midnight)
  std::optional<double> totalRain;    // in, since the console's total was last reset
};

struct TemperaturePacket {
  int channel = 0;
  double temperature = 0.0;  // F
  std::optional<double> humidity;  // %, 0x42 only
};

struct BarometerPacket {
  std::optional<double> firstPressure;   // inHg; the station pressure
  std::optional<double> secondPressure;  // inHg; reduced to sea level
  int forecastCode = 0;                  // byte 3 & 0xF0
};

struct WindPacket {
  double direction = 0.0;          // degrees
  std::optional<double> gust;      // mph
  std::optional<double> average;   // mph
};

// Each needs a packet of its type and length with a sound checksum; none otherwise.
std::optional<RainPacket> decodeRain(QByteArrayView packet);
std::optional<TemperaturePacket> decodeTemperatureHumidity(QByteArrayView packet);
std::optional<TemperaturePacket> decodeTemperatureWater(QByteArrayView packet);
std::optional<BarometerPacket> decodeBarometer(QByteArrayView packet);
std::optional<int> decodeUV(QByteArrayView packet);
std::optional<WindPacket> decodeWind(QByteArrayView packet);

QString forecastString(int code);

}  // namespace OSWMR100Protocol
