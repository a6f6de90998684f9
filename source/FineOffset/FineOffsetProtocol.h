#pragma once
// The Fine Offset USB console (WS-1080 and its rebadged versions) as pure functions: the command
// reports, the control block, the address arithmetic of the history ring and the 16-byte history
// record. Nothing here does I/O or logs; the agent holds the conversation and logs the bytes of
// whatever these functions refuse.
//
// The transport, the message sequence and the byte maps are laid out at the top of
// FineOffsetProtocol.cpp, beside the code that reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace FineOffsetProtocol {

inline constexpr std::uint16_t kVendorID = 0x1941;
inline constexpr std::uint16_t kProductID = 0x8021;

inline constexpr qsizetype kReportSize = 8;
inline constexpr qsizetype kBlockSize = 32;
inline constexpr qsizetype kAckSize = 8;
inline constexpr qsizetype kRecordSize = 16;

inline constexpr std::uint16_t kControlBlockAddress = 0x0000;
inline constexpr std::uint16_t kRefreshFlagAddress = 0x001A;
inline constexpr std::uint8_t kRefreshFlagValue = 0xAA;
inline constexpr std::uint16_t kFirstRecordAddress = 0x0100;
inline constexpr std::uint16_t kLastRecordAddress = 0xFFF0;
// 0x0100 to 0xFFFF in records of 16 bytes.
inline constexpr int kRingRecords = 4080;

// ---- Commands (each a list of 8-byte output reports) ----

QByteArray readBlockCommand(std::uint16_t address);
QByteArray writeByteCommand(std::uint8_t value, std::uint16_t address);
// The command report and the 32 data bytes as four reports; `block` must hold 32 bytes.
QList<QByteArray> writeBlockReports(QByteArrayView block, std::uint16_t address);

// ---- Control block ----

enum class ControlBlockError {
  None,
  BadLength,     // fewer than 32 bytes
  BadMagic,      // bytes 0-1 are not 55 AA
  BadCount,      // more records than the ring holds
  BadAddress,    // current address outside the ring
  MisalignedAddress,  // current address not on a record boundary
};

QString controlBlockErrorText(ControlBlockError error);

struct ControlBlock {
  std::uint8_t loggingIntervalMinutes = 0;
  int recordCount = 0;
  std::uint16_t currentAddress = 0;
};

struct DecodedControlBlock {
  ControlBlockError error = ControlBlockError::None;
  ControlBlock value;
  bool ok() const { return error == ControlBlockError::None; }
};

// Checks length, the 55 AA mark, the count and the address, in that order; the fields are read
// even when a check fails (the agent names the address in its message).
DecodedControlBlock decodeControlBlock(QByteArrayView block);

// The block as read with the mark and a count of 1: the record the console is filling at the
// current address, which stays where it is (the count the console keeps itself after a clear).
// The logging interval is written only when one is given; every other byte stays as read.
// `block` must hold 32 bytes.
QByteArray clearedControlBlock(QByteArrayView block, std::optional<std::uint8_t> loggingIntervalMinutes);

// ---- Replies ----
//
// The console answers each command once, in the order the commands came, and echoes nothing of
// the command. What a reply begins with tells a little: a control block begins with its 55 AA
// mark, an acknowledgement is eight A5 bytes, and a history record begins with neither (a
// humidity byte of 0xAA or 0xA5 is no reading).

// `start`: the first bytes of a reply (at least 2).
bool beginsControlBlock(QByteArrayView start);
bool beginsAcknowledgement(QByteArrayView start);
bool beginsHistoryRecord(QByteArrayView start);

// ---- Ring arithmetic ----

// The address `count` records before `address` in the ring (0x0100 to 0xFFF0); a negative count
// gives the address that many records after it.
std::uint16_t firstRecordAddress(std::uint16_t currentAddress, int count);
// The record after `address`: 0xFFF0 is followed by 0x0100.
std::uint16_t nextRecordAddress(std::uint16_t address);
// How many records lie from `from` (included) to `to` (excluded) going forward in the ring.
int recordsFromTo(std::uint16_t from, std::uint16_t to);

// ---- History record ----

struct HistoryRecord {
  int delayMinutes = 0;
  std::optional<double> indoorHumidity;  // %
  std::optional<double> indoorTemperature;  // F
  // The raw byte: the agent decides what it accepts (1 to 99).
  int outdoorHumidityRaw = 0;
  std::optional<double> outdoorTemperature;  // F
  std::optional<double> absolutePressure;    // inHg
  std::optional<double> windSpeed;           // mph
  std::optional<double> windGust;            // mph
  std::optional<double> windDirection;       // degrees
  double totalRain = 0.0;                    // in (the 16-bit counter)
  int rainCounts = 0;
  std::uint8_t status = 0;
  // Status bit 6: the console lost the outdoor sensors; only the indoor values are real.
  bool outdoorSensorsLost() const { return (status & 0x40) != 0; }
  // Status bit 7: the console's own note that its rain counter ran over its 16 bits. Not relied
  // on: a wrap is told by the counter itself (rainCountsBetween).
  bool rainCounterOverflow() const { return (status & 0x80) != 0; }
  bool outdoorHumidityValid() const { return outdoorHumidityRaw >= 1 && outdoorHumidityRaw <= 99; }
};

// None for fewer than 16 bytes.
std::optional<HistoryRecord> decodeHistoryRecord(QByteArrayView record);

// ---- Rain counter ----
//
// The counter counts 0.3 mm tips in 16 bits and starts again at 0 after 65535. Between two
// readings it either rose (rain), or fell by more than half its range (it ran over: the rain is
// what it rose through the top), or fell by less: a glitch some consoles show now and then,
// which is no rain and no new start.

inline constexpr int kRainCounterRange = 0x10000;

// The tips from `earlier` to `later`, through a wrap; none for a fall of half the range or less.
std::optional<int> rainCountsBetween(int earlier, int later);
// The tips counted since `start` (a wrap included), for a counter that never fell back below it.
int rainCountsSince(int start, int now);
double rainCountsToInches(int counts);
// The counter reading nearest to a total in inches (as rainCountsToInches gives it).
int rainCountsFromInches(double inches);

}  // namespace FineOffsetProtocol
