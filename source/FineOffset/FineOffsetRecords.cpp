// The Fine Offset agent's records: dating a download's records, the archive rows of the older
// ones, the live reading of the newest, the day rain and its midnight reset.

#include <QTimeZone>
#include <algorithm>

#include "Agents/ArchiveStore.h"
#include "Agents/DerivedReadings.h"
#include "Agents/StoredRainTotals.h"
#include "CXHeartbeat.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "FineOffsetAgent.h"
#include "QVDateUtilities.h"
#include "QVLog.h"
#include "Site/Distance.h"
#include "WeatherConverter.h"

using namespace FineOffsetProtocol;

namespace {

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");

QString k(const char* text) { return QString::fromLatin1(text); }


}  // namespace

qint64 FineOffsetAgent::storedRecordPosition(std::uint16_t address, const QByteArray& record) {
  return (qint64(storedRecordMark(record)) << 16) | address;
}

std::optional<std::uint16_t> FineOffsetAgent::storedRecordAddress(const StationStamp& stamp) {
  if (!stamp.position) return std::nullopt;
  const qint64 address = *stamp.position & 0xFFFF;
  if (address < kFirstRecordAddress || address % kRecordSize != 0) return std::nullopt;
  return std::uint16_t(address);
}

quint16 FineOffsetAgent::storedRecordMark(const QByteArray& record) {
  return qChecksum(QByteArrayView(record).first(std::min<qsizetype>(record.size(), kRecordSize)));
}

std::optional<quint16> FineOffsetAgent::storedRecordMarkOf(const StationStamp& stamp) {
  if (!stamp.position || *stamp.position < 0 || *stamp.position > 0xFFFFFFFFLL) return std::nullopt;
  return quint16(*stamp.position >> 16);
}

bool FineOffsetAgent::processDownloadedRecords(const QList<QByteArray>& replies, const QDateTime& downloadStart,
                                               const std::optional<StationStamp>& after, std::uint16_t firstAddress) {
  // Each record keeps its place in the ring: a short one is no record, but the next one is still
  // at the address after it.
  std::vector<std::optional<HistoryRecord>> records;
  records.reserve(std::size_t(replies.size()));
  for (const QByteArray& reply : replies) {
    std::optional<HistoryRecord> record = decodeHistoryRecord(reply);
    if (!record)
      logMessage(QVLog::kDebug, QStringLiteral("Short record dropped: %1").arg(QString::fromLatin1(reply.toHex(' '))));
    records.push_back(record);
  }
  const qsizetype n = qsizetype(records.size());
  const auto delayOf = [&records](qsizetype i) {
    return records[std::size_t(i)] ? 60 * qint64(records[std::size_t(i)]->delayMinutes) : 0;
  };

  // The newest record stands at the download's start. Each record's delay is the minutes since
  // the record before it was begun, so every record dates the one before it. The record being
  // filled counts whole minutes: at 0 the one before it closed within the last minute, and is
  // dated half-way through it, never at the second of the live reading.
  constexpr qint64 kHalfMinuteSeconds = 30;
  std::vector<QDateTime> times(static_cast<std::size_t>(n));
  if (n > 0) times[std::size_t(n - 1)] = downloadStart;
  for (qsizetype i = n - 2; i >= 0; --i) {
    const qint64 back = delayOf(i + 1);
    times[std::size_t(i)] = times[std::size_t(i + 1)].addSecs(-(i == n - 2 && back == 0 ? kHalfMinuteSeconds : back));
  }
  // A download that goes on after the newest record stored dates its records from the ring as it
  // was read too, not on from that record's time: that one was dated by another download (of
  // another run of the program, perhaps with the computer's clock set since), and its error would
  // carry over to every record after it. Each still comes after it, as it did on the console.
  if (after && n > 0) {
    QDateTime previous = after->toDateTime(QTimeZone::utc());
    for (qsizetype i = 0; i + 1 < n; ++i) {
      if (times[std::size_t(i)] <= previous) times[std::size_t(i)] = previous.addSecs(1);
      previous = times[std::size_t(i)];
    }
  }

  ArchiveStore& store = archiveStore();
  store.beginDownload();
  const double start = progress();
  const double end = std::max(start, 0.49);
  std::uint16_t address = firstAddress;
  for (qsizetype i = 0; i + 1 < n; ++i, address = nextRecordAddress(address)) {
    if (!records[std::size_t(i)]) continue;
    const QString status = QStringLiteral("Processing archived record %1 of %2").arg(i + 1).arg(n - 1);
    setStatus(status);
    logMessage(QVLog::kInfo, status);
    StationStamp stamp = StationStamp::fromDateTime(times[std::size_t(i)].toUTC());
    stamp.position = storedRecordPosition(address, replies.at(i));
    processArchiveRecord(*records[std::size_t(i)], times[std::size_t(i)], stamp);
    setProgress(start + (end - start) * double(i + 1) / double(n - 1));
  }
  const bool stored = store.finishDownload();
  if (n == 0) return stored;
  if (n >= 2) willBeginObtainingRealTimeData();
  if (records[std::size_t(n - 1)]) processRealTimeRecord(*records[std::size_t(n - 1)]);
  return stored;
}

