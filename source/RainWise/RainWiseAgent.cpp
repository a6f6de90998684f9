// The data model both RainWise loggers share (twelve properties, their twins, the log settings,
// the site dictionary and the property groups), the poll timer, and the storing of log records.

#include "RainWiseAgent.h"

#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "Agents/ArchiveStore.h"
#include "Agents/LogClearTiming.h"
#include "Agents/ReadingProperties.h"
#include "Agents/StationLocalTime.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "QVLog.h"
#include "TimerClock.h"

namespace {

// A property's kind also says which value entries it adds to the site dictionary.
using Kind = ReadingKind;

using PropertyRow = ReadingRow;

// In creation order, which is the order of `properties`.
constexpr PropertyRow kProperties[] = {
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"indoorTemperature", "Indoor Temperature", Kind::Temperature},
    {"temperature", "Temperature", Kind::Temperature},
    {"dewPoint", "Dew Point", Kind::Temperature},
    {"heatIndex", "Heat Index", Kind::Temperature},
    {"humidity", "Humidity", Kind::Humidity},
    {"windSpeed", "Wind Speed", Kind::Speed},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"windGust", "Wind Gust", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"dayRain", "Day Rain", Kind::Length},
    {"stationBattery", "Station Battery", Kind::Voltage},
};

// The archive order of the properties and of their twins.
constexpr const char* kArchiveOrder[] = {
    "relativeBarometricPressure",
    "temperature",
    "humidity",
    "dewPoint",
    "heatIndex",
    "indoorTemperature",
    "windSpeed",
    "windChill",
    "windGust",
    "windDirection",
    "dayRain",
    "stationBattery",
};

QString key(const char* text) {
  return QString::fromLatin1(text);
}

QStringList archiveOrder() {
  QStringList keys;
  for (const char* k : kArchiveOrder) keys << key(k);
  return keys;
}

bool hasUnitEntry(Kind kind) {
  return kind != Kind::Direction && kind != Kind::Voltage;
}

}  // namespace

RainWiseAgent::RainWiseAgent() = default;

RainWiseAgent::~RainWiseAgent() {
  if (pollTimer_) pollTimer_->stop();
}

// ---------------------------------------------------------------------------------------------
// Properties and archive

void RainWiseAgent::initializeProperties(KeyedUnarchiver* coder) {
  std::map<QString, std::unique_ptr<CXProperty>> decoded;
  if (coder) {
    for (const char* k : kArchiveOrder) {
      // A stored object under another key is no property of ours.
      if (auto property = coder->decodeOwnedObject<CXProperty>(key(k)); property && property->propertyName() == key(k))
        decoded.emplace(key(k), std::move(property));
    }
  }
  for (const PropertyRow& row : kProperties) {
    const QString k = key(row.key);
    if (live(k)) continue;
    std::unique_ptr<CXProperty> property;
    if (auto found = decoded.find(k); found != decoded.end()) property = std::move(found->second);
    if (!property) {
      property = makeReadingProperty(row);
      property->setVisible(true);
    }
    addProperty(std::move(property));
  }
  twins_.make(archiveOrder(), coder, *this);
  setupScripting();
}

QList<CXProperty*> RainWiseAgent::archivedProperties() const {
  return twins_.list();
}

void RainWiseAgent::encodeLogSettings(KeyedArchiver& coder) const {
  coder.encodeBool(QStringLiteral("obtainArchive"), obtainArchive_);
  coder.encodeBool(QStringLiteral("clearArchive"), clearArchive_);
  coder.encodeBool(QStringLiteral("syncTimeToMac"), syncTimeToMac_);
}

void RainWiseAgent::decodeLogSettings(KeyedUnarchiver& coder) {
  obtainArchive_ = coder.decodeBool(QStringLiteral("obtainArchive"));
  clearArchive_ = coder.decodeBool(QStringLiteral("clearArchive"));
  syncTimeToMac_ = coder.decodeBool(QStringLiteral("syncTimeToMac"));
}

