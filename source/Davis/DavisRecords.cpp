// The Davis agent's records: the live record (LOOP, and LOOP2 on firmware 1.90 and later) into
// the live properties, and the archive download (DMPAFT) into the archived twins and the site
// database.
//
// Live record: "LOOP 1\n" (or "LPS 3 2\n") -> ACK -> 99-byte LOOP packet (-> 99-byte LOOP2).
// Archive: "DMPAFT\n" -> ACK; date stamp, time stamp, CRC -> 7-byte header; then per page ACK ->
// 267 bytes, "!" to have a bad page sent again, ACK after the last; optionally "CLRLOG\n" -> ACK.

#include <QDate>
#include <QMetaObject>
#include <QTime>
#include <algorithm>
#include <functional>

#include "ArchiveStore.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "Davis/DavisArchiveStore.h"
#include "DerivedReadings.h"
#include "QVDateUtilities.h"
#include "QVLog.h"
#include "WeatherConverter.h"

using namespace DavisProtocol;

namespace {

const QByteArray kAckBytes(1, kAck);
constexpr int kPauseAfterClrlogMs = 500;

// The twins whose values a new download starts afresh; the rain totals and rate are then
// continued from the values stored before the first record.
constexpr const char* kTwinsInvalidatedAtHeader[] = {
    "outdoorTemperature", "rainRate",          "dayRain",           "monthRain",         "yearRain",
    "relativeBarometricPressure", "solarRadiation", "indoorTemperature", "indoorHumidity", "outdoorHumidity",
    "windSpeed",          "windDirection",     "extraTemperature1", "extraTemperature2", "extraTemperature3",
    "extraHumidity1",     "extraHumidity2",    "indoorDewPoint",    "outdoorDewPoint",   "windChill",
    "indoorHeatIndex",    "outdoorHeatIndex",
};

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

// Sets a live property from a decoded field; an empty field leaves it as it was.
void setFrom(CXProperty* property, const std::optional<double>& value) {
  if (property && value) property->setValue(*value);
}

bool bothValid(const CXProperty* a, const CXProperty* b) { return a && b && a->isValid() && b->isValid(); }

// The rain year a date falls in, named by the calendar year it starts in.
int rainYearOf(const QDate& date, int seasonStartMonth) {
  return date.month() >= seasonStartMonth ? date.year() : date.year() - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Live record

void DavisAgent::sendLOOP() {
  if (supportsLPS_) {
    updateStatus(QStringLiteral("Requesting LOOP and LPS data."), 0.25, QVLog::kDebug);
    writeData(lpsCommand(), writeTimeout(), kWriteLoop);
  } else {
    updateStatus(QStringLiteral("Requesting LOOP data."), 0.25, QVLog::kDebug);
    writeData(loopCommand(), writeTimeout(), kWriteLoop);
  }
}

void DavisAgent::processLOOP_ACK(const QByteArray& byte) {
  if (byte == kAckBytes) {
    if (AsyncSocket* link = socket()) link->readDataToLength(kLoopPacketSize, readTimeout(), kReadLoopData, &incomingData());
    return;
  }
  // Not this time; the next poll asks again.
  endConnection();
}

void DavisAgent::processLOOP_DATA(const QByteArray& packet) {
  updateStatus(QStringLiteral("LOOP data received."), progress() + 0.1, QVLog::kDebug);
  lastLOOP_ = packet;
  const Decoded<LoopRecord> decoded = decodeLoopPacket(packet, rainCollector());
  if (!decoded) {
    logMessage(QVLog::kDebug, QStringLiteral("LOOP packet refused (%1): %2").arg(decodeErrorText(decoded.error), hex(packet)));
    updateStatus(QStringLiteral("Bad CRC (packet disregarded)."), 1.0, QVLog::kError);
    updateFailedStatus();
    endConnection();
    return;
  }
  const LoopRecord& r = *decoded;
  const bool loopLayout = r.packetType == LoopPacketType::Loop;

  setFrom(live(QStringLiteral("relativeBarometricPressure")), r.relativeBarometricPressure);
  if (CXProperty* trend = live(QStringLiteral("barometricTrend"))) trend->setStringValue(r.barometricTrend);
  if (CXProperty* forecast = live(QStringLiteral("forecast")); forecast && r.forecast)
    forecast->setStringValue(*r.forecast);
  setFrom(live(QStringLiteral("indoorTemperature")), r.indoorTemperature);
  setFrom(live(QStringLiteral("indoorHumidity")), r.indoorHumidity);
  if (r.indoorTemperature && r.indoorHumidity)
    setFrom(live(QStringLiteral("indoorDewPoint")),
            WeatherConverter::dewPointFromTemperature(*r.indoorTemperature, *r.indoorHumidity));
  setFrom(live(QStringLiteral("outdoorTemperature")), r.outdoorTemperature);
  setFrom(live(QStringLiteral("outdoorHumidity")), r.outdoorHumidity);
  if (r.outdoorTemperature && r.outdoorHumidity)
    setFrom(live(QStringLiteral("outdoorDewPoint")),
            WeatherConverter::dewPointFromTemperature(*r.outdoorTemperature, *r.outdoorHumidity));
  setFrom(live(QStringLiteral("windSpeed")), r.windSpeed);
  // With LOOP2 coming, its tenths of a mph replace the LOOP packet's whole mph.
  if (loopLayout && !supportsLPS_) setFrom(live(QStringLiteral("tenMinuteAverageWindSpeed")), r.tenMinuteAverageWindSpeed);
  setFrom(live(QStringLiteral("windDirection")), r.windDirection);

  CXProperty* indoorTemperature = live(QStringLiteral("indoorTemperature"));
  CXProperty* indoorHumidity = live(QStringLiteral("indoorHumidity"));
  if (bothValid(indoorTemperature, indoorHumidity))
    setFrom(live(QStringLiteral("emc")), WeatherConverter::emcFromTemperature(indoorTemperature->fahrenheitValue(),
                                                                              indoorHumidity->percentValue()));

  setFrom(live(QStringLiteral("rainRate")), r.rainRate);
  // A total that went down (the console started a new day, month or year) also starts today's
  // extremes afresh.
  for (const auto& [rainKey, total] : {std::pair{"dayRain", r.dayRain}, std::pair{"monthRain", r.monthRain},
                                       std::pair{"yearRain", r.yearRain}}) {
    CXProperty* property = live(QString::fromLatin1(rainKey));
    if (!property || !total) continue;
    if (property->isValid() && property->value() > *total) {
      if (CXProperty* min = property->minValueToday()) min->setValue(*total);
      if (CXProperty* max = property->maxValueToday()) max->setValue(*total);
    }
    property->setValue(*total);
  }
  setFrom(live(QStringLiteral("dayEvapotranspiration")), r.dayEvapotranspiration);
  setFrom(live(QStringLiteral("monthEvapotranspiration")), r.monthEvapotranspiration);
  setFrom(live(QStringLiteral("yearEvapotranspiration")), r.yearEvapotranspiration);

  CXProperty* outdoorTemperature = live(QStringLiteral("outdoorTemperature"));
  CXProperty* outdoorHumidity = live(QStringLiteral("outdoorHumidity"));
  CXProperty* windSpeed = live(QStringLiteral("windSpeed"));
  if (loopLayout && !supportsLPS_)
    setDerivedReading(live(QStringLiteral("windChill")), DerivedReading::WindChill, outdoorTemperature, windSpeed);
  setDerivedReading(live(QStringLiteral("outdoorHeatIndex")), DerivedReading::HeatIndex, outdoorTemperature,
                    outdoorHumidity);
  setDerivedReading(live(QStringLiteral("indoorHeatIndex")), DerivedReading::HeatIndex, indoorTemperature,
                    indoorHumidity);

  const auto setRun = [this](const char* stem, const auto& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      setFrom(live(QString::fromLatin1(stem) + QString::number(i + 1)), values[i]);
  };
  setRun("extraTemperature", r.extraTemperature);
  setRun("extraHumidity", r.extraHumidity);
  setFrom(live(QStringLiteral("uvIndex")), r.uvIndex);
  setFrom(live(QStringLiteral("solarRadiation")), r.solarRadiation);
  setRun("soilTemperature", r.soilTemperature);
  setRun("leafTemperature", r.leafTemperature);
  setRun("soilMoisture", r.soilMoisture);
  setRun("leafWetness", r.leafWetness);

  if (r.sensorStatus) sensorStatus_ = *r.sensorStatus;
  if (r.transmitterBatteryStatus)
    setFrom(live(QStringLiteral("transmitterBatteryStatus")), double(*r.transmitterBatteryStatus));
  setFrom(live(QStringLiteral("consoleBatteryVoltage")), r.consoleBatteryVoltage);

  // A console that answers LOOP with a LOOP2 packet (the serial bridge's emulation does) gives
  // its LOOP2 fields right away.
  if (!loopLayout) applyLoop2Fields(r);

  if (supportsLPS_) {
    readLPS();
    return;
  }
  finishReading();
}

void DavisAgent::readLPS() {
  if (AsyncSocket* link = socket())
    link->readDataToLength(kLoopPacketSize, kLoop2TimeoutSeconds, kReadLps2Data, &incomingData());
}

void DavisAgent::applyLoop2Fields(const LoopRecord& r) {
  setFrom(live(QStringLiteral("absoluteBarometricPressure")), r.absoluteBarometricPressure);
  setFrom(live(QStringLiteral("tenMinuteAverageWindSpeed")), r.tenMinuteAverageWindSpeed);
  setFrom(live(QStringLiteral("twoMinuteAverageWindSpeed")), r.twoMinuteAverageWindSpeed);
  setFrom(live(QStringLiteral("tenMinuteWindGust")), r.tenMinuteWindGust);
  setFrom(live(QStringLiteral("tenMinuteWindGustDirection")), r.tenMinuteWindGustDirection);
  // A dashed wind chill or THSW index leaves the property as it was: the console's marker is no
  // temperature.
  setFrom(live(QStringLiteral("windChill")), r.windChill);
  setFrom(live(QStringLiteral("thswIndex")), r.thswIndex);
}

void DavisAgent::processLPS_DATA(const QByteArray& packet) {
  lastLOOP2_ = packet;
  const Decoded<LoopRecord> decoded = decodeLoopPacket(packet, rainCollector());
  if (decoded && decoded->packetType == LoopPacketType::Loop2) {
    updateStatus(QStringLiteral("LPS data received."), progress() + 0.1, QVLog::kDebug);
    applyLoop2Fields(*decoded);
  } else {
    // The LOOP values stand; the LOOP2 fields keep their previous values.
    logMessage(QVLog::kDebug, QStringLiteral("LOOP2 packet disregarded (%1): %2")
                                  .arg(decoded ? QStringLiteral("not a LOOP2 packet") : decodeErrorText(decoded.error),
                                       hex(packet)));
  }
  finishReading();
}

void DavisAgent::finishReading() {
  updateStatus(QStringLiteral("Data received from station."), 1.0, QVLog::kInfo);
  updateSuccessfulStatus();
  // After this handler: the report is written and the link dropped before push reads the
  // properties.
  QMetaObject::invokeMethod(this, [this] { push(); }, Qt::QueuedConnection);
  setReport(reporter_.generateReport(*this));
  endConnection();
}

// ---------------------------------------------------------------------------------------------
// Archive download

void DavisAgent::sendDMPAFT(int) {
  willBeginObtainingArchivedData();
  archivedPages_.clear();
  updateStatus(QStringLiteral("Requesting archived record count from station."), 0.1, QVLog::kInfo);
  writeData(dmpaftCommand(), writeTimeout(), kWriteDmpaft);
}

void DavisAgent::processDMPAFT() {
  // Only what the site does not hold yet: the records after the newest archive record stored,
  // named by its stamps as the console wrote them, so that they match a record of its log. A site
  // without archive records asks for the whole log.
  archiveStore().beginDownload();
  newestRecordTaken_ = db() ? DavisArchiveStore::newestRecordStamp(archiveStore(), *db()) : std::nullopt;
  QByteArray argument = dmpaftArgumentForWholeLog();
  if (newestRecordTaken_) {
    if (std::optional<QByteArray> stamped = dmpaftArgument(*newestRecordTaken_)) argument = *stamped;
  }
  writeData(argument.left(2), writeTimeout(), kWriteNoRead);
  writeData(argument.mid(2, 2), writeTimeout(), kWriteNoRead);
  writeData(argument.mid(4, 2), writeTimeout(), kWriteDmpaftCrc);
}

void DavisAgent::processDMPAFTTIME(const QByteArray& header) {
  dmpaftResponse_ = header;
  const Decoded<ArchiveHeader> decoded = decodeArchiveHeader(header);
  if (!decoded) {
    reportBadReply(QStringLiteral("Bad archive header (%1); download disregarded.").arg(decodeErrorText(decoded.error)),
                   header);
    return;
  }
  numberOfPages_ = quint64(decoded->pageCount);
  pageCount_ = 0;
  firstValidRecord_ = quint64(decoded->firstRecordIndex);
  pageResends_ = 0;
  rainTotalsContinued_ = false;
  rainRateContinued_ = false;
  previousRecordDate_.reset();

  if (numberOfPages_ == 0) {
    updateStatus(QStringLiteral("No archived pages in memory."), progress() + 0.1, QVLog::kInfo);
    willEndObtainingArchivedData();
    willBeginObtainingRealTimeData();
    logReadThisConnection_ = true;
    doNextOperation();
    return;
  }
  willBeginObtainingArchivedData();
  updateStatus(QStringLiteral("Preparing to read %1 archived pages from memory.").arg(numberOfPages_), progress(),
               QVLog::kInfo);
  archivePageIncrement_ = (0.97 - progress()) / double(numberOfPages_);
  for (const char* twinKey : kTwinsInvalidatedAtHeader)
    if (CXProperty* twin = archivedTwin(QString::fromLatin1(twinKey))) twin->invalidate();
  writeData(kAckBytes, writeTimeout(), kWritePageAck);
}

void DavisAgent::processPAGE(const QByteArray& page) {
  archivedPages_.append(page);
  const int firstIndex = firstValidRecord_ < quint64(kRecordsPerPage) ? int(firstValidRecord_) : kRecordsPerPage;
  const Decoded<ArchivePage> decoded = decodeArchivePage(page, firstIndex, rainCollector());
  if (!decoded) {
    if (++pageResends_ > kMaxPageResends) {
      reportBadReply(QStringLiteral("Archived page %1 of %2 refused %3 times; download stopped.")
                         .arg(pageCount_ + 1)
                         .arg(numberOfPages_)
                         .arg(pageResends_ - 1),
                     page);
      return;
    }
    logMessage(QVLog::kDebug, QStringLiteral("Archived page refused (%1): %2").arg(decodeErrorText(decoded.error), hex(page)));
    updateStatus(QStringLiteral("Bad CRC in page; disregarded."), progress(), QVLog::kError);
    writeData(QByteArray(1, kNak), writeTimeout(), kWritePageAck);
    return;
  }
  pageResends_ = 0;

  // One transaction per page: a page's records reach the file together with the stamp of the
  // newest of them, and a download costs one commit per page rather than per record. After a
  // page that could not be stored nothing more is: the console keeps it all for the next time.
  ArchiveStore& store = archiveStore();
  if (db() && !store.hasFailed() && store.beginBatch()) {
    std::optional<ArchiveStamp> newestInPage;
    for (const ArchiveRecord& record : decoded->records)
      if (processArchiveRecord(record)) newestInPage = record.stamp;
    if (newestInPage) DavisArchiveStore::setNewestRecordStamp(store, *newestInPage);
  }
  store.commit();

  firstValidRecord_ = 0;
  ++pageCount_;
  updateStatus(QStringLiteral("Archived page %1 of %2 processed.").arg(pageCount_).arg(numberOfPages_),
               progress() + archivePageIncrement_, QVLog::kInfo);
  writeData(kAckBytes, writeTimeout(), pageCount_ < numberOfPages_ ? kWritePageAck : kWriteLastPageAck);
}

bool DavisAgent::processArchiveRecord(const ArchiveRecord& r) {
  // Already stored, or a slot after the newest record (an older record of a wrapped log).
  if (newestRecordTaken_ && r.stamp <= *newestRecordTaken_) return false;
  newestRecordTaken_ = r.stamp;
  const QDateTime date(QDate(r.stamp.year, r.stamp.month, r.stamp.day), QTime(r.stamp.hour, r.stamp.minute));

  QList<CXProperty*> list;
  const auto plain = [this, &list, &date](const QString& key, const std::optional<double>& value) {
    CXProperty* twin = archivedTwin(key);
    if (!twin) return;
    twin->invalidate();
    if (!value) return;
    twin->setValue(*value, date);
    if (twin->isValid() && twin->changed()) list.append(twin);
  };
  const auto plainRun = [&plain](const char* stem, const auto& values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) plain(QString::fromLatin1(stem) + QString::number(i + 1), values[i]);
  };

  plain(QStringLiteral("outdoorTemperature"), r.outdoorTemperature);

  if (r.rainRate) archiveRainRate(date, *r.rainRate, list);
  if (r.rainfall) archiveRainfall(date, *r.rainfall, list);

  plain(QStringLiteral("relativeBarometricPressure"), r.relativeBarometricPressure);
  plain(QStringLiteral("solarRadiation"), r.solarRadiation);
  plain(QStringLiteral("uvIndex"), r.uvIndex);
  plain(QStringLiteral("indoorTemperature"), r.indoorTemperature);
  plain(QStringLiteral("indoorHumidity"), r.indoorHumidity);
  plain(QStringLiteral("outdoorHumidity"), r.outdoorHumidity);
  plain(QStringLiteral("windSpeed"), r.windSpeed);
  plain(QStringLiteral("windDirection"), r.windDirection);
  if (r.layout == ArchiveLayout::A) {
    plainRun("soilMoisture", r.soilMoisture, 4);
    plainRun("soilTemperature", r.soilTemperature, 4);
    plainRun("leafWetness", r.leafWetness, 4);
    plainRun("extraTemperature", r.extraTemperature, 2);
    plainRun("extraHumidity", r.extraHumidity, 2);
  } else {
    plainRun("soilMoisture", r.soilMoisture, 4);
    plainRun("soilTemperature", r.soilTemperature, 4);
    plainRun("leafWetness", r.leafWetness, 2);
    plainRun("extraTemperature", r.extraTemperature, 3);
    plainRun("extraHumidity", r.extraHumidity, 2);
  }

  // Derived quantities only from values this record carries: a sensor it lacks makes none.
  const auto derived = [this, &list, &date](const QString& key, const QString& temperatureKey, const QString& otherKey,
                                           DerivedReading reading) {
    CXProperty* twin = archivedTwin(key);
    if (!twin) return;
    const std::optional<double> value = derivedReading(reading, archivedTwin(temperatureKey), archivedTwin(otherKey));
    if (!value) return;
    twin->setValue(*value, date);
    if (twin->isValid() && twin->changed()) list.append(twin);
  };
  derived(QStringLiteral("indoorDewPoint"), QStringLiteral("indoorTemperature"), QStringLiteral("indoorHumidity"),
          DerivedReading::DewPoint);
  derived(QStringLiteral("outdoorDewPoint"), QStringLiteral("outdoorTemperature"), QStringLiteral("outdoorHumidity"),
          DerivedReading::DewPoint);
  derived(QStringLiteral("windChill"), QStringLiteral("outdoorTemperature"), QStringLiteral("windSpeed"),
          DerivedReading::WindChill);
  derived(QStringLiteral("indoorHeatIndex"), QStringLiteral("indoorTemperature"), QStringLiteral("indoorHumidity"),
          DerivedReading::HeatIndex);
  derived(QStringLiteral("outdoorHeatIndex"), QStringLiteral("outdoorTemperature"), QStringLiteral("outdoorHumidity"),
          DerivedReading::HeatIndex);

  if (!list.isEmpty()) pushArchived(list);
  // The record has taken these values; "changed" in the next record means changed since this one.
  for (const auto& twin : twins_) twin->setChanged(false);
  previousRecordDate_ = date;
  return true;
}

void DavisAgent::archiveRainRate(const QDateTime& date, double rate, QList<CXProperty*>& list) {
  CXProperty* twin = archivedTwin(QStringLiteral("rainRate"));
  if (!twin) return;
  // The first record compares with the rate stored before it (live or archived), so a shower's
  // end is stored even when it falls on the first record of a download.
  if (!rainRateContinued_) {
    rainRateContinued_ = true;
    if (!twin->isValid() && db()) {
      if (const auto stored = DavisArchiveStore::latestValueAtOrBefore(*db(), QStringLiteral("rainRate"),
                                                                       DBManager::timeForDate(date) - 1))
        twin->setValue(stored->value, QDateTime::fromSecsSinceEpoch(stored->time));
    }
  }
  const double previous = twin->isValid() ? twin->value() : 0.0;
  if (!twin->isValid()) twin->setValue(0.0, date);
  // The return to no rain is stored too, or the log would show the last shower's rate on.
  if (rate != 0.0 || previous != 0.0) {
    twin->setValue(rate, date);
    list.append(twin);
  }
}

void DavisAgent::archiveRainfall(const QDateTime& date, double rainfall, QList<CXProperty*>& list) {
  const int seasonStart = rainSeasonStartMonth();
  const auto sameDay = [](const QDateTime& a, const QDateTime& b) { return QVDate::isSameDayAsDate(a, b); };
  const auto sameMonth = [](const QDateTime& a, const QDateTime& b) { return QVDate::isSameMonthAndYearAsDate(a, b); };
  const auto sameRainYear = [seasonStart](const QDateTime& a, const QDateTime& b) {
    return rainYearOf(a.toLocalTime().date(), seasonStart) == rainYearOf(b.toLocalTime().date(), seasonStart);
  };
  const std::pair<const char*, std::function<bool(const QDateTime&, const QDateTime&)>> totals[] = {
      {"dayRain", sameDay}, {"monthRain", sameMonth}, {"yearRain", sameRainYear}};

  // Each total runs on from the one stored at the start of the first record's interval (the
  // record before it, or a live reading then), so a download that starts mid-day, mid-month or
  // mid-year stores the station's totals, not its own sums from 0.
  if (!rainTotalsContinued_) {
    rainTotalsContinued_ = true;
    const qint64 intervalSeconds =
        60 * qint64(consoleSetup_ && consoleSetup_->archiveIntervalMinutes ? *consoleSetup_->archiveIntervalMinutes
                                                                            : std::max<qint64>(archiveInterval_, 1));
    for (const auto& [totalKey, samePeriod] : totals) {
      CXProperty* total = archivedTwin(QString::fromLatin1(totalKey));
      if (!total || total->isValid() || !db()) continue;
      if (const auto stored = DavisArchiveStore::latestValueAtOrBefore(*db(), QString::fromLatin1(totalKey),
                                                                       DBManager::timeForDate(date) - intervalSeconds))
        total->setValue(stored->value, QDateTime::fromSecsSinceEpoch(stored->time));
    }
  }

  for (const auto& [totalKey, samePeriod] : totals) {
    CXProperty* total = archivedTwin(QString::fromLatin1(totalKey));
    if (!total) continue;
    if (!total->isValid() || !total->time()) {
      // Not known: stored once the console's total starts again at 0 with a new period.
      if (previousRecordDate_ && !samePeriod(*previousRecordDate_, date)) {
        total->setValue(0.0, date);
        list.append(total);
      }
      continue;
    }
    // A total that restarts starts at 0: the first record of a new period closes the last one.
    if (!samePeriod(*total->time(), date)) {
      total->invalidate();
      total->setValue(0.0, date);
      list.append(total);
    } else if (rainfall != 0.0) {
      total->setValue(total->value() + rainfall, date);
      list.append(total);
    }
  }
}

void DavisAgent::finishDownload() {
  willEndObtainingArchivedData();
  updateStatus(QStringLiteral("Archived page processing completed."), 1.0, QVLog::kInfo);
  // The log is cleared (CLRLOG, or the new interval of SETPER) only when every record of it is in
  // the file; a store that failed leaves it all on the console.
  if (!archiveStore().finishDownload()) {
    endConnection();
    willBeginObtainingRealTimeData();
    return;
  }
  logReadThisConnection_ = true;
  if (clearArchive_) {
    updateStatus(QStringLiteral("Clearing archived records from memory."), 0.0, QVLog::kInfo);
    sendCLRLOG();
    return;
  }
  if (setperDue()) {
    // The log has just been read: the new interval follows on this connection.
    willBeginObtainingRealTimeData();
    doNextOperation();
    return;
  }
  // The live record waits for the next poll.
  endConnection();
  willBeginObtainingRealTimeData();
}

void DavisAgent::sendCLRLOG() { writeData(clrlogCommand(), writeTimeout(), kWriteClrlog); }

void DavisAgent::processCLRLOG() {
  updateStatus(QStringLiteral("Archived records cleared from memory."), 1.0, QVLog::kInfo);
  willBeginObtainingRealTimeData();
  // The console needs a moment after clearing its log before it answers LOOP (or SETPER).
  continueLater(kPauseAfterClrlogMs, [this] { doNextOperation(); });
}