void FineOffsetAgent::setTwin(const QString& key, const std::optional<double>& value, const QDateTime& time,
                              QList<CXProperty*>& list) {
  // Each record's own value: one it lacks is no value, not the record before it.
  twins_.setForRecord(list, key, value, time);
}

void FineOffsetAgent::processArchiveRecord(const HistoryRecord& r, const QDateTime& time, const StationStamp& stamp) {
  QList<CXProperty*> list;
  const auto derived = [this, &list, &time](const char* key, const char* temperatureKey, const char* otherKey,
                                           DerivedReading reading) {
    setTwin(k(key), derivedReading(reading, archivedTwin(k(temperatureKey)), archivedTwin(k(otherKey))), time, list);
  };

  setTwin(k("indoorHumidity"), r.indoorHumidity, time, list);
  setTwin(k("indoorTemperature"), r.indoorTemperature, time, list);
  derived("indoorDewPoint", "indoorTemperature", "indoorHumidity", DerivedReading::DewPoint);
  derived("indoorHeatIndex", "indoorTemperature", "indoorHumidity", DerivedReading::HeatIndex);

  if (!r.outdoorSensorsLost()) {
    // A humidity the sensor cannot give marks the whole record as garbled.
    if (!r.outdoorHumidityValid()) {
      logMessage(QVLog::kDebug,
                 QStringLiteral("Archive record with outdoor humidity %1 dropped").arg(r.outdoorHumidityRaw));
      // Its place in the log is taken all the same.
      archiveStore().store(stamp, {});
      return;
    }
    setTwin(k("outdoorHumidity"), double(r.outdoorHumidityRaw), time, list);
    setTwin(k("outdoorTemperature"), r.outdoorTemperature, time, list);
    setTwin(k("absoluteBarometricPressure"), r.absolutePressure, time, list);
    std::optional<double> relative;
    const CXProperty* outdoor = archivedTwin(k("outdoorTemperature"));
    if (r.absolutePressure && outdoor && outdoor->isValid())
      relative = WeatherConverter::absolutePressureToRelativePressure(
          *r.absolutePressure, distanceInFeet(siteElevation().value_or(QString())), outdoor->fahrenheitValue());
    setTwin(k("relativeBarometricPressure"), relative, time, list);
    setTwin(k("windSpeed"), r.windSpeed, time, list);
    setTwin(k("windGust"), r.windGust, time, list);
    setTwin(k("windDirection"), r.windDirection, time, list);

    // Rain, followed on from the record before (archived or live) through a wrap of the counter.
    if (const std::optional<RainStep> rain = followRainCounter(r.rainCounts, time)) {
      setTwin(k("totalRain"), rainCountsToInches(rain->counts), time, list);
      setTwin(k("dayRain"), rain->dayRain, time, list);
    } else {
      setTwin(k("totalRain"), r.totalRain, time, list);
      setTwin(k("dayRain"), std::nullopt, time, list);
    }

    derived("outdoorDewPoint", "outdoorTemperature", "outdoorHumidity", DerivedReading::DewPoint);
    derived("windChill", "outdoorTemperature", "windSpeed", DerivedReading::WindChill);
    derived("outdoorHeatIndex", "outdoorTemperature", "outdoorHumidity", DerivedReading::HeatIndex);
  }
  // Only what is later than the newest record stored goes in.
  archiveStore().store(stamp, list);
}