void RainWiseAgent::encodePropertiesAndTwins(KeyedArchiver& coder) const {
  for (const char* k : kArchiveOrder) coder.encodeObject(key(k), live(key(k)));
  twins_.encode(coder);
}

// ---------------------------------------------------------------------------------------------
// Settings

void RainWiseAgent::setObtainArchive(bool on) {
  if (obtainArchive_ == on) return;
  obtainArchive_ = on;
  emit settingsChanged();
}

void RainWiseAgent::setClearArchive(bool on) {
  if (clearArchive_ == on) return;
  clearArchive_ = on;
  emit settingsChanged();
}

void RainWiseAgent::setSyncTimeToMac(bool on) {
  if (syncTimeToMac_ == on) return;
  syncTimeToMac_ = on;
  emit settingsChanged();
}

// ---------------------------------------------------------------------------------------------
// Driver contract

QList<CXProperty*> RainWiseAgent::temperatureProperties() const {
  return {temperature(), indoorTemperature()};
}
QList<CXProperty*> RainWiseAgent::windProperties() const {
  return {windSpeed()};
}
QList<CXProperty*> RainWiseAgent::rainProperties() const {
  return {dayRain()};
}
QList<CXProperty*> RainWiseAgent::humidityProperties() const {
  return {humidity()};
}

QVariantMap RainWiseAgent::siteDictionary() const {
  QVariantMap dictionary = SerialNetworkAgent::siteDictionary();
  for (const PropertyRow& row : kProperties) {
    const CXProperty* property = live(key(row.key));
    if (!property) continue;
    const QString k = property->propertyName();
    dictionary.insert(k + QStringLiteral("_Name"), property->name());
    if (hasUnitEntry(row.kind)) dictionary.insert(k + QStringLiteral("_Unit"), property->unitCode());
    // A property the logger never filled (the WS-2000 has no gust or indoor sensor) still gets
    // its entries, empty, so a template reads cleanly.
    dictionary.insert(k + QStringLiteral("_Time"), formattedTime(property->time()));
    for (const ReadingEntry& entry : readingEntries(row.kind))
      dictionary.insert(
          k + QString::fromLatin1(entry.suffix),
          property->isValid() ? property->stringValueForUnit(QString::fromLatin1(entry.unit)) : QString());
  }
  return dictionary;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

OptionalError RainWiseAgent::start() {
  if (OptionalError error = SerialNetworkAgent::start()) return error;
  prepareForStart();
  const double milliseconds = std::clamp(pollInterval() * 1000.0, 1.0, double(INT_MAX));
  if (!pollTimer_) {
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, [this] { poll(); });
  }
  pollTimer_->start(int(std::lround(milliseconds)));
  poll();
  return std::nullopt;
}

OptionalError RainWiseAgent::stop() {
  if (pollTimer_) {
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
  }
  finishStoringArchive();
  ++exchangeSerial_;
  return SerialNetworkAgent::stop();
}

void RainWiseAgent::didDisconnect(AsyncSocket& sock) {
  const bool current = &sock == socket();
  // The agent lets go of its socket before it ends an exchange itself, so the current socket
  // ending is always the far end closing. Without an error (nothing was outstanding, as during a
  // pause) the transport would report nothing, and the exchange would vanish unnoticed.
  const bool closedQuietly = current && !disconnectError();
  // A link lost in the middle of a download keeps the records that came.
  if (current) finishStoringArchive();
  SerialNetworkAgent::didDisconnect(sock);
  if (closedQuietly && isRunning()) {
    const QString text = QStringLiteral("The connection to %1 closed in the middle of an exchange.").arg(stationName());
    updateStatus(text, 1.0, QVLog::kError);
    updateFailedStatus();
    setLastFailedTransaction(Clock::now());
    setLedStatus(QStringLiteral("LED-Orange"));
  }
}

