// The Davis console's log download: DMPAFT and its pages into the archived twins and the archive
// store, the rain totals run on from the record stored last, and CLRLOG timed by the console's
// clock.

#include "DavisArchiveDownload.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Agents/ArchivedTwins.h"
#include "Agents/DerivedReadings.h"
#include "Agents/LogClearTiming.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "DavisArchiveLink.h"
#include "QVDateUtilities.h"
#include "QVLog.h"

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

QString hex(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex(' '));
}

// The moments (seconds since 1970) a console stamp names in the computer's time zone, earliest
// first: one, two in the hour repeated at the end of summer time, and for a stamp in the hour
// skipped at its start the moment it stands for after the change. Each moment is checked against
// the zone's offset at that moment, so the answer never hangs on what was converted before.
std::vector<qint64> momentsOfStamp(const ArchiveStamp& stamp) {
  const qint64 wallClock =
      QDateTime(QDate(stamp.year, stamp.month, stamp.day), QTime(stamp.hour, stamp.minute), Qt::UTC).toSecsSinceEpoch();
  constexpr qint64 kDaySeconds = 86400;
  std::vector<qint64> moments;
  for (const qint64 probe : {wallClock - kDaySeconds, wallClock + kDaySeconds}) {
    const int offset = QDateTime::fromSecsSinceEpoch(probe).offsetFromUtc();
    const qint64 moment = wallClock - offset;
    if (QDateTime::fromSecsSinceEpoch(moment).offsetFromUtc() == offset &&
        std::find(moments.begin(), moments.end(), moment) == moments.end())
      moments.push_back(moment);
  }
  if (moments.empty())
    moments.push_back(wallClock - QDateTime::fromSecsSinceEpoch(wallClock - kDaySeconds).offsetFromUtc());
  std::sort(moments.begin(), moments.end());
  return moments;
}

// The moment of a record: of the moments its stamp names, the one nearest the record before it
// (a stamp that goes back an hour at the change is the second pass); the first without one.
qint64 momentOfStamp(const ArchiveStamp& stamp, const std::optional<qint64>& previous) {
  const std::vector<qint64> moments = momentsOfStamp(stamp);
  if (!previous || moments.size() == 1) return moments.front();
  qint64 nearest = moments.front();
  for (const qint64 moment : moments)
    if (std::llabs(moment - *previous) <= std::llabs(nearest - *previous)) nearest = moment;
  return nearest;
}

ArchiveStamp stampOfMoment(qint64 moment) {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(moment);
  return ArchiveStamp{local.date().year(), local.date().month(), local.date().day(), local.time().hour(),
                      local.time().minute()};
}

StationStamp stationStampOf(const ArchiveStamp& stamp) {
  StationStamp station;
  station.date = QDate(stamp.year, stamp.month, stamp.day);
  station.time = QTime(stamp.hour, stamp.minute);
  return station;
}

// A stamp the console could not have written: none.
std::optional<ArchiveStamp> archiveStampOf(const StationStamp& stamp) {
  const ArchiveStamp archive{stamp.date.year(), stamp.date.month(), stamp.date.day(), stamp.time.hour(),
                             stamp.time.minute()};
  if (!stamp.isValid() || !archive.isValid()) return std::nullopt;
  return archive;
}

const char* const kRainTotalKeys[] = {"dayRain", "monthRain", "yearRain"};

