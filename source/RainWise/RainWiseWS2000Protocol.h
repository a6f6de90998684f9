#pragma once
// The RainWise WS-2000 logger's line protocol, as pure functions: the real-time line, the memory
// count, the lines of the memory listing with the year the logger does not send, and the texts of
// the commands. Nothing here does I/O or logs.
//
// The transport, the message sequence and the field maps are laid out at the top of
// RainWiseWS2000Protocol.cpp, beside the code that reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

namespace RainWiseWS2000Protocol {

inline constexpr qint64 kBaudRate = 9600;

// The line without the CR and LF bytes before its first field and after its last one.
QByteArray lineBody(QByteArrayView line);

// ---- The real-time line ----

struct CurrentRecord {
  double temperature = 0;     // F
  double humidity = 0;        // %
  double pressure = 0;        // inHg
  double windDirection = 0;   // degrees, as the logger sends it
  double windSpeed = 0;       // mph
  double dayRain = 0;         // in
  double stationBattery = 0;  // V
  double windChill = 0;       // F, the logger's own
  // Fields that held no number; the agent leaves their properties alone.
  bool hasTemperature = false, hasHumidity = false, hasPressure = false, hasWindDirection = false,
       hasWindSpeed = false, hasDayRain = false, hasStationBattery = false, hasWindChill = false;
};

enum class RealTimeLine {
  Data,       // ">D" with all its fields
  Error,      // ">E": the logger reports a sensor fault
  ShortData,  // ">D" with fewer than kRealTimeFields fields
  Other,
};
inline constexpr int kRealTimeFields = 12;

struct RealTimeResult {
  RealTimeLine kind = RealTimeLine::Other;
  CurrentRecord record;
  int fieldCount = 0;
};
RealTimeResult decodeRealTimeLine(QByteArrayView line);

// ---- The memory count and listing ----

// The reply to ":Q": the number after its first byte; 0 for a reply that holds no number or a
// negative one.
quint64 decodeMemoryCount(QByteArrayView reply);

enum class ListingLine {
  End,       // "OK"
  Record,    // "M" or "D"
  Error,     // "E": counted, not read
  Other,
};
ListingLine classifyListingLine(QByteArrayView line);

// The year of a record of month `recordMonth` on the logger, which sends no year: this year when
// the month is not later than today's, else last year.
int inferYear(int recordMonth, const QDate& today);

enum class RecordError { None, TooFewFields, BadTime };

struct ArchiveRecord {
  QDateTime time;  // local; invalid until the record is dated
  // The stamp as the logger sends it: month, day and time of day, no year.
  int month = 0;
  int day = 0;
  QTime timeOfDay;
  std::optional<double> temperature;    // F
  std::optional<double> humidity;       // %
  std::optional<double> pressure;       // inHg
  std::optional<double> windDirection;  // degrees
  std::optional<double> windSpeed;      // mph
};

struct RecordResult {
  RecordError error = RecordError::None;
  ArchiveRecord record;
  int fieldCount = 0;
};
inline constexpr int kRecordFields = 8;
// An "M" or "D" line; `today` (local) gives the year.
RecordResult decodeRecordLine(QByteArrayView line, const QDate& today);
// An "M" or "D" line, not yet dated: a month and day that some year has (29 February is one).
RecordResult decodeUndatedRecordLine(QByteArrayView line);

// The times of a listing's records, oldest first, from their month, day and time of day: the
// newest falls in the latest year that puts it no later than `nowLocal` plus a day (a logger
// clock somewhat ahead), and each earlier record in the latest year that puts it no later than
// the record after it, so the times never lie in the future, however many years the memory holds;
// they go backwards only where the logger's clock was set back (a record up to a day after the
// record after it is dated there, not a year earlier). The logger keeps local time: of the two passes of
// the hour repeated when summer time ends, a record takes the one before the record after it (the
// newest the one nearest now), and a stamp in the hour skipped when summer time begins stands for
// the moment after the change. A record whose day no year near it has
// (29 February far from a leap year) gets an invalid time.
QList<QDateTime> datedListing(const QList<ArchiveRecord>& records, const QDateTime& nowLocal);

// ---- Commands ----

QByteArray clockCommand(const QDateTime& localTime);  // ":KMMddHHmmss\r"
QByteArray countCommand();                            // ":Q\r"
QByteArray listingCommand();                          // ":O\r"
QByteArray clearCommand();                            // ":Z\r"
QByteArray realTimeCommand();                         // ":D\r"

}  // namespace RainWiseWS2000Protocol
