#pragma once
// The Davis Vantage console protocol (Vantage Pro, Vantage Pro2, Vantage Vue and Weather Envoy
// behind a WeatherLink serial, USB or IP data logger), as pure functions: the console's CRC, the
// LOOP and LOOP2 live records, the archive download (DMPAFT) and the texts of the settings
// commands. Nothing here does I/O or logs; the agent holds the conversation, and logs the bytes of
// whatever these functions refuse.
//
// The transport, the message sequence, the byte maps and the CRC are laid out at the top of
// DavisProtocol.cpp, beside the code that reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace DavisProtocol {

inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x21;  // "!": the console sends the page again
inline constexpr char kEscape = 0x1B;

inline constexpr qsizetype kLoopPacketSize = 99;
inline constexpr qsizetype kArchiveHeaderSize = 7;
inline constexpr qsizetype kArchivePageSize = 267;
inline constexpr qsizetype kArchiveRecordSize = 52;
inline constexpr int kRecordsPerPage = 5;
inline constexpr int kMaximumArchivePages = 512;
// A full log downloaded whole: its first page comes round again as the last.
inline constexpr int kFullLogPages = kMaximumArchivePages + 1;
inline constexpr int kArchiveRecordsInLog = kMaximumArchivePages * kRecordsPerPage;
inline constexpr qsizetype kSettimeBlockSize = 8;

// ---- CRC ----

// The console's CRC-16: Crc16::ccitt (polynomial 0x1021, initial value 0).
std::uint16_t crc16(QByteArrayView bytes);
// True when the block ends in its own CRC (high byte first), i.e. the CRC over all of it is 0.
// A block too short to hold a CRC never passes.
bool crcPasses(QByteArrayView blockWithCrc);
// The block followed by its CRC, high byte first.
QByteArray withCrc(QByteArrayView block);

// ---- Results ----

enum class DecodeError {
  None,
  BadLength,      // not the size the console sends
  BadHeader,      // not "LOO", or an archive header that does not start with ACK
  BadPacketType,  // a LOOP-framed packet of a type this system does not know
  BadCrc,
  EmptyRecord,   // an archive slot the console has not written yet
  BadTimestamp,  // an archive record whose date or time is not a real one
};

// A short English description for log lines ("bad CRC").
QString decodeErrorText(DecodeError error);

template <typename T>
struct Decoded {
  DecodeError error = DecodeError::None;
  T value{};

  bool ok() const { return error == DecodeError::None; }
  explicit operator bool() const { return ok(); }
  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }
};

// ---- Rain collector ----

enum class RainCollector {
  HundredthInch,        // 0.01 in per click
  TwoTenthsMillimeter,  // 0.2 mm per click
  TenthMillimeter,      // 0.1 mm per click
};

// Bits 4 and 5 of the console's setup byte; none for the value 3, which names no collector.
std::optional<RainCollector> rainCollectorFromSetupBits(std::uint8_t setupBits);
// The agent's rainTipInMM setting: YES is the 0.2 mm collector; only used when the console's own
// setup cannot be read.
RainCollector rainCollectorForTipInMM(bool rainTipInMM);
double rainClickInches(RainCollector collector);

// ---- LOOP and LOOP2 ----

enum class LoopPacketType : std::uint8_t { Loop = 0, Loop2 = 1 };

// One live record in storage units. A field is empty when the packet does not carry it (LOOP-only
// fields in a LOOP2 packet and the reverse) or when the console dashed it.
// Both packets start with the same head (barometer to outside humidity); from a LOOP2 packet the
// agent takes its LOOP2 fields, the head serving where LOOP is answered with a LOOP2 packet (the
// serial-bridge emulation does this).
struct LoopRecord {
  LoopPacketType packetType = LoopPacketType::Loop;

  // Both packets.
  QString barometricTrend;                           // "Steady", ..., "Not available"
  std::optional<double> relativeBarometricPressure;  // inHg
  std::optional<double> indoorTemperature;           // F
  std::optional<double> indoorHumidity;              // %
  std::optional<double> outdoorTemperature;          // F
  std::optional<double> outdoorHumidity;             // %
  std::optional<double> windSpeed;                   // mph
  std::optional<double> windDirection;               // degrees
  // LOOP: whole mph; LOOP2: tenths of a mph.
  std::optional<double> tenMinuteAverageWindSpeed;  // mph