qint64 RainWiseAgent::loggerWallSeconds(qint64 loggerClockOffsetSeconds) {
  return LogClearTiming::wallSeconds(Clock::now().toLocalTime()) + loggerClockOffsetSeconds;
}

void RainWiseAgent::timeMemoryClear(LogClearTiming::ClearCheck check, int& listingsWaited, const ClearSteps& steps) {
  using LogClearTiming::ClearPlan;
  check.listingsSoFar = listingsWaited + 1;
  check.listsTail = bool(steps.listTail);
  check.tailListingsSoFar = tailListingsForClear_;
  const ClearPlan plan = LogClearTiming::planClear(check);
  switch (plan.step) {
    case ClearPlan::Step::Clear:
      listingsWaited = 0;
      tailListingsForClear_ = 0;
      if (plan.forced) {
        // Said where the user looks until the next download: what the listing missed is gone.
        const qint64 interval = std::max<qint64>(1, check.series.intervalSeconds);
        const QString text =
            QStringLiteral(
                "The logger's memory was cleared before it could fill: the records it logged while it was "
                "last listed (up to %1) may be lost.")
                .arg((check.listingSeconds + interval - 1) / interval + 1);
        logMessage(QVLog::kNotice, text);
        setStandingNotice(text);
      } else {
        if (plan.memoryFull)
          updateStatus(QStringLiteral("The logger's memory is full; it logs nothing until it is cleared."), progress(),
                       QVLog::kInfo);
        setStandingNotice(QString());
      }
      steps.clear();
      return;
    case ClearPlan::Step::KeepMemory: {
      listingsWaited = 0;
      tailListingsForClear_ = 0;
      // Said where the user looks until it changes, not only in the log: the memory fills when it
      // is never cleared.
      const QString text =
          check.memoryIsTheListing
              ? QStringLiteral(
                    "The logger logs a record too soon for its memory to be cleared now; it keeps its "
                    "memory.")
              : QStringLiteral("The logger's memory holds records its listings did not; it keeps its memory.");
      logMessage(QVLog::kNotice, text);
      setStandingNotice(text);
      steps.keep();
      return;
    }
    case ClearPlan::Step::ListAgain: {
      if (plan.tailRecords > 0) {
        ++tailListingsForClear_;
        updateStatus(QStringLiteral("Downloading the logger's %1 newest records before clearing its memory")
                         .arg(plan.tailRecords),
                     progress(), QVLog::kInfo);
        steps.listTail(plan.tailRecords);
        return;
      }
      ++listingsWaited;
      // The next listing holds that record and ends in time for the count and the clear.
      const QString at = QDateTime::fromSecsSinceEpoch(plan.dueWallSeconds, Qt::UTC).toString(QStringLiteral("HH:mm"));
      updateStatus(plan.recordAwaited
                       ? QStringLiteral("Waiting for the logger's record of %1 before clearing its memory").arg(at)
                       : QStringLiteral("Waiting to list the logger's memory again before clearing it"),
                   progress(), QVLog::kInfo);
      continueLater(int(plan.waitSeconds * 1000), steps.listAgain);
      return;
    }
  }
}

void RainWiseAgent::continueLater(int milliseconds, std::function<void()> step) {
  const quint64 serial = exchangeSerial_;
  ClockTimer::singleShot(milliseconds, this, [this, serial, step = std::move(step)] {
    if (serial == exchangeSerial_ && isUsingConnection()) step();
  });
}

void RainWiseAgent::endExchange() {
  finishStoringArchive();
  ++exchangeSerial_;
  stopUsingConnection();
}

QString RainWiseAgent::hex(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex(' '));
}

// ---------------------------------------------------------------------------------------------
// Download progress

void RainWiseAgent::beginDownloadProgress(double increment) {
  downloadProgressBase_ = progress();
  downloadProgressIncrement_ = increment;
  downloadProgressShown_.invalidate();
  downloadProgressShownRecord_ = -1;
}