void FineOffsetAgent::processRealTimeRecord(const HistoryRecord& r) {
  const auto set = [this](const char* key, const std::optional<double>& value) {
    if (!value) return;
    if (CXProperty* property = live(k(key))) property->setValue(*value);
  };
  const auto compute = [this](const char* key, const char* temperatureKey, const char* otherKey,
                              DerivedReading reading) {
    setDerivedReading(live(k(key)), reading, live(k(temperatureKey)), live(k(otherKey)));
  };

  set("indoorHumidity", r.indoorHumidity);
  set("indoorTemperature", r.indoorTemperature);
  compute("indoorDewPoint", "indoorTemperature", "indoorHumidity", DerivedReading::DewPoint);
  compute("indoorHeatIndex", "indoorTemperature", "indoorHumidity", DerivedReading::HeatIndex);

  if (!r.outdoorSensorsLost()) {
    if (!r.outdoorHumidityValid()) {
      const QString status =
          QString::asprintf("Real-time record at 0x%04X has CORRUPT humidity value!", currentPosition_);
      setStatus(status);
      logMessage(QVLog::kInfo, status);
      setFailedTransactions(failedTransactions() + 1);
      setLastFailedTransaction(Clock::now());
      setProgress(1.0);
      setLedStatus(kLedOrange);
      return;
    }
    set("outdoorHumidity", double(r.outdoorHumidityRaw));
    set("outdoorTemperature", r.outdoorTemperature);
    if (r.absolutePressure) {
      set("absoluteBarometricPressure", r.absolutePressure);
      // Reduced to sea level with the outdoor temperature; without one there is no reduction.
      if (const CXProperty* outdoor = live(k("outdoorTemperature")); outdoor && outdoor->isValid())
        set("relativeBarometricPressure", WeatherConverter::absolutePressureToRelativePressure(
                                              *r.absolutePressure, distanceInFeet(siteElevation().value_or(QString())),
                                              outdoor->fahrenheitValue()));
    }
    set("windSpeed", r.windSpeed);
    set("windGust", r.windGust);
    set("windDirection", r.windDirection);

    // Rain: the live record always carries the counter, followed on from the records before it.
    const QDateTime now = Clock::now();
    if (const std::optional<RainStep> rain = followRainCounter(r.rainCounts, now)) {
      if (CXProperty* total = live(k("totalRain"))) total->setValue(rainCountsToInches(rain->counts), now);
      if (CXProperty* dayRain = live(k("dayRain"))) dayRain->setValue(rain->dayRain, now);
    }

    compute("outdoorDewPoint", "outdoorTemperature", "outdoorHumidity", DerivedReading::DewPoint);
    compute("windChill", "outdoorTemperature", "windSpeed", DerivedReading::WindChill);
    compute("outdoorHeatIndex", "outdoorTemperature", "outdoorHumidity", DerivedReading::HeatIndex);
  }

  const QString status = QString::asprintf("Real-time record received at 0x%04X", currentPosition_);
  setStatus(status);
  logMessage(QVLog::kInfo, status);
  setSuccessfulTransactions(successfulTransactions() + 1);
  setProgress(1.0);
  setLedStatus(kLedGreen);
  setLastSuccessfulTransaction(Clock::now());
  push();
  setReport(reporter_.generateReport(*this));
}

std::optional<FineOffsetAgent::RainStep> FineOffsetAgent::followRainCounter(int counts, const QDateTime& time) {
  if (!rainContinued_) {
    rainContinued_ = true;
    if (!rainReference_) continueRainFromStore(time);
  }
  int start = rainCountsFromInches(totalRainAtStartOfDay_);
  if (rainReference_) {
    if (time < rainReference_->time) {
      // Dated before the reading followed last (a record dated by whole minutes, closed after its
      // last live reading; a clock set back): it moves nothing, and its day's rain is what the
      // counter held then, no more than since.
      if (!QVDate::isSameDayAsDate(rainReference_->time, time)) return std::nullopt;
      const int sinceStart = std::min(rainCountsSince(start, counts), rainCountsSince(start, rainReference_->counts));
      return RainStep{(start + sinceStart) % kRainCounterRange, rainCountsToInches(sinceStart)};
    }
    if (const std::optional<int> rise = rainCountsBetween(rainReference_->counts, counts)) {
      if (counts < rainReference_->counts)
        logMessage(QVLog::kInfo, QStringLiteral("Rain counter ran over from %1 to %2").arg(rainReference_->counts).arg(counts));
    } else {
      logMessage(QVLog::kInfo, QStringLiteral("Rain counter fell from %1 to %2; taken as a glitch, no rain")
                                   .arg(rainReference_->counts)
                                   .arg(counts));
      counts = rainReference_->counts;
    }
    if (!QVDate::isSameDayAsDate(rainReference_->time, time)) start = counts;
  } else {
    start = counts;
  }
  rainReference_ = RainReading{counts, time};
  totalRainAtStartOfDay_ = rainCountsToInches(start);
  return RainStep{counts, rainCountsToInches(rainCountsSince(start, counts))};
}

void FineOffsetAgent::continueRainFromStore(const QDateTime& time) {
  if (!db()) return;
  const std::optional<StoredRainTotals> stored = storedRainTotals(*db(), time);
  if (!stored) return;
  const int counts = rainCountsFromInches(stored->total);
  rainReference_ = RainReading{counts, stored->time};
  totalRainAtStartOfDay_ = rainCountsToInches(rainCountsSince(rainCountsFromInches(stored->dayRain), counts));
}

void FineOffsetAgent::topOfTheHour(const Notification& notification) {
  const QDateTime when = notification.userInfo.value(kHeartBeatNotificationTimeKey).toDateTime();
  if (when.isValid() && QVDate::hour(when) == 0) {
    if (CXProperty* dayRain = live(k("dayRain"))) dayRain->setValue(0.0);
    if (rainReference_)
      totalRainAtStartOfDay_ = rainCountsToInches(rainReference_->counts);
    else if (const CXProperty* total = live(k("totalRain")); total && total->isValid())
      totalRainAtStartOfDay_ = total->value();
  }
  USBAgent::topOfTheHour(notification);
}