// The rain year a date falls in, named by the calendar year it starts in.
int rainYearOf(const QDate& date, int seasonStartMonth) {
  return date.month() >= seasonStartMonth ? date.year() : date.year() - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Archive download

DavisArchiveDownload::DavisArchiveDownload(DavisArchiveLink& link, DavisDownloadReport& report)
    : link_(link), report_(report) {}

CXProperty* DavisArchiveDownload::archivedTwin(const QString& liveKey) const {
  return twins().twin(liveKey);
}

void DavisArchiveDownload::beginConnection() {
  consoleClockSetThisConnection_ = false;
  consoleClockAheadSeconds_.reset();
  downloadsForClear_ = 0;
}

void DavisArchiveDownload::sendDMPAFT(const DavisDownloadFacts& facts) {
  facts_ = facts;
  requestLog();
}

void DavisArchiveDownload::requestLog() {
  report_.willBeginObtainingArchivedData();
  downloadAskedAt_ = Clock::now();
  archivedPages_.clear();
  report_.updateStatus(QStringLiteral("Requesting archived record count from station."), 0.1, QVLog::kInfo);
  writeCommand(dmpaftCommand(), DavisArchiveLink::kWriteDmpaft);
}

void DavisArchiveDownload::processDMPAFT() {
  // Only what the site does not hold yet: the records after the last archive record the console
  // sent, named by its stamps as the console wrote them, so that they match a record of its log.
  // A site without archive records asks for the whole log.
  archiveStore().beginDownload();
  QByteArray argument = dmpaftArgumentForWholeLog();
  if (const std::optional<ArchiveStamp> after = dmpaftStartStamp()) {
    if (std::optional<QByteArray> stamped = dmpaftArgument(*after)) argument = *stamped;
  }
  writeCommand(argument.left(2), DavisArchiveLink::kWriteNoRead);
  writeCommand(argument.mid(2, 2), DavisArchiveLink::kWriteNoRead);
  writeCommand(argument.mid(4, 2), DavisArchiveLink::kWriteDmpaftCrc);
}

std::optional<ArchiveStamp> DavisArchiveDownload::dmpaftStartStamp() {
  previousRecordMoment_.reset();
  const ArchiveStore& store = archiveStore();
  const std::optional<StoredArchiveRecord> last = store.lastStored();
  if (!last) return std::nullopt;
  // The repeated hour: the console matches the first pass of a stamp, and the records after it
  // would not say which pass they are. The records from the last one stored before that hour
  // tell the passes apart by their order; those the site holds are skipped.
  for (std::optional<StoredArchiveRecord> record = last; record; record = store.storedBefore(*record)) {
    const std::optional<ArchiveStamp> stamp = archiveStampOf(record->stamp);
    // A stamp the console could not have written: the whole log is read.
    if (!stamp) return std::nullopt;
    const std::vector<qint64> moments = momentsOfStamp(*stamp);
    if (moments.size() == 1) {
      previousRecordMoment_ = record->second.value_or(moments.front());
      return stamp;
    }
  }
  return std::nullopt;
}

void DavisArchiveDownload::processDMPAFTTIME(const QByteArray& header) {
  dmpaftResponse_ = header;
  const Decoded<ArchiveHeader> decoded = decodeArchiveHeader(header);
  if (!decoded) {
    link_.reportBadReply(
        QStringLiteral("Bad archive header (%1); download disregarded.").arg(decodeErrorText(decoded.error)), header);
    return;
  }
  numberOfPages_ = quint64(decoded->pageCount);
  pageCount_ = 0;
  firstValidRecord_ = quint64(decoded->firstRecordIndex);
  headerFirstIndex_ = decoded->firstRecordIndex;
  pageResends_ = 0;
  rainTotalsContinued_ = false;
  rainRateContinued_ = false;
  previousRecordDate_.reset();
  newestRecordStamp_.reset();
  recordsAlreadyHeld_ = 0;

  if (numberOfPages_ == 0) {
    report_.updateStatus(QStringLiteral("No archived pages in memory."), report_.progress() + 0.1, QVLog::kInfo);
    if (downloadsForClear_ > 0 && facts_.clearArchive) {
      // Downloaded again before a clear, and nothing came meanwhile: the clear is timed anew
      // from this download.
      report_.willEndObtainingArchivedData();
      clearWhenNoRecordFallsDue();
      return;
    }
    report_.willEndObtainingArchivedData();
    report_.willBeginObtainingRealTimeData();
    report_.noteLogReadThisConnection();
    link_.doNextOperation();
    return;
  }
  report_.willBeginObtainingArchivedData();
  report_.updateStatus(QStringLiteral("Preparing to read %1 archived pages from memory.").arg(numberOfPages_),
                       report_.progress(), QVLog::kInfo);
  archivePageIncrement_ = (0.97 - report_.progress()) / double(numberOfPages_);
  for (const char* twinKey : kTwinsInvalidatedAtHeader)
    if (CXProperty* twin = archivedTwin(QString::fromLatin1(twinKey))) twin->invalidate();
  writeCommand(kAckBytes, DavisArchiveLink::kWritePageAck);
}

void DavisArchiveDownload::processPAGE(const QByteArray& page) {
  archivedPages_.append(page);
  const int firstIndex = firstValidRecord_ < quint64(kRecordsPerPage) ? int(firstValidRecord_) : kRecordsPerPage;
  // The 513th page of a whole wrapped log is its first page again: its slots from the header's
  // index on were sent first.
  const bool firstPageAgain = numberOfPages_ == quint64(kFullLogPages) && pageCount_ + 1 == numberOfPages_;
  const std::optional<RainCollector> collector = facts_.rainCollector;
  const Decoded<ArchivePage> decoded =
      decodeArchivePage(page, firstIndex, collector.value_or(RainCollector::HundredthInch),
                        firstPageAgain ? headerFirstIndex_ : kRecordsPerPage);
  if (!decoded) {
    if (++pageResends_ > DavisArchiveLink::kMaxPageResends) {
      link_.reportBadReply(QStringLiteral("Archived page %1 of %2 refused %3 times; download stopped.")
                               .arg(pageCount_ + 1)
                               .arg(numberOfPages_)
                               .arg(pageResends_ - 1),
                           page);
      return;
    }
    report_.logMessage(QVLog::kDebug,
                       QStringLiteral("Archived page refused (%1): %2").arg(decodeErrorText(decoded.error), hex(page)));
    report_.updateStatus(QStringLiteral("Bad CRC in page; disregarded."), report_.progress(), QVLog::kError);
    writeCommand(QByteArray(1, kNak), DavisArchiveLink::kWritePageAck);
    return;
  }
  pageResends_ = 0;

  // One transaction per page: a page's records reach the file together with their lines in the
  // list of stored records, and a download costs one commit per page rather than per record.
  // After a page that could not be stored nothing more is: the console keeps it all for the
  // next time.
  ArchiveStore& store = archiveStore();
  readingLastPage_ = pageCount_ + 1 == numberOfPages_;
  if (!store.hasFailed() && store.beginBatch())
    for (const ArchiveRecord& record : decoded->records) processArchiveRecord(record, collector.has_value());
  store.commit();

  firstValidRecord_ = 0;
  ++pageCount_;
  report_.updateStatus(QStringLiteral("Archived page %1 of %2 processed.").arg(pageCount_).arg(numberOfPages_),
                       report_.progress() + archivePageIncrement_, QVLog::kInfo);
  writeCommand(kAckBytes,
               pageCount_ < numberOfPages_ ? DavisArchiveLink::kWritePageAck : DavisArchiveLink::kWriteLastPageAck);
}

void DavisArchiveDownload::processArchiveRecord(const ArchiveRecord& r, bool rainKnown) {
  const qint64 moment = momentOfStamp(r.stamp, previousRecordMoment_);
  const QDateTime date = QDateTime::fromSecsSinceEpoch(moment);
  StationRecord stationRecord(stationStampOf(r.stamp), r.bytes);
  stationRecord.second = moment;
  ArchiveStore& store = archiveStore();
  const std::optional<StationStamp> newest = newestRecordStamp_;
  if (!newest || *newest < stationRecord.stamp) newestRecordStamp_ = stationRecord.stamp;
  // The ring's oldest records share the page of its newest and come after it, older than it.
  // Stored by this version, they are found by their bytes; stored by an earlier one (known by
  // stamp and second alone, on the first download after an upgrade) they are found here, before
  // the new records ahead of them make every later record new.
  if (readingLastPage_ && newest && stationRecord.stamp < *newest &&
      store.listsByStampAlone(stationRecord.stamp, moment)) {
    previousRecordMoment_ = moment;
    ++recordsAlreadyHeld_;
    return;
  }
  if (!store.isNew(stationRecord)) {
    // The log sent again, or the oldest records of a full log sharing the page of its newest.
    // The next record is placed from the moment the stored one has.
    const std::optional<StoredArchiveRecord>& held = store.lastMatch();
    previousRecordMoment_ = held && held->second ? *held->second : moment;
    ++recordsAlreadyHeld_;
    report_.logMessage(QVLog::kDebug, QStringLiteral("Archive record of %1 not stored: the site holds it.")
                                          .arg(date.toOffsetFromUtc(date.offsetFromUtc()).toString(Qt::ISODate)));
    return;
  }
  previousRecordMoment_ = moment;

  QList<CXProperty*> list;
  const auto plain = [this, &list, &date](const QString& key, const std::optional<double>& value) {
    twins().setForRecord(list, key, value, date);
  };
  const auto plainRun = [&plain](const char* stem, const auto& values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) plain(QString::fromLatin1(stem) + QString::number(i + 1), values[i]);
  };

  plain(QStringLiteral("outdoorTemperature"), r.outdoorTemperature);

  continueArchivedRainTotals(date);
  if (!rainKnown) {
    // Clicks of a collector not known: no rain stored, and the totals are not known from here.
    if (r.rainfall) forgetArchivedRainTotals();
  } else {
    if (r.rainRate) archiveRainRate(date, *r.rainRate, list);
    if (r.rainfall) archiveRainfall(date, *r.rainfall, list);
  }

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

  // Listed also when it brings no row: its place in the log is taken.
  stationRecord.carried = archivedRainTotals(date);
  store.store(stationRecord, list);
  // The record has taken these values; "changed" in the next record means changed since this one.
  for (CXProperty* twin : twins().list()) twin->setChanged(false);
  previousRecordDate_ = date;
}

