// RainWise CC-3000 data logger protocol: see RainWiseCC3000Protocol.h for the API.
//
// Transport
//   USB (an FTDI FT232R serial adapter inside the logger) or RS-232/485: 115200 baud, 8 data bits,
//   no parity, 1 stop bit. Over a network-to-serial adapter the same bytes travel on TCP.
//   Commands are ASCII words, optionally "=" and an argument, ended by CR; they are not case
//   sensitive. Replies begin and end with CR LF; an accepted setting answers "OK", a bad command
//   or argument "ERROR". The logger echoes what it receives until "ECHO=OFF".
//
// Message sequence of one poll (-> to the logger, <- from it; the agent's read in brackets)
//   -> 0x03, "ECHO=OFF\r"           <- [echo] CR LF "OK" CR LF            [up to "OK" CR LF]
//   -> "LOGINT=15\r"                <- CR LF "OK" CR LF                   [up to "OK"]
//   -> "TIME=2024/03/14 10:00:00\r" <- CR LF "OK" CR LF                   [up to "OK" CR LF]
//   -> "UNITS=ENGLISH\r"            <- CR LF "OK" CR LF                   [up to "OK" CR LF]
//   -> "HEADER\r"                   <- CR LF "HDR,...,!XXXX" CR LF        [lines to CR LF]
//   -> "MEM\r"                      <- CR LF "... <records> ...%" CR LF   [to CR, twice]
//   -> "DOWNLOAD\r"                 <- "REC,..." / "MSG,..." lines, then "OK" CR LF
//   -> "DOWNLOAD=n\r"               <- the same for the newest n lines (all when it holds fewer)
//   (-> "NOW\r", for the logger's clock when the program did not set it, before a clear)
//   -> "MEM=CLEAR\r"                <- CR LF "OK" CR LF                   [up to "OK" CR LF, 40 s]
//   -> "NOW\r"                      <- CR LF "<current data>,!XXXX" CR LF [two lines to CR LF]
//   Later polls of the same start send only "NOW\r". The set-up steps run once per start; TIME=
//   only with the clock setting, LOGINT= only with an interval, MEM and DOWNLOAD only while the
//   archive is wanted and not yet obtained, MEM=CLEAR only with the clearing setting. A clear
//   takes the logger 6 to 13 s and erases whatever it logs meanwhile.
//   Firmware: -> "REBOOT\r" <- ".." -> ESC <- " > " -> "1" <- "..." CR LF -> image <- "RESETTING".
//
// Checksum: a line may end with ",!XXXX", four hexadecimal digits of CRC-16/XMODEM (polynomial
// 0x1021, initial value 0, no reflection, no final XOR) over the line from its first character
// (leading CR LF excluded) up to, not including, the "!". HEADER's sample reply checks out:
//   HDR,"TIMESTAMP","TEMP OUT","HUMIDITY","PRESSURE","WIND DIRECTION","WIND SPEED","WIND GUST",
//   "RAIN","STATION BATTERY","BATTERY BACKUP","TEMP IN",!E264
//
// Field maps (English units; a field that holds no number is no reading). The HEADER reply gives
// the real order; this is the order of a logger with no extra sensors, and the one used when the
// logger gives no header.
//   REC  NOW  column            unit   stored as
//   0    -    "REC"
//   1    0    TIMESTAMP         yyyy/MM/dd HH:mm (REC), with :ss (NOW), the logger's local time
//   2    1    TEMP OUT          F      temperature
//   3    2    HUMIDITY          %      humidity
//   4    3    PRESSURE          inHg   relativeBarometricPressure
//   5    4    WIND DIRECTION    deg    windDirection (NOW: the value minus 1.0)
//   6    5    WIND SPEED        mph    windSpeed
//   7    6    WIND GUST         mph    windGust (NOW only)
//   8    7    RAIN              in     dayRain (NOW only)
//   9    8    STATION BATTERY   V      stationBattery (NOW only)
//   10   9    BATTERY BACKUP    V      not read
//   11   10   TEMP IN           F      indoorTemperature
//
// Listing lines: "REC,..." a record, "MSG,..." a logger message, "OK" the end; anything else is
// ignored. A NOW reply of a single field ("NO DATA" before the sensors have reported) is a
// message. Memory reply: the third of at least five blank-separated words is the record count.