void RainWiseAgent::showDownloadProgress(qint64 done, qint64 total, const std::function<QString()>& status,
                                         bool force) {
  if (done == downloadProgressShownRecord_) return;
  const bool due = force || done >= total || !downloadProgressShown_.isValid() ||
                   downloadProgressShown_.elapsed() >= kDownloadProgressIntervalMs;
  if (!due) return;
  downloadProgressShown_.start();
  downloadProgressShownRecord_ = done;
  updateStatus(status(), downloadProgressBase_ + double(done) * downloadProgressIncrement_, QVLog::kInfo);
}

// ---------------------------------------------------------------------------------------------
// Storing log records

void RainWiseAgent::beginStoringArchive() {
  ArchiveStore& store = archiveStore();
  store.beginDownload();
  refusedInListing_ = false;
  // The first record of a listing that goes on after the newest one stored is placed after it.
  previousRecordMoment_.reset();
  if (const std::optional<StationStamp> newest = store.newest(); newest && newest->utcOffset)
    previousRecordMoment_ = QDateTime(newest->date, newest->time, Qt::OffsetFromUTC, *newest->utcOffset);
}

QDateTime RainWiseAgent::recordMoment(const QDate& date, const QTime& time, const QDateTime& firstMoment) {
  // The earliest moment later than the record before is the first one whenever that is later.
  const bool firstIsLater = firstMoment.isValid() && (!previousRecordMoment_ || !previousRecordMoment_->isValid() ||
                                                      firstMoment > *previousRecordMoment_);
  const QDateTime moment =
      firstIsLater ? firstMoment : StationLocalTime::momentAfter(date, time, previousRecordMoment_);
  if (moment.isValid()) previousRecordMoment_ = moment;
  return moment;
}

bool RainWiseAgent::isNewRecord(const QDateTime& time, const QByteArray& line) {
  if (refusedInListing_) return false;
  StationRecord record(StationStamp::fromLocalMoment(time), line.trimmed());
  // Its rows' second, where an earlier version's rows of a record refused on its stamp are.
  record.second = time.toSecsSinceEpoch();
  if (!archiveStore().isNew(record)) {
    ++alreadyStoredRecords_;
    // A line the site holds (the listing sent again, a reply that came twice): the next one is
    // placed after the moment it was stored at, not after this placing of it, which may be the
    // other pass of the hour repeated when summer time ends.
    if (const std::optional<StoredArchiveRecord>& held = archiveStore().lastMatch(); held && held->second)
      previousRecordMoment_ = QDateTime::fromSecsSinceEpoch(*held->second);
    return false;
  }
  return true;
}

void RainWiseAgent::setArchivedTwin(QList<CXProperty*>& twins, const QString& liveKey,
                                    const std::optional<double>& value, const QDateTime& time) const {
  twins_.setForRecord(twins, liveKey, value, time);
}

void RainWiseAgent::storeArchivedTwins(const QDateTime& time, const QByteArray& line, const QList<CXProperty*>& twins) {
  archiveStore().store(StationRecord(StationStamp::fromLocalMoment(time), line.trimmed()), twins);
}

void RainWiseAgent::refuseRecordForChecksum() {
  ++badChecksumLines_;
  // The records after it wait for the next listing, which starts after the newest one stored,
  // so the refused one comes again. A record that never passes is given up in the end.
  if (listingsWithARefusedRecord_ + 1 < kListingRetriesForARefusedRecord) refusedInListing_ = true;
}

void RainWiseAgent::finishStoringArchive() {
  archiveStore().abandonDownload();
}

bool RainWiseAgent::completeStoringArchive() {
  const bool stored = archiveStore().finishDownload();
  listingRefusedARecord_ = refusedInListing_;
  if (refusedInListing_) {
    ++listingsWithARefusedRecord_;
    refusedInListing_ = false;
    return false;
  }
  listingsWithARefusedRecord_ = 0;
  return stored;
}