  // LOOP only.
  std::array<std::optional<double>, 7> extraTemperature;  // F
  std::array<std::optional<double>, 4> soilTemperature;   // F
  std::array<std::optional<double>, 4> leafTemperature;   // F
  std::array<std::optional<double>, 7> extraHumidity;     // %
  std::optional<double> rainRate;                         // in/h
  std::optional<double> uvIndex;                          // index
  std::optional<double> solarRadiation;                   // W/m2
  std::optional<double> dayRain;                          // in
  std::optional<double> monthRain;                        // in
  std::optional<double> yearRain;                         // in
  std::optional<double> dayEvapotranspiration;            // in
  std::optional<double> monthEvapotranspiration;          // in
  std::optional<double> yearEvapotranspiration;           // in
  std::array<std::optional<double>, 4> soilMoisture;      // inHg (the console reports centibars)
  std::array<std::optional<double>, 4> leafWetness;       // index 0..15, as the console gives it
  std::optional<int> transmitterBatteryStatus;            // the battery byte as a number
  // sensorStatus[i] is true (battery good) when bit i of the battery byte is clear.
  std::optional<std::array<bool, 8>> sensorStatus;
  std::optional<double> consoleBatteryVoltage;  // V
  std::optional<QString> forecast;              // forecast text

  // LOOP2 only.
  std::optional<double> twoMinuteAverageWindSpeed;   // mph
  std::optional<double> tenMinuteWindGust;           // mph
  std::optional<double> tenMinuteWindGustDirection;  // degrees
  std::optional<double> windChill;                   // F
  std::optional<double> thswIndex;                   // F
  std::optional<double> absoluteBarometricPressure;  // inHg
};

// Checks length, "LOO", the packet type (0 or 1) and the CRC, then reads the fields of that type.
Decoded<LoopRecord> decodeLoopPacket(QByteArrayView packet, RainCollector collector);

QString barometricTrendText(int trend);
QString forecastText(int forecastIcons);

// ---- Archive ----

// The console's record time: its own local time, no time zone.
struct ArchiveStamp {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;

  bool isValid() const;  // a real date and time the console can write (years 2000 to 2127)
  std::uint16_t dateStamp() const { return static_cast<std::uint16_t>(day + month * 32 + (year - 2000) * 512); }
  std::uint16_t timeStamp() const { return static_cast<std::uint16_t>(hour * 100 + minute); }
  friend auto operator<=>(const ArchiveStamp&, const ArchiveStamp&) = default;
};

// The two stamps as the console writes them; none when they do not name a real date and time.
std::optional<ArchiveStamp> archiveStampFrom(std::uint16_t dateStamp, std::uint16_t timeStamp);

// The six bytes that follow "DMPAFT\n" and its ACK: date stamp, time stamp, CRC. None for a stamp
// that is not valid.
std::optional<QByteArray> dmpaftArgument(const ArchiveStamp& after);
// Zero stamps (and their CRC, 0): the whole log, from its oldest record.
QByteArray dmpaftArgumentForWholeLog();

struct ArchiveHeader {
  int pageCount = 0;         // 0 to 513; a full log sent whole is 513 pages, the first coming again last
  int firstRecordIndex = 0;  // index of the first new record in the first page; above 4: none
};

// The 7 bytes that answer the DMPAFT time stamp: ACK, page count, first index, CRC. A count above
// 513 is no console's and is refused as a bad header.
Decoded<ArchiveHeader> decodeArchiveHeader(QByteArrayView header);

enum class ArchiveLayout { A, B };

// One archive record in storage units; empty fields were dashed.
struct ArchiveRecord {
  QByteArray bytes;  // the 52 bytes as the console sent them
  ArchiveStamp stamp;
  ArchiveLayout layout = ArchiveLayout::B;
  std::optional<double> outdoorTemperature;               // F
  std::optional<double> rainfall;                         // in, over the archive interval
  std::optional<double> rainRate;                         // in/h, the interval's highest
  std::optional<double> relativeBarometricPressure;       // inHg
  std::optional<double> solarRadiation;                   // W/m2
  std::optional<double> indoorTemperature;                // F
  std::optional<double> indoorHumidity;                   // %
  std::optional<double> outdoorHumidity;                  // %
  std::optional<double> windSpeed;                        // mph, the interval's average
  std::optional<double> windDirection;                    // degrees, the prevailing direction
  std::optional<double> uvIndex;                          // index, the interval's average
  std::array<std::optional<double>, 4> soilMoisture;      // inHg (the console reports centibars)
  std::array<std::optional<double>, 4> soilTemperature;   // F
  std::array<std::optional<double>, 4> leafWetness;       // index; layout B carries 1 and 2 only
  std::array<std::optional<double>, 3> extraTemperature;  // F; layout A carries 1 and 2 only
  std::array<std::optional<double>, 2> extraHumidity;     // %
};

// Checks length, then the empty slot, then the stamps, and reads the fields of the record's layout.
Decoded<ArchiveRecord> decodeArchiveRecord(QByteArrayView record, RainCollector collector);