void DavisArchiveDownload::archiveRainRate(const QDateTime& date, double rate, QList<CXProperty*>& list) {
  CXProperty* twin = archivedTwin(QStringLiteral("rainRate"));
  if (!twin) return;
  // The first record compares with the rate stored before it (live or archived), so a shower's
  // end is stored even when it falls on the first record of a download.
  if (!rainRateContinued_) {
    rainRateContinued_ = true;
    if (!twin->isValid() && facts_.storedRainRateBefore) {
      if (const auto stored = facts_.storedRainRateBefore(date))
        twin->setValue(stored->second, QDateTime::fromSecsSinceEpoch(stored->first));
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

namespace {

// A record belongs to the day, month and rain year in which its interval ends: the record stamped
// at midnight closes the day before.
QDateTime periodDateOf(const QDateTime& recordDate) {
  return recordDate.addSecs(-1);
}

using SamePeriod = std::function<bool(const QDateTime&, const QDateTime&)>;

// The three totals and the test for the same period of each, on the records' own dates.
std::array<std::pair<const char*, SamePeriod>, 3> rainTotalPeriods(int seasonStart) {
  const auto onPeriodDates = [](auto test) {
    return [test](const QDateTime& a, const QDateTime& b) { return test(periodDateOf(a), periodDateOf(b)); };
  };
  return {
      {{"dayRain", onPeriodDates([](const QDateTime& a, const QDateTime& b) { return QVDate::isSameDayAsDate(a, b); })},
       {"monthRain",
        onPeriodDates([](const QDateTime& a, const QDateTime& b) { return QVDate::isSameMonthAndYearAsDate(a, b); })},
       {"yearRain", onPeriodDates([seasonStart](const QDateTime& a, const QDateTime& b) {
          return rainYearOf(a.toLocalTime().date(), seasonStart) == rainYearOf(b.toLocalTime().date(), seasonStart);
        })}}};
}

}  // namespace

void DavisArchiveDownload::archiveRainfall(const QDateTime& date, double rainfall, QList<CXProperty*>& list) {
  const auto totals = rainTotalPeriods(facts_.rainSeasonStartMonth);

  for (const auto& [totalKey, samePeriod] : totals) {
    CXProperty* total = archivedTwin(QString::fromLatin1(totalKey));
    if (!total) continue;
    if (!total->isValid() || !total->time()) {
      // Not known: stored once the console's total starts again with a new period.
      if (previousRecordDate_ && !samePeriod(*previousRecordDate_, date)) {
        total->setValue(rainfall, date);
        list.append(total);
      }
      continue;
    }
    // A total that restarts holds the rain of the new period's first interval only.
    if (!samePeriod(*total->time(), date)) {
      total->invalidate();
      total->setValue(rainfall, date);
      list.append(total);
    } else if (rainfall != 0.0) {
      total->setValue(total->value() + rainfall, date);
      list.append(total);
    }
  }
}

void DavisArchiveDownload::continueArchivedRainTotals(const QDateTime&) {
  if (rainTotalsContinued_) return;
  rainTotalsContinued_ = true;
  // Each total runs on from the one an earlier download reached with the record stored last,
  // the one logged before this one, so a download that starts mid-day, mid-month or mid-year
  // stores the station's totals, not its own sums from 0. Never from a live row: stored at the
  // computer's time, it may already hold rain of this record's interval.
  const std::optional<StoredArchiveRecord> before = archiveStore().lastStored();
  if (!before || !before->second) return;
  const QDateTime beforeDate = QDateTime::fromSecsSinceEpoch(*before->second);
  for (const char* totalKey : kRainTotalKeys) {
    const QString key = QString::fromLatin1(totalKey);
    CXProperty* total = archivedTwin(key);
    const QVariant value = before->carried.value(key);
    if (total && !total->isValid() && value.isValid()) total->setValue(value.toDouble(), beforeDate);
  }
  if (!previousRecordDate_) previousRecordDate_ = beforeDate;
}

void DavisArchiveDownload::forgetArchivedRainTotals() {
  rainTotalsContinued_ = true;
  for (const char* totalKey : kRainTotalKeys)
    if (CXProperty* total = archivedTwin(QString::fromLatin1(totalKey))) total->invalidate();
}

QVariantMap DavisArchiveDownload::archivedRainTotals(const QDateTime& date) const {
  // A total counts for this record only when it is of the record's period.
  const auto totals = rainTotalPeriods(facts_.rainSeasonStartMonth);
  QVariantMap values;
  for (const auto& [totalKey, samePeriod] : totals) {
    const CXProperty* total = archivedTwin(QString::fromLatin1(totalKey));
    if (total && total->isValid() && total->time() && samePeriod(*total->time(), date))
      values.insert(QString::fromLatin1(totalKey), total->value());
  }
  return values;
}

void DavisArchiveDownload::finishDownload() {
  if (recordsAlreadyHeld_ > 0)
    report_.logMessage(
        QVLog::kNotice,
        QStringLiteral("%1 archive records not stored: the site holds them already.").arg(recordsAlreadyHeld_));
  // Done only once every record is in the file: a store that failed leaves the download to the
  // next connection, and the log on the console (the store's status says why).
  ArchiveStore& store = archiveStore();
  const bool mayClear = store.finishDownload();
  if (store.hasFailed()) {
    link_.endConnection();
    report_.willBeginObtainingRealTimeData();
    return;
  }
  report_.willEndObtainingArchivedData();
  report_.updateStatus(QStringLiteral("Archived page processing completed."), 1.0, QVLog::kInfo);
  report_.noteLogReadThisConnection();
  // The log is cleared (CLRLOG, or the new interval of SETPER) only when every record of it is
  // known to be in the file.
  if (mayClear && facts_.clearArchive) {
    clearWhenNoRecordFallsDue();
    return;
  }
  endDownloadWithoutClear(mayClear);
}

void DavisArchiveDownload::endDownloadWithoutClear(bool mayClear) {
  downloadsForClear_ = 0;
  if (mayClear && facts_.setperDue) {
    // The log has just been read: the new interval follows on this connection.
    report_.willBeginObtainingRealTimeData();
    link_.doNextOperation();
    return;
  }
  // The live record waits for the next poll.
  link_.endConnection();
  report_.willBeginObtainingRealTimeData();
}

void DavisArchiveDownload::sendGETTIME() {
  report_.updateStatus(QStringLiteral("Reading the station's clock."), report_.progress(), QVLog::kInfo);
  writeCommand(gettimeCommand(), DavisArchiveLink::kWriteGettime);
}

void DavisArchiveDownload::processGETTIME(const QByteArray& reply) {
  const Decoded<ConsoleTime> time = decodeConsoleTime(reply);
  if (!time) {
    // Without the console's clock no clear can be timed: the log stays for a later download.
    report_.logMessage(QVLog::kNotice, QStringLiteral("The station's clock could not be read (%1); its archive is not "
                                                      "cleared now. Bytes: %2")
                                           .arg(decodeErrorText(time.error), QString::fromLatin1(reply.toHex(' '))));
    endDownloadWithoutClear(true);
    return;
  }
  const QDateTime console(QDate(time->year, time->month, time->day), QTime(time->hour, time->minute, time->second),
                          Qt::UTC);
  consoleClockAheadSeconds_ = console.toSecsSinceEpoch() - LogClearTiming::wallSeconds(Clock::now().toLocalTime());
  clearWhenNoRecordFallsDue();
}

void DavisArchiveDownload::clearWhenNoRecordFallsDue() {
  using LogClearTiming::ClearPlan;
  if (consoleClockSetThisConnection_) consoleClockAheadSeconds_ = 0;
  if (!consoleClockAheadSeconds_) {
    sendGETTIME();
    return;
  }
  const qint64 ahead = *consoleClockAheadSeconds_;
  const qint64 consoleNow = LogClearTiming::wallSeconds(Clock::now().toLocalTime()) + ahead;
  const qint64 downloadAsked = LogClearTiming::wallSeconds(downloadAskedAt_.toLocalTime()) + ahead;
  // The console logs at every multiple of its own archive period since its midnight; a period
  // it did not tell counts as any minute.
  const std::optional<ConsoleSetup> setup = facts_.consoleSetup;
  const qint64 period = setup && setup->archiveIntervalMinutes ? *setup->archiveIntervalMinutes : 1;
  const ClearPlan plan = LogClearTiming::planClear(downloadAsked, consoleNow, period,
                                                   DavisArchiveLink::kClrlogSpanSeconds, downloadsForClear_ + 1);
  switch (plan.step) {
    case ClearPlan::Step::Clear:
      downloadsForClear_ = 0;
      report_.updateStatus(QStringLiteral("Clearing archived records from memory."), 0.0, QVLog::kInfo);
      sendCLRLOG();
      return;
    case ClearPlan::Step::KeepMemory:
      report_.logMessage(QVLog::kNotice,
                         QStringLiteral("The console logs a record too soon for its archive to be cleared "
                                        "now; it keeps its archive."));
      endDownloadWithoutClear(true);
      return;
    case ClearPlan::Step::ListAgain: {
      ++downloadsForClear_;
      // What the console logs at that moment is downloaded, then stored, before anything is
      // cleared; DMPAFT asks only for what came after the newest record stored.
      const QString at = QDateTime::fromSecsSinceEpoch(plan.dueWallSeconds, Qt::UTC).toString(QStringLiteral("HH:mm"));
      // A record logged while the download ran is not waited for: only its download is.
      report_.updateStatus(
          plan.recordAwaited
              ? QStringLiteral("Waiting for the console's record of %1 before clearing its archive.").arg(at)
              : QStringLiteral("Downloading the console's newest records before clearing its archive."),
          report_.progress(), QVLog::kInfo);
      link_.continueLater(int(plan.waitSeconds * 1000), DavisArchiveLink::Later::ClockWait, [this] { requestLog(); });
      return;
    }
  }
}

void DavisArchiveDownload::sendCLRLOG() {
  writeCommand(clrlogCommand(), DavisArchiveLink::kWriteClrlog);
}

void DavisArchiveDownload::processCLRLOG() {
  archiveStore().noteStationCleared();
  report_.updateStatus(QStringLiteral("Archived records cleared from memory."), 1.0, QVLog::kInfo);
  report_.willBeginObtainingRealTimeData();
  // The console needs a moment after clearing its log before it answers LOOP (or SETPER).
  link_.continueLater(kPauseAfterClrlogMs, DavisArchiveLink::Later::ConsolePause, [this] { link_.doNextOperation(); });
}

// ---------------------------------------------------------------------------------------------
// What earlier versions kept

bool adoptEarlierDavisArchiveTables(DBManager& database, ArchiveStore& store, const DavisDownloadReport& report) {
  const bool hasRecords = database.tableExists(QStringLiteral("DavisArchiveRecords"));
  const bool hasStamp = database.tableExists(QStringLiteral("DavisArchiveDownload"));
  if (!hasRecords && !hasStamp) return true;

  // Taken over only while the list holds nothing this version stored.
  const std::optional<StoredArchiveRecord> last = store.lastStored();
  if (!last || !last->hasContent) {
    // The stamp of the last record the console sent: the newer of the one the shared table kept
    // and the one of the Davis table, whose words are the console's own date and time stamps.
    std::optional<StationStamp> resume;
    if (last) resume = last->stamp;
    if (hasStamp)
      database.executeSQL(QStringLiteral("SELECT dateStamp, timeStamp FROM DavisArchiveDownload WHERE id = 1"),
                          [&resume](const DBRowReader& row) {
                            if (row.isNull(0) || row.isNull(1)) return true;
                            const qint64 date = row.integerValue(0);
                            const qint64 time = row.integerValue(1);
                            // Anything else was not written here: no stamp, so the whole log is read.
                            if (date < 0 || date > 0xFFFF || time < 0 || time > 0xFFFF) return true;
                            if (const std::optional<ArchiveStamp> stamp = archiveStampFrom(
                                    static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time))) {
                              const StationStamp davis = stationStampOf(*stamp);
                              if (!resume || davis > *resume) resume = davis;
                            }
                            return true;
                          });
    // The records stored, by their seconds, each with the rain totals reached with it.
    QList<StoredArchiveRecord> records;
    if (hasRecords) {
      const DBResult read = database.executeSQL(
          QStringLiteral("SELECT time, dayRain, monthRain, yearRain FROM DavisArchiveRecords ORDER BY time"),
          [&records](const DBRowReader& row) {
            if (row.isNull(0)) return true;
            StoredArchiveRecord record;
            record.second = row.integerValue(0);
            record.stamp = stationStampOf(stampOfMoment(*record.second));
            for (int column = 1; column <= 3; ++column)
              if (!row.isNull(column))
                record.carried.insert(QString::fromLatin1(kRainTotalKeys[column - 1]), row.doubleValue(column));
            records.append(record);
            return true;
          });
      if (!read.isOK()) return false;
    }
    // A stamp older than the newest record listed was left behind (the earlier version's fault
    // with a wrapped log): the newest record the tables know is the one to go on after, and it
    // is already the last of the list. Going on from the stamp would read the console's log
    // again from there, or all of it, and take the ring's oldest records sharing the newest
    // one's page for new.
    if (resume && !records.isEmpty() && records.last().stamp > *resume) resume.reset();
    // The record the next download starts after is the last one listed: the latest of that
    // stamp (the second pass of a repeated hour), else the stamp alone, at its latest moment.
    if (resume) {
      qsizetype at = -1;
      for (qsizetype i = 0; i < records.size(); ++i)
        if (records.at(i).stamp == *resume) at = i;
      if (at >= 0) {
        records.append(records.takeAt(at));
      } else if (const std::optional<ArchiveStamp> stamp = archiveStampOf(*resume)) {
        StoredArchiveRecord record;
        record.stamp = *resume;
        record.second = momentsOfStamp(*stamp).back();
        records.append(record);
      }
    }
    if (!records.isEmpty() && !store.adoptEarlierRecords(records)) return false;
  }
  for (const char* table : {"DROP TABLE IF EXISTS DavisArchiveRecords", "DROP TABLE IF EXISTS DavisArchiveDownload"})
    if (!database.executeSQL(QString::fromLatin1(table), CXPropertyList()).isOK()) return false;
  report.logMessage(QVLog::kInfo,
                    QStringLiteral("The archive records stored by an earlier version are listed with every driver's."));
  return true;
}
