// RainWise WS-2000 logger protocol: see RainWiseWS2000Protocol.h for the API.
//
// Transport
//   RS-232 at 9600 baud, 8 data bits, no parity, 1 stop bit; over a network-to-serial adapter
//   the same bytes on TCP. Commands are a colon, a letter and CR; every reply line ends CR LF.
//
// Message sequence of one poll (-> to the logger, <- from it)
//   -> ":KMMddHHmmss\r"  <- one line                 clock (month, day, hour, minute, second)
//   -> ":Q\r"            <- one line: a byte, then the number of records in memory
//   -> ":O\r"            <- "M,..." / "D,..." / "E,..." lines, then "OK" CR LF
//   -> ":Z\r"            <- one line                 clears the memory
//   -> ":D\r"            <- ">D,..." (or ">E" on a sensor fault) CR LF
//   While the archive of this start is not obtained, the clock goes first when it is to be set,
//   then the count and listing when the archive is wanted; otherwise ":D" alone.
//
// Real-time line, fields separated by "," (English units, as sent):
//   field  content                      stored as
//   0      ">D"
//   1, 2   not read
//   3      outdoor temperature, F        temperature
//   4      relative humidity, %          humidity
//   5      barometric pressure, inHg     relativeBarometricPressure
//   6      wind direction, degrees       windDirection (the value minus 1.0)
//   7      wind speed, mph               windSpeed
//   8      not read
//   9      rain since midnight, in       dayRain
//   10     station battery, V            stationBattery
//   11     wind chill, F                 windChill (the logger's own)
//
// Listing lines: "OK" ends it; "M" and "D" are records, "E" is counted and not read, anything
// else is ignored. Records carry no year: a record of a month later than this month is from last
// year.
//   field  content of an "M" or "D" line
//   1      month and day, "MM/dd"
//   2      hour and minute, "HH:mm" (the logger's local time)
//   3      outdoor temperature, F
//   4      relative humidity, %
//   5      barometric pressure, inHg
//   6      wind direction, degrees (stored as sent)
//   7      wind speed, mph
//
// A field that holds no number is no reading.

#include "RainWiseWS2000Protocol.h"

#include <optional>

#include <QDate>
#include <QTime>

#include "Agents/StationLocalTime.h"
#include "RainWiseCC3000Protocol.h"
#include "TextNumber.h"