struct ArchivePage {
  int sequenceNumber = 0;
  // The records from firstRecordIndex on, in order, without empty slots or records whose stamps
  // are not real dates.
  std::vector<ArchiveRecord> records;
  int emptyRecords = 0;  // empty slots among them
  int badRecords = 0;    // records refused for their stamps among them
};

// Checks length and CRC, then decodes the records with index firstRecordIndex (the header's index
// for the first page of a download, 0 for the pages after it) up to, not including,
// endRecordIndex (the header's index for the 513th page of a whole wrapped log, whose later slots
// are the first page's records again).
Decoded<ArchivePage> decodeArchivePage(QByteArrayView page, int firstRecordIndex, RainCollector collector,
                                       int endRecordIndex = kRecordsPerPage);

// ---- Commands ----

QByteArray wakeUpCommand();        // "\n"
QByteArray testCommand();          // "TEST\n"
QByteArray nverCommand();          // "NVER\n"
QByteArray verCommand();           // "VER\n"
QByteArray wrdCommand();           // "WRD" 0x12 0x4D "\n"
QByteArray loopCommand();          // "LOOP 1\n"
QByteArray lpsCommand();           // "LPS 3 2\n": one LOOP and one LOOP2 packet
QByteArray dmpaftCommand();        // "DMPAFT\n"
QByteArray clrlogCommand();        // "CLRLOG\n"
QByteArray settimeCommand();       // "SETTIME\n"
QByteArray gettimeCommand();       // "GETTIME\n"
QByteArray lampsCommand(bool on);  // "LAMPS 1\n" or "LAMPS 0\n"

// "SETPER 5\n"; none for an interval the console does not keep (1, 5, 10, 15, 30, 60, 120 min).
std::optional<QByteArray> setperCommand(int archiveIntervalMinutes);
// "BAR=29920 1000\n": the barometer to show in inHg (0 keeps the console's own reading) and the
// elevation in feet, each rounded to a whole number; none for values the console refuses
// (barometer 20.000 to 32.500 inHg, elevation -2000 to 15000 ft) or that are not numbers.
std::optional<QByteArray> barCommand(double barometerInHg, double elevationFeet);
// "PUTRAIN 1234\n": the year's rain in inches, sent as clicks of the console's collector; none for
// a negative amount, one beyond the console's count, or no number.
std::optional<QByteArray> putrainCommand(double yearRainInches, RainCollector collector);
// "PUTET 1234\n": the year's evapotranspiration in inches, sent in hundredths of an inch; none as
// for PUTRAIN.
std::optional<QByteArray> putetCommand(double yearETInches);

// "EEBRD 2B 03\n": the console's setup byte, rain season start and archive period (EEPROM 0x2B to
// 0x2D), answered by ACK, the three bytes and their CRC.
QByteArray consoleSetupCommand();
inline constexpr qsizetype kConsoleSetupReplySize = 6;

// What the console's EEPROM says about itself. A field is empty when its byte holds no value the
// console would set.
struct ConsoleSetup {
  std::optional<RainCollector> rainCollector;
  std::optional<int> rainSeasonStartMonth;    // 1 = January
  std::optional<int> archiveIntervalMinutes;  // 1, 5, 10, 15, 30, 60 or 120
};

// Checks length, the ACK and the CRC of the answer to consoleSetupCommand(), then reads it.
Decoded<ConsoleSetup> decodeConsoleSetup(QByteArrayView reply);

// The console's clock as SETTIME writes it: its local time.
struct ConsoleTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The 8 bytes written after the console's ACK to "SETTIME\n": second, minute, hour, day, month,
// year - 1900, then their CRC; none for a date the console cannot hold (years 1900 to 2155).
std::optional<QByteArray> settimeBlock(const ConsoleTime& time);

// The answer to "GETTIME\n": ACK, the same 6 bytes as settimeBlock() writes, their CRC.
inline constexpr int kGettimeReplySize = 9;
// Checks length, the ACK, the CRC and the date of that answer, then reads it.
Decoded<ConsoleTime> decodeConsoleTime(QByteArrayView reply);

// ---- Answers to the identification commands ----

// The console model named by the 2 bytes that answer WRD: "Vantage Pro 1 or 2", "Vantage Vue",
// ...; "Undetermined" when the first byte is not ACK or the answer is short.
QString stationTypeName(QByteArrayView wrdReply);
// Whether firmware of this NVER version text ("1.90") answers LPS with a LOOP2 packet: 1.90 and
// later, the text having exactly two parts.
bool firmwareSupportsLoop2(const QString& firmwareVersion);

}  // namespace DavisProtocol