#include "RainWiseCC3000Protocol.h"

#include <QDate>
#include <QTime>

#include "Agents/Crc16.h"
#include "Agents/StationLocalTime.h"
#include "TextNumber.h"

namespace RainWiseCC3000Protocol {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// A field without the blanks and quotes around it.
QByteArray bare(QByteArrayView field) {
  QByteArray text = field.toByteArray().trimmed();
  if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"')) text = text.mid(1, text.size() - 2).trimmed();
  return text;
}

std::optional<std::uint16_t> hexWord(QByteArrayView text) {
  if (text.size() != 4) return std::nullopt;
  std::uint16_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

int highest(std::initializer_list<int> columns) {
  int top = -1;
  for (const int column : columns) top = std::max(top, column);
  return top;
}

}  // namespace

std::uint16_t crc16(QByteArrayView bytes) { return Crc16::ccitt(bytes); }

std::optional<double> numberAt(const QList<QByteArray>& fields, int index) {
  if (index < 0 || index >= fields.size()) return std::nullopt;
  bool ok = false;
  const double value = leadingDouble(fields.at(index), &ok);
  if (!ok) return std::nullopt;
  return value;
}

QByteArray firstField(const QByteArray& body) {
  const qsizetype comma = body.indexOf(',');
  return (comma < 0 ? body : body.first(comma)).trimmed().toUpper();
}

QByteArray lineBody(QByteArrayView line) {
  qsizetype begin = 0;
  qsizetype end = line.size();
  while (begin < end && isLineEnd(line[begin])) ++begin;
  while (end > begin && isLineEnd(line[end - 1])) --end;
  return line.sliced(begin, end - begin).toByteArray();
}

bool isBlankLine(QByteArrayView line) {
  for (const char c : line)
    if (!isLineEnd(c)) return false;
  return true;
}

Fields splitFields(QByteArrayView line) {
  Fields result;
  const QByteArray body = lineBody(line);
  // The checksum covers everything before the "!", the comma before it included.
  const qsizetype mark = body.lastIndexOf(",!");
  QByteArray data = body;
  if (mark >= 0) {
    const std::optional<std::uint16_t> sent = hexWord(QByteArrayView(body).sliced(mark + 2).trimmed());
    result.checksum = sent && *sent == crc16(QByteArrayView(body).first(mark + 1)) ? Checksum::Good : Checksum::Bad;
    data = body.first(mark);
  }
  result.fields = data.split(',');
  return result;
}

// ---- Column layout ----

int ColumnLayout::fieldsNeededInNowLine() const {
  const int top = highest({temperature, humidity, pressure, windDirection, windSpeed, windGust, rain, stationBattery,
                           indoorTemperature});
  return top < 1 ? 0 : top;
}

int ColumnLayout::fieldsNeededInRecordLine() const {
  return highest({timestamp, temperature, humidity, pressure, windDirection, windSpeed, indoorTemperature}) + 1;
}

HeaderResult decodeHeader(QByteArrayView line) {
  HeaderResult result;
  const Fields split = splitFields(line);
  if (split.fields.isEmpty() || bare(split.fields.first()).toUpper() != "HDR") {
    result.error = HeaderError::NotAHeader;
    return result;
  }
  if (split.checksum == Checksum::Bad) {
    result.error = HeaderError::BadChecksum;
    return result;
  }
  ColumnLayout layout;
  for (int* column : {&layout.timestamp, &layout.temperature, &layout.humidity, &layout.pressure, &layout.windDirection,
                      &layout.windSpeed, &layout.windGust, &layout.rain, &layout.stationBattery,
                      &layout.indoorTemperature})
    *column = -1;
  struct Named {
    const char* name;
    int ColumnLayout::*column;
  };
  static constexpr Named kNames[] = {
      {"TIMESTAMP", &ColumnLayout::timestamp},
      {"TEMP OUT", &ColumnLayout::temperature},
      {"HUMIDITY", &ColumnLayout::humidity},
      {"PRESSURE", &ColumnLayout::pressure},
      {"WIND DIRECTION", &ColumnLayout::windDirection},
      {"WIND SPEED", &ColumnLayout::windSpeed},
      {"WIND GUST", &ColumnLayout::windGust},
      {"RAIN", &ColumnLayout::rain},
      {"STATION BATTERY", &ColumnLayout::stationBattery},
      {"TEMP IN", &ColumnLayout::indoorTemperature},
  };
  for (int index = 1; index < split.fields.size(); ++index) {
    const QByteArray name = bare(split.fields.at(index)).toUpper();
    for (const Named& named : kNames)
      if (name == named.name && layout.*named.column < 0) layout.*named.column = index;
  }
  result.layout = layout;
  return result;
}

// ---- Lines ----

QString lineErrorText(LineError error) {
  switch (error) {
    case LineError::None:
      return QStringLiteral("no error");
    case LineError::LoggerMessage:
      return QStringLiteral("a message of the logger");
    case LineError::TooFewFields:
      return QStringLiteral("too few fields");
    case LineError::BadChecksum:
      return QStringLiteral("bad checksum");
    case LineError::BadTime:
      return QStringLiteral("record time not readable");
  }
  return {};
}

NowResult decodeNowLine(QByteArrayView line, const ColumnLayout& layout) {
  NowResult result;
  const Fields split = splitFields(line);
  result.fieldCount = int(split.fields.size());
  result.fieldsNeeded = layout.fieldsNeededInNowLine();
  if (split.fields.size() == 1 && split.checksum == Checksum::Absent) {
    result.error = LineError::LoggerMessage;
    result.message = QString::fromLatin1(lineBody(line));
    return result;
  }
  if (split.checksum == Checksum::Bad) {
    result.error = LineError::BadChecksum;
    return result;
  }
  if (result.fieldCount < result.fieldsNeeded) {
    result.error = LineError::TooFewFields;
    return result;
  }
  // A NOW line has no identifier: every column sits one field earlier than in a record.
  const auto at = [&split](int column) { return column < 1 ? std::nullopt : numberAt(split.fields, column - 1); };
  CurrentRecord& r = result.record;
  if (layout.timestamp >= 1 && layout.timestamp - 1 < split.fields.size())
    r.clock = parseLoggerStamp(split.fields.at(layout.timestamp - 1));
  r.temperature = at(layout.temperature);
  r.humidity = at(layout.humidity);
  r.pressure = at(layout.pressure);
  r.windDirection = at(layout.windDirection);
  r.windSpeed = at(layout.windSpeed);
  r.windGust = at(layout.windGust);
  r.dayRain = at(layout.rain);
  r.stationBattery = at(layout.stationBattery);
  r.indoorTemperature = at(layout.indoorTemperature);
  return result;
}

ListingLine classifyListingLine(QByteArrayView line) {
  const QByteArray body = lineBody(line);
  if (body == "OK") return ListingLine::End;
  const QByteArray first = firstField(body);
  if (first == "REC") return ListingLine::Record;
  if (first == "MSG") return ListingLine::Message;
  return ListingLine::Other;
}

namespace {

// The stamp as the logger writes it, every digit in place: "yyyy/MM/dd HH:mm" or
// "yyyy/MM/dd HH:mm:ss". Read by hand, since the general parser costs more than the rest of a
// record; anything else (and a local time the clock change skips) is left to it.
std::optional<LoggerStamp> parseWrittenWallClock(const QByteArray& text) {
  static constexpr char kShape[] = "dddd/dd/dd dd:dd:dd";
  const qsizetype size = text.size();
  if (size != 16 && size != 19) return std::nullopt;
  for (qsizetype i = 0; i < size; ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return std::nullopt;
  }
  const auto number = [&text](qsizetype at, qsizetype digits) {
    int value = 0;
    for (qsizetype i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const QDate date(number(0, 4), number(5, 2), number(8, 2));
  const QTime time(number(11, 2), number(14, 2), size == 19 ? number(17, 2) : 0);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return LoggerStamp{date, time};
}

std::optional<QDateTime> parseWrittenStamp(const QByteArray& text) {
  const std::optional<LoggerStamp> stamp = parseWrittenWallClock(text);
  if (!stamp) return std::nullopt;
  const QDateTime local(stamp->date, stamp->time);
  if (!local.isValid() || local.date() != stamp->date || local.time() != stamp->time) return std::nullopt;
  return local;
}

std::optional<QDateTime> parseByFormat(const QByteArray& written) {
  const QString value = QString::fromLatin1(written);
  for (const QString& format : {QStringLiteral("yyyy/MM/dd HH:mm"), QStringLiteral("yyyy/MM/dd HH:mm:ss")}) {
    const QDateTime time = QDateTime::fromString(value, format);
    if (time.isValid()) return time;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QDateTime> parseLoggerTime(QByteArrayView text) {
  const QByteArray written = bare(text);
  if (std::optional<QDateTime> time = parseWrittenStamp(written)) return time;
  return parseByFormat(written);
}

std::optional<LoggerStamp> parseLoggerStamp(QByteArrayView text) {
  const QByteArray written = bare(text);
  if (std::optional<LoggerStamp> stamp = parseWrittenWallClock(written)) return stamp;
  // What the date parser reads, as the wall clock it names.
  const std::optional<QDateTime> time = parseByFormat(written);
  if (!time) return std::nullopt;
  return LoggerStamp{time->date(), time->time()};
}

RecordResult decodeRecordLine(QByteArrayView line, const ColumnLayout& layout) {
  RecordResult result;
  const Fields split = splitFields(line);
  result.fieldCount = int(split.fields.size());
  result.fieldsNeeded = layout.fieldsNeededInRecordLine();
  if (split.checksum == Checksum::Bad) {
    result.error = LineError::BadChecksum;
    return result;
  }
  if (result.fieldCount < result.fieldsNeeded || layout.timestamp < 0) {
    result.error = LineError::TooFewFields;
    return result;
  }
  const std::optional<LoggerStamp> stamp = parseLoggerStamp(split.fields.at(layout.timestamp));
  if (!stamp) {
    result.error = LineError::BadTime;
    return result;
  }
  ArchiveRecord& r = result.record;
  r.stamp = *stamp;
  r.time = StationLocalTime::momentAfter(stamp->date, stamp->time, std::nullopt);
  r.temperature = numberAt(split.fields, layout.temperature);
  r.humidity = numberAt(split.fields, layout.humidity);
  r.pressure = numberAt(split.fields, layout.pressure);
  r.windDirection = numberAt(split.fields, layout.windDirection);
  r.windSpeed = numberAt(split.fields, layout.windSpeed);
  r.indoorTemperature = numberAt(split.fields, layout.indoorTemperature);
  return result;
}

// ---- The memory reply ----

MemoryReply decodeMemoryReply(QByteArrayView reply) {
  MemoryReply result;
  const QByteArray body = lineBody(reply);
  if (body.trimmed().toUpper() == "ERROR") {
    result.kind = MemoryReply::Kind::Error;
    return result;
  }
  const QList<QByteArray> words = body.split(' ');
  if (words.size() < 5) return result;
  bool ok = false;
  const long long count = leadingInteger(QString::fromLatin1(words.at(2)), &ok);
  if (!ok) return result;
  result.kind = MemoryReply::Kind::Count;
  result.records = count < 0 ? 0 : count;
  return result;
}

// ---- Commands ----

QByteArray echoOffCommand() { return QByteArrayLiteral("ECHO=OFF\r"); }

QByteArray loggingIntervalCommand(qint64 minutes) { return QByteArrayLiteral("LOGINT=") + QByteArray::number(minutes) + '\r'; }

QByteArray timeCommand(const QDateTime& localTime) {
  const QDate d = localTime.date();
  const QTime t = localTime.time();
  return QStringLiteral("TIME=%1/%2/%3 %4:%5:%6\r")
      .arg(d.year(), 4, 10, QLatin1Char('0'))
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'))
      .arg(t.second(), 2, 10, QLatin1Char('0'))
      .toLatin1();
}

QByteArray unitsCommand() { return QByteArrayLiteral("UNITS=ENGLISH\r"); }
QByteArray headerCommand() { return QByteArrayLiteral("HEADER\r"); }
QByteArray memoryCommand() { return QByteArrayLiteral("MEM\r"); }
QByteArray downloadCommand() { return QByteArrayLiteral("DOWNLOAD\r"); }
QByteArray downloadNewestCommand(qint64 records) {
  return "DOWNLOAD=" + QByteArray::number(records) + '\r';
}
QByteArray memoryClearCommand() { return QByteArrayLiteral("MEM=CLEAR\r"); }
QByteArray nowCommand() { return QByteArrayLiteral("NOW\r"); }
QByteArray rebootCommand() { return QByteArrayLiteral("REBOOT\r"); }

}  // namespace RainWiseCC3000Protocol