namespace RainWiseWS2000Protocol {

// Its lines frame and its fields read as the CC-3000's do.
using RainWiseCC3000Protocol::firstField;
using RainWiseCC3000Protocol::numberAt;

QByteArray lineBody(QByteArrayView line) { return RainWiseCC3000Protocol::lineBody(line); }

RealTimeResult decodeRealTimeLine(QByteArrayView line) {
  RealTimeResult result;
  const QByteArray body = lineBody(line);
  const QByteArray first = firstField(body);
  if (first == ">E") {
    result.kind = RealTimeLine::Error;
    return result;
  }
  if (first != ">D") return result;
  const QList<QByteArray> fields = body.split(',');
  result.fieldCount = int(fields.size());
  if (fields.size() < kRealTimeFields) {
    result.kind = RealTimeLine::ShortData;
    return result;
  }
  result.kind = RealTimeLine::Data;
  CurrentRecord& r = result.record;
  const auto take = [&fields](int index, double& value, bool& present) {
    if (const std::optional<double> number = numberAt(fields, index)) {
      value = *number;
      present = true;
    }
  };
  take(3, r.temperature, r.hasTemperature);
  take(4, r.humidity, r.hasHumidity);
  take(5, r.pressure, r.hasPressure);
  take(6, r.windDirection, r.hasWindDirection);
  take(7, r.windSpeed, r.hasWindSpeed);
  take(9, r.dayRain, r.hasDayRain);
  take(10, r.stationBattery, r.hasStationBattery);
  take(11, r.windChill, r.hasWindChill);
  return result;
}

quint64 decodeMemoryCount(QByteArrayView reply) {
  const QByteArray body = lineBody(reply);
  if (body.size() < 2) return 0;
  bool ok = false;
  const long long count = leadingInteger(QString::fromLatin1(body.mid(1)), &ok);
  return ok && count > 0 ? quint64(count) : 0;
}

ListingLine classifyListingLine(QByteArrayView line) {
  const QByteArray body = lineBody(line);
  if (body == "OK") return ListingLine::End;
  const QByteArray first = firstField(body);
  if (first == "M" || first == "D") return ListingLine::Record;
  if (first == "E") return ListingLine::Error;
  return ListingLine::Other;
}

int inferYear(int recordMonth, const QDate& today) {
  return recordMonth <= today.month() ? today.year() : today.year() - 1;
}

RecordResult decodeUndatedRecordLine(QByteArrayView line) {
  RecordResult result;
  const QList<QByteArray> fields = lineBody(line).split(',');
  result.fieldCount = int(fields.size());
  if (fields.size() < kRecordFields) {
    result.error = RecordError::TooFewFields;
    return result;
  }
  const QList<QByteArray> monthDay = fields.at(1).trimmed().split('/');
  const QTime timeOfDay = QTime::fromString(QString::fromLatin1(fields.at(2).trimmed()), QStringLiteral("HH:mm"));
  bool monthOk = false;
  bool dayOk = false;
  const int month = monthDay.size() == 2 ? monthDay.at(0).toInt(&monthOk) : 0;
  const int day = monthDay.size() == 2 ? monthDay.at(1).toInt(&dayOk) : 0;
  // A leap year has every day a logger can stamp.
  if (!monthOk || !dayOk || !QDate(2000, month, day).isValid() || !timeOfDay.isValid()) {
    result.error = RecordError::BadTime;
    return result;
  }
  ArchiveRecord& r = result.record;
  r.month = month;
  r.day = day;
  r.timeOfDay = timeOfDay;
  r.temperature = numberAt(fields, 3);
  r.humidity = numberAt(fields, 4);
  r.pressure = numberAt(fields, 5);
  r.windDirection = numberAt(fields, 6);
  r.windSpeed = numberAt(fields, 7);
  return result;
}

RecordResult decodeRecordLine(QByteArrayView line, const QDate& today) {
  RecordResult result = decodeUndatedRecordLine(line);
  if (result.error != RecordError::None) return result;
  ArchiveRecord& r = result.record;
  const QDate date(inferYear(r.month, today), r.month, r.day);
  if (date.isValid()) r.time = StationLocalTime::momentAfter(date, r.timeOfDay, std::nullopt);
  if (!r.time.isValid()) {
    // A 29 February of a year that had none: never stored under another time.
    result.error = RecordError::BadTime;
    r.time = QDateTime();
  }
  return result;
}

QList<QDateTime> datedListing(const QList<ArchiveRecord>& records, const QDateTime& nowLocal) {
  QList<QDateTime> times(records.size());
  constexpr qint64 kSetBackSeconds = 24 * 3600;
  constexpr int kYearsTried = 8;  // a 29 February finds its leap year within them
  const QDateTime ahead = nowLocal.addDays(1);
  // The moment of the record after the one being dated; none for the newest.
  std::optional<QDateTime> limit;
  for (qsizetype i = records.size() - 1; i >= 0; --i) {
    const ArchiveRecord& r = records.at(i);
    // A record a little after the record after it (a day at most) was logged before the logger's
    // clock was set back, by the program or by hand: it is that moment, not one a year earlier.
    std::optional<QDateTime> beforeASetBack;
    if (limit) {
      for (const int year : {limit->date().year(), limit->date().year() + 1}) {
        const QDate date(year, r.month, r.day);
        if (!date.isValid()) continue;
        const QDateTime moment = StationLocalTime::momentNearest(date, r.timeOfDay, *limit);
        if (moment.isValid() && moment > *limit && moment <= limit->addSecs(kSetBackSeconds)) {
          beforeASetBack = moment;
          break;
        }
      }
    }
    for (int year = (limit ? *limit : ahead).date().year(), tried = 0; tried < kYearsTried; --year, ++tried) {
      const QDate date(year, r.month, r.day);
      if (!date.isValid()) continue;
      std::optional<QDateTime> moment;
      if (limit) {
        // Logged before the record after it: in the repeated hour the pass before that one.
        moment = StationLocalTime::latestBefore(date, r.timeOfDay, *limit);
      } else if (const std::optional<QDateTime> latest = StationLocalTime::latestBefore(date, r.timeOfDay, ahead)) {
        // The newest was logged just now: of the passes of the repeated hour, the one nearest now.
        const QDateTime nearest = StationLocalTime::momentNearest(date, r.timeOfDay, nowLocal);
        moment = nearest <= ahead ? nearest : *latest;
      }
      // Of the two readings, the one nearer the record after it (on a tie, the one before it).
      if (beforeASetBack && (!moment || beforeASetBack->toSecsSinceEpoch() - limit->toSecsSinceEpoch() <
                                            limit->toSecsSinceEpoch() - moment->toSecsSinceEpoch()))
        moment = beforeASetBack;
      if (moment) {
        times[i] = *moment;
        limit = *moment;
        break;
      }
    }
    if (!times[i].isValid() && beforeASetBack) {
      times[i] = *beforeASetBack;
      limit = *beforeASetBack;
    }
  }
  return times;
}

QByteArray clockCommand(const QDateTime& localTime) {
  const QDate d = localTime.date();
  const QTime t = localTime.time();
  return QStringLiteral(":K%1%2%3%4%5\r")
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'))
      .arg(t.second(), 2, 10, QLatin1Char('0'))
      .toLatin1();
}

QByteArray countCommand() { return QByteArrayLiteral(":Q\r"); }
QByteArray listingCommand() { return QByteArrayLiteral(":O\r"); }
QByteArray clearCommand() { return QByteArrayLiteral(":Z\r"); }
QByteArray realTimeCommand() { return QByteArrayLiteral(":D\r"); }

}  // namespace RainWiseWS2000Protocol
