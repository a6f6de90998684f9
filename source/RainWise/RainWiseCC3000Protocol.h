#pragma once
// The RainWise CC-3000 data logger's line protocol, as pure functions: the logger's CRC-16 line
// checksum, the column layout its HEADER reply gives, the current-data line that answers NOW, the
// lines of the DOWNLOAD listing, the memory reply and the texts of the setting commands. Nothing
// here does I/O or logs; the agent holds the conversation and logs whatever these refuse.
//
// The transport, the message sequence, the field maps and the checksum are laid out at the top of
// RainWiseCC3000Protocol.cpp, beside the code that reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>

namespace RainWiseCC3000Protocol {

inline constexpr qint64 kBaudRate = 115200;
inline constexpr char kEndOfText = 0x03;  // leaves the logger's automatic output mode
inline constexpr char kEscape = 0x1B;

// ---- Lines and their checksum ----

// CRC-16 with the XMODEM polynomial 0x1021, initial value 0, most significant bit first: the
// same as the Davis consoles' (Crc16::ccitt).
std::uint16_t crc16(QByteArrayView bytes);

// The line without the CR and LF bytes before its first field and after its last one.
QByteArray lineBody(QByteArrayView line);
// True for a line that holds nothing but CR and LF bytes.
bool isBlankLine(QByteArrayView line);
// The number that field `index` (from 0) starts with; none when there is no such field or it
// does not start with a number. The WS-2000's fields read the same way.
std::optional<double> numberAt(const QList<QByteArray>& fields, int index);
// The first comma-separated field of a line body, without blanks, in capitals.
QByteArray firstField(const QByteArray& body);

enum class Checksum {
  Absent,  // the line carries no ",!XXXX" field
  Good,
  Bad,  // present, but not the CRC of the line before it, or not four hexadecimal digits
};

// The fields of one line, separated at ",", with the trailing ",!XXXX" checksum field (when the
// line carries one) checked and removed.
struct Fields {
  QList<QByteArray> fields;
  Checksum checksum = Checksum::Absent;
};
Fields splitFields(QByteArrayView line);

// ---- Column layout ----

// Where each quantity sits in a DOWNLOAD "REC" line (field 0 is "REC"; -1 when the logger does not
// report it). A NOW line has no identifier field, so its fields sit one place earlier. Extra
// sensors enabled on the logger (T1, T2, ...) add columns, which the HEADER reply names.
struct ColumnLayout {
  int timestamp = 1;
  int temperature = 2;
  int humidity = 3;
  int pressure = 4;
  int windDirection = 5;
  int windSpeed = 6;
  int windGust = 7;
  int rain = 8;
  int stationBattery = 9;
  int indoorTemperature = 11;

  // The fields a NOW line needs (the highest used column, one place earlier, plus one).
  int fieldsNeededInNowLine() const;
  // The fields a "REC" line needs: the highest column an archive record is read from, plus one.
  int fieldsNeededInRecordLine() const;
  bool operator==(const ColumnLayout&) const = default;
};

enum class HeaderError { None, NotAHeader, BadChecksum };

struct HeaderResult {
  HeaderError error = HeaderError::None;
  ColumnLayout layout;
};
// The reply to HEADER: "HDR" and one quoted column name per field. A column the logger does not
// name is -1 in the layout.
HeaderResult decodeHeader(QByteArrayView line);

// ---- Lines ----

enum class LineError {
  None,
  LoggerMessage,  // a NOW reply of one field ("NO DATA")
  TooFewFields,
  BadChecksum,
  BadTime,  // a "REC" line whose time is no real date and time
};

QString lineErrorText(LineError error);

// A record's stamp as the logger wrote it: the wall clock of the computer's time zone.
struct LoggerStamp {
  QDate date;
  QTime time;
};

// The current conditions of a NOW line, as the logger sends them in English units. A quantity the
// layout does not name, or whose field holds no number, is empty.
struct CurrentRecord {
  // The logger's clock when it sent the line, to the second (none when unreadable).
  std::optional<LoggerStamp> clock;
  std::optional<double> temperature;        // F
  std::optional<double> humidity;           // %
  std::optional<double> pressure;           // inHg
  std::optional<double> windDirection;      // degrees, as the logger sends it
  std::optional<double> windSpeed;          // mph
  std::optional<double> windGust;           // mph
  std::optional<double> dayRain;            // in, since midnight
  std::optional<double> stationBattery;     // V
  std::optional<double> indoorTemperature;  // F
};

struct NowResult {
  LineError error = LineError::None;
  CurrentRecord record;
  QString message;  // the logger's text for LoggerMessage
  int fieldCount = 0;
  int fieldsNeeded = 0;
};
NowResult decodeNowLine(QByteArrayView line, const ColumnLayout& layout);

enum class ListingLine {
  End,      // "OK": the listing is complete
  Record,   // "REC"
  Message,  // "MSG"
  Other,    // anything else (blank lines included)
};
ListingLine classifyListingLine(QByteArrayView line);

// One archive record. Its time is the logger's clock, in the computer's time zone: the first
// moment its stamp names (the agent places a stamp of the repeated hour by the records before it).
struct ArchiveRecord {
  LoggerStamp stamp;
  QDateTime time;
  std::optional<double> temperature;        // F
  std::optional<double> humidity;           // %
  std::optional<double> pressure;           // inHg
  std::optional<double> windDirection;      // degrees
  std::optional<double> windSpeed;          // mph
  std::optional<double> indoorTemperature;  // F
};

struct RecordResult {
  LineError error = LineError::None;
  ArchiveRecord record;
  int fieldCount = 0;
  int fieldsNeeded = 0;
};
RecordResult decodeRecordLine(QByteArrayView line, const ColumnLayout& layout);

// "yyyy/MM/dd HH:mm" (or with ":ss") in local time; none for anything else.
std::optional<QDateTime> parseLoggerTime(QByteArrayView text);
// The same text as the wall clock it names, also in an hour a clock change skips or repeats.
std::optional<LoggerStamp> parseLoggerStamp(QByteArrayView text);

// ---- The memory reply ----

struct MemoryReply {
  enum class Kind { Count, Error, Unreadable };
  Kind kind = Kind::Unreadable;
  qint64 records = 0;
};
// The reply to MEM: its third blank-separated word is the number of stored records; the reply
// needs at least five words. "ERROR" is the logger refusing the query.
MemoryReply decodeMemoryReply(QByteArrayView reply);

// ---- Commands ----

QByteArray echoOffCommand();                          // "ECHO=OFF\r"
QByteArray loggingIntervalCommand(qint64 minutes);    // "LOGINT=15\r"
QByteArray timeCommand(const QDateTime& localTime);   // "TIME=2024/03/14 10:00:00\r"
QByteArray unitsCommand();                            // "UNITS=ENGLISH\r"
QByteArray headerCommand();                           // "HEADER\r"
QByteArray memoryCommand();                           // "MEM\r"
QByteArray downloadCommand();                         // "DOWNLOAD\r"
QByteArray downloadNewestCommand(qint64 records);     // "DOWNLOAD=n\r": the newest n records
QByteArray memoryClearCommand();                      // "MEM=CLEAR\r"
QByteArray nowCommand();                              // "NOW\r"
QByteArray rebootCommand();                           // "REBOOT\r"

}  // namespace RainWiseCC3000Protocol
