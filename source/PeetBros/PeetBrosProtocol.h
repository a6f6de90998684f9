#pragma once
// The Peet Bros ULTIMETER serial output (ULTIMETER 2100, 2000, 800 and 100), as pure functions:
// which record mode a line is in, the record layouts with their length rules, the field
// encodings and conversions into storage units, and the texts the agent sends. Nothing here does
// I/O or logs; the agent holds the link and logs whatever these functions refuse.
//
// The transport, the line format and the byte maps are laid out at the top of
// PeetBrosProtocol.cpp, beside the code that reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace PeetBrosProtocol {

inline constexpr int kBaudRate = 2400;
// The longest line the station sends is a complete history record (1208 hex digits, a header of
// one character and CR LF); a stream without a line end for longer than this is not the station.
inline constexpr qsizetype kMaxLineLength = 2048;

enum class RecordMode { DataLogger, Packet, CompleteRecord, CompleteHistory };

// The quantities a record can carry.
enum class Field {
  WindSpeed,
  WindDirection,
  OutdoorTemperature,
  TotalRain,
  Barometer,
  IndoorTemperature,
  OutdoorHumidity,
  IndoorHumidity,
  DayRain,
  OneMinuteAverageWindSpeed,
  FiveMinuteAverageWindSpeed,
};

// What the station's rain counts are in: 0.01 in for every rain gauge except the ones that
// measure in 0.1 mm, whose counts the station sends in 0.1 mm.
enum class RainUnit { HundredthInch, TenthMillimeter };

enum class DecodeError {
  None,
  UnknownMode,  // the line starts with no record header
  BadLength,    // shorter (or, in data logger mode, longer) than the mode allows
  BadHex,       // a field that is read holds a character that is not a hex digit
};

// One field in storage units: mph, degrees, °F, inches, inHg, %.
struct FieldValue {
  Field field;
  double value;
};

struct UltimeterRecord {
  RecordMode mode = RecordMode::DataLogger;
  // In the order of the mode's layout; a field the line marked missing ("----") is left out.
  std::vector<FieldValue> fields;

  std::optional<double> value(Field field) const;
};

struct Decoded {
  DecodeError error = DecodeError::None;
  UltimeterRecord record;
  qsizetype badOffset = -1;  // BadHex: where the bad field starts

  bool ok() const { return error == DecodeError::None; }
};

// The mode of a line from its first characters; none for any other line.
std::optional<RecordMode> recordModeOfLine(QByteArrayView line);
// The length rule, the fields and their conversion. `line` is the whole line, CR LF included.
Decoded decodeLine(QByteArrayView line, RainUnit rainUnit);
// Decodes `line` as a record of `mode` whatever its first characters.
Decoded decodeRecord(RecordMode mode, QByteArrayView line, RainUnit rainUnit);

// Four hex digits at `offset`, most significant first, either case; none when the line is too
// short there or a character is not a hex digit.
std::optional<std::uint16_t> hex4ToUnsigned(QByteArrayView line, qsizetype offset);
// The station's signed fields: above 0xF000 they are negative (0xFFEC is -20).
std::int32_t toSigned(std::uint16_t raw);
// The direction field: the low byte in 1/255 of a circle; the high byte is 00, or FF after a
// direction calibration, and carries no direction. 0 to under 360 degrees.
double directionDegrees(std::uint16_t raw);

// The command written when the link opens: ">I\r" (start sending), preceded with `syncTime` by
// the clock commands filled from `localNow`: ">A" day of the year from 0 and minute of the day,
// ">U" the year, each number as four decimal digits.
QByteArray openingCommand(bool syncTime, const QDateTime& localNow);

// The agent's status after a record of each mode ("Packet Mode packet received").
QString receivedStatus(RecordMode mode);

// The line the bridge's emulation repeats: a packet-mode record of zeros (53 bytes).
QByteArray emulationLine();

}  // namespace PeetBrosProtocol
