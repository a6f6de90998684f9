// The Kestrel agent's conversation: the poll timer, the command choice of each exchange, the
// tagged writes and reads, and the listing lines. The data model (properties, twins, settings,
// archive, site dictionary) is in KestrelAgentProperties.cpp.
//
// Steps (write tag -> bytes -> read started -> read tag):
//   1  "D" seconds CR   up to "ok\r\n> "                      1   then the data command
//   3  "B\r"            up to "B\r\n"                         6   then up to "> "  7
//   2  "S\r"            up to "S\r\n"                         6   then up to "> "  7
//   4  "A\r"            up to "> ", 10 s                      9   then S
//   a log to be cleared is followed by S first, for the meter's clock: A goes out only when no
//   record falls due before the clear can end, otherwise B (and S) again once it is written
//   listing lines:      2 bytes (8); "> " ends the listing, anything else: up to CR LF (5)

#include "KestrelAgent.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>

#include "Agents/ArchiveStore.h"
#include "Agents/LogClearTiming.h"
#include "CXProperty.h"
#include "Clock.h"
#include "QVLog.h"
#include "TimerClock.h"

using namespace KestrelProtocol;

KestrelAgent::KestrelAgent() = default;

KestrelAgent::~KestrelAgent() {
  if (pollTimer_) pollTimer_->stop();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

OptionalError KestrelAgent::start() {
  const OptionalError error = SerialNetworkAgent::start();
  archiveObtained_ = false;
  firstPoll_ = true;
  lineStart_.clear();
  setIncomingData(QByteArray());
  if (error) return error;
  setArchiveSuccessfullyObtained(false);
  if (!pollTimer_) {
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, &KestrelAgent::poll);
  }
  const double milliseconds = std::clamp(pollInterval() * 1000.0, 1.0, double(INT_MAX));
  pollTimer_->start(int(std::lround(milliseconds)));
  poll();
  return std::nullopt;
}

OptionalError KestrelAgent::stop() {
  if (pollTimer_) {
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
  }
  ++exchangeSerial_;
  lineStart_.clear();
  setIncomingData(QByteArray());
  return SerialNetworkAgent::stop();
}

void KestrelAgent::poll() {
  // The previous exchange still holds the link (or it cannot be opened): nothing this tick.
  if (startUsingConnection()) return;
  logMessage(QVLog::kDebug, QStringLiteral("Polling %1...").arg(stationName()));
}

void KestrelAgent::queueStep(const QString& status, double progressStep) {
  QMetaObject::invokeMethod(
      this,
      [this, status, progressStep] {
        if (!isRunning()) return;
        setStatus(status);
        setProgress(progress() + progressStep);
        logMessage(QVLog::kInfo, status);
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Commands

void KestrelAgent::didConnectToHost(AsyncSocket& sock, const QString&, quint16) {
  if (&sock != socket()) return;
  ++exchangeSerial_;
  lineStart_.clear();
  clockSnapshot_ = false;
  listingsForClear_ = 0;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!isRunning()) return;
        const QString status = QStringLiteral("Waking up meter.");
        setStatus(status);
        setProgress(0.1);
        logMessage(QVLog::kInfo, status);
      },
      Qt::QueuedConnection);
  setProgress(0.0);
  // A log read but not stored is not obtained (the core's word): this exchange asks for it again.
  if (!archiveSuccessfullyObtained()) archiveObtained_ = false;
  if (firstPoll_ && syncTimeToMac_)
    sendClock();
  else
    sendDataCommand();
}

void KestrelAgent::sendClock() {
  queueStep(QStringLiteral("Sending the current time to meter."), 0.1);
  writeData(setClockCommand(Clock::now()), writeTimeout(), kWriteClock);
}

void KestrelAgent::sendDataCommand() {
  if (archiveMode())
    sendLog();
  else
    sendSnapshot();
}

void KestrelAgent::sendLog() {
  willBeginObtainingArchivedData();
  archiveStore().beginDownload();
  listingAskedAt_ = Clock::now();
  newestLogTime_.reset();
  logIntervalSeconds_.reset();
  queueStep(QStringLiteral("Requesting archived data."), 0.3);
  writeData(logCommand(), writeTimeout(), kWriteLog);
}

void KestrelAgent::sendSnapshot() {
  queueStep(QStringLiteral("Requesting real-time data."), 0.3);
  // The meter needs a moment between a listing and the next command.
  const quint64 serial = exchangeSerial_;
  ClockTimer::singleShot(kSnapshotDelayMs, this, [this, serial] {
    if (serial == exchangeSerial_ && isUsingConnection()) writeData(snapshotCommand(), writeTimeout(), kWriteSnapshot);
  });
}

void KestrelAgent::sendClear() {
  queueStep(QStringLiteral("Clearing meter memory."), 0.05);
  writeData(clearCommand(), writeTimeout(), kWriteClear);
}

// ---------------------------------------------------------------------------------------------
// Replies

void KestrelAgent::didWriteData(AsyncSocket& sock, long tag) {
  if (&sock != socket()) return;
  switch (tag) {
    case kWriteClock:
      sock.readDataToData(clockAcknowledgement(), readTimeout(), kReadClockAck, &incomingData());
      break;
    case kWriteSnapshot:
      sock.readDataToData(snapshotEcho(), readTimeout(), kReadEcho, &incomingData());
      break;
    case kWriteLog:
      sock.readDataToData(logEcho(), readTimeout(), kReadEcho, &incomingData());
      break;
    case kWriteClear:
      sock.readDataToData(prompt(), clearTimeoutSeconds_, kReadPromptAfterClear, &incomingData());
      break;
    default:
      break;
  }
}

void KestrelAgent::readLineStart() {
  if (AsyncSocket* link = socket()) link->readDataToLength(2, readTimeout(), kReadLineStart, &incomingData());
}

void KestrelAgent::didReadData(AsyncSocket& sock, const QByteArray& data, long tag) {
  SerialNetworkAgent::didReadData(sock, data, tag);
  if (&sock != socket()) return;
  switch (tag) {
    case kReadClockAck:
      sendDataCommand();
      break;
    case kReadEcho:
      sock.readDataToData(prompt(), readTimeout(), kReadPromptAfterEcho, &incomingData());
      break;
    case kReadPromptAfterEcho:
      lineCount_ = 0;
      readLineStart();
      break;
    case kReadLineStart:
      if (data == prompt()) {
        listingEnded();
      } else {
        lineStart_ = data;
        sock.readDataToData(lineEnd(), readTimeout(), kReadLineRest);
      }
      break;
    case kReadLineRest: {
      const QByteArray line = lineStart_ + data;
      lineStart_.clear();
      processData(line);
      incomingData().clear();
      if (socket() == &sock) readLineStart();
      break;
    }
    case kReadPromptAfterClear:
      listingsForClear_ = 0;
      archiveStore().noteStationCleared();
      willBeginObtainingRealTimeData();
      sendSnapshot();
      break;
    default:
      break;
  }
}

void KestrelAgent::listingEnded() {
  const bool wasArchive = archiveMode();
  firstPoll_ = false;
  if (wasArchive) listingEndedAt_ = Clock::now();
  if (!wasArchive && clockSnapshot_) {
    // The snapshot after the log, read for the meter's clock.
    clockSnapshot_ = false;
    clearWhenNoRecordFallsDue();
    return;
  }
  if (!wasArchive) {
    // The snapshot is in: this exchange is over.
    ++exchangeSerial_;
    stopUsingConnection();
    return;
  }
  archiveObtained_ = true;
  // The log's data lines after its code and unit lines.
  listedLogRecords_ = std::max<qint64>(0, lineCount_ - 2);
  willEndObtainingArchivedData();
  // The meter's memory is cleared only when every record of the log is in the file.
  const bool stored = archiveStore().finishDownload();
  if (clearArchive_ && stored) {
    // A clear erases what the meter logs while it runs: the meter's clock comes first.
    clockSnapshot_ = true;
    meterClockOffsetSeconds_.reset();
    snapshotMeterSeconds_.reset();
    sendSnapshot();
  } else {
    willBeginObtainingRealTimeData();
    sendSnapshot();
  }
}

void KestrelAgent::clearWhenNoRecordFallsDue() {
  using LogClearTiming::ClearPlan;
  const auto keep = [this](const QString& why) {
    listingsForClear_ = 0;
    logMessage(QVLog::kNotice, why);
    // Said where the user looks until it changes: a log never cleared fills.
    setStandingNotice(why);
    willBeginObtainingRealTimeData();
    sendSnapshot();
  };
  const auto clear = [this] {
    listingsForClear_ = 0;
    sendClear();
  };
  LogClearTiming::ClearCheck check;
  check.listedRecords = listedLogRecords_;
  check.countedRecords = listedLogRecords_;
  check.capacity = kLogCapacity;
  check.listingsSoFar = listingsForClear_ + 1;
  if (LogClearTiming::memoryIsFull(check)) {
    // A full log records nothing: no record can go with it, whatever the clock.
    setStandingNotice(QString());
    logMessage(QVLog::kInfo, QStringLiteral("The meter's log is full; it logs nothing until it is cleared."));
    clear();
    return;
  }
  if (listedLogRecords_ == 0) {
    // Nothing logged, nothing to clear.
    setStandingNotice(QString());
    listingsForClear_ = 0;
    willBeginObtainingRealTimeData();
    sendSnapshot();
    return;
  }
  if (!meterClockOffsetSeconds_ || !newestLogTime_ || !logIntervalSeconds_) {
    // Without the meter's clock, or its interval (a log of fewer than two records), no clear
    // can be timed: the memory is kept for a later download.
    keep(QStringLiteral("The meter's memory is not cleared: its clock or its logging interval is not known."));
    return;
  }
  const qint64 offset = *meterClockOffsetSeconds_;
  // The meter tells no count of its log: its records' own times prove what it holds. The newest
  // record listed is the meter's latest when the next one of its series was not due yet when the
  // snapshot after the listing read its clock; the series stands on that record.
  const qint64 newest = newestLogTime_->toSecsSinceEpoch();
  const qint64 snapshot = snapshotMeterSeconds_.value_or(Clock::now().toSecsSinceEpoch() + offset);
  check.memoryIsTheListing = !LogClearTiming::firstMomentOfSeries(newest, snapshot, newest, *logIntervalSeconds_);
  check.countAskedSeconds = snapshot;
  check.stationNowSeconds = Clock::now().toSecsSinceEpoch() + offset;
  check.series = {newest, *logIntervalSeconds_};
  check.clearSpanSeconds = kClearSpanSeconds;
  check.listingSeconds = (listingAskedAt_.msecsTo(listingEndedAt_) + 999) / 1000;
  const ClearPlan plan = LogClearTiming::planClear(check);
  switch (plan.step) {
    case ClearPlan::Step::Clear:
      if (plan.forced) {
        const QString text =
            QStringLiteral(
                "The meter's log was cleared before it could fill: the records it logged while it was last "
                "listed (up to %1) may be lost.")
                .arg((check.listingSeconds + *logIntervalSeconds_ - 1) / *logIntervalSeconds_ + 1);
        logMessage(QVLog::kNotice, text);
        setStandingNotice(text);
      } else {
        setStandingNotice(QString());
      }
      clear();
      return;
    case ClearPlan::Step::KeepMemory:
      keep(check.memoryIsTheListing
               ? QStringLiteral("The meter logs a record too soon for its memory to be cleared now; it keeps its "
                                "memory.")
               : QStringLiteral("The meter's log holds records its listings did not; it keeps its memory."));
      return;
    case ClearPlan::Step::ListAgain: {
      ++listingsForClear_;
      // The next listing holds the meter's record of that moment and ends in time for the clock
      // reading and the clear. The record is named by its own time, as the meter stamps it.
      const QString status = plan.recordAwaited
                                 ? QStringLiteral("Waiting for the meter's record of %1 before clearing its memory")
                                       .arg(QDateTime::fromSecsSinceEpoch(plan.dueWallSeconds, Qt::UTC)
                                                .toLocalTime()
                                                .toString(QStringLiteral("HH:mm:ss")))
                                 : QStringLiteral("Waiting to list the meter's log again before clearing its memory");
      setStatus(status);
      logMessage(QVLog::kInfo, status);
      const quint64 serial = exchangeSerial_;
      ClockTimer::singleShot(int(plan.waitSeconds * 1000), this, [this, serial] {
        if (serial != exchangeSerial_ || !isUsingConnection()) return;
        archiveObtained_ = false;
        sendLog();
      });
      return;
    }
  }
}

void KestrelAgent::didDisconnect(AsyncSocket& sock) {
  const bool current = &sock == socket();
  // A listing cut off keeps the records that came; the next one goes on after them.
  if (current) archiveStore().abandonDownload();
  SerialNetworkAgent::didDisconnect(sock);
  if (!current) return;
  ++exchangeSerial_;
  lineStart_.clear();
}

// ---------------------------------------------------------------------------------------------
// Listing lines

void KestrelAgent::processData(const QByteArray& line) {
  const QStringList columns = splitListingLine(line);
  if (lineCount_ == 0)
    headerFields_ = columns;
  else if (lineCount_ == 1)
    unitFields_ = columns;
  else
    processDataLine(columns, line.trimmed());
  ++lineCount_;
}

void KestrelAgent::processDataLine(const QStringList& values, const QByteArray& line) {
  logMessage(QVLog::kDebug, QStringLiteral("Processing data"));
  const std::vector<Reading> readings = readDataLine(headerFields_, unitFields_, values, Clock::now());

  if (archiveMode()) {
    // A record holds only what this line gave: a twin left from an earlier line would be stored
    // again under this line's time.
    for (CXProperty* twin : twins_.list()) twin->invalidate();
    for (const Reading& reading : readings) {
      CXProperty* twin = archivedTwin(reading.key);
      if (twin && reading.value) twin->setValue(*reading.value, reading.time);
    }
    QList<CXProperty*> record;
    for (CXProperty* twin : twins_.list())
      if (twin->isValid()) record.append(twin);
    if (record.isEmpty()) {
      logMessage(QVLog::kInfo, QStringLiteral("Archived record without a value in a known unit skipped."));
      return;
    }
    // The meter's own time of the record says whether it is stored already; a record without
    // one cannot be placed in the log.
    const std::optional<QDateTime> stamped = recordTime(headerFields_, values);
    if (!stamped) {
      logMessage(QVLog::kInfo, QStringLiteral("Archived record without the meter's time skipped."));
      return;
    }
    noteLogTime(*stamped);
    // The line tells the record from another the meter stamped with the same time (its clock
    // was set back).
    archiveStore().store(StationRecord(StationStamp::fromDateTime(*stamped), line), record);
    return;
  }

  if (clockSnapshot_) {
    // Only the meter's clock is taken: the readings come with the snapshot after the clear.
    if (const std::optional<QDateTime> meterNow = recordTime(headerFields_, values)) {
      meterClockOffsetSeconds_ = meterNow->toSecsSinceEpoch() - Clock::now().toSecsSinceEpoch();
      snapshotMeterSeconds_ = meterNow->toSecsSinceEpoch();
    }
    return;
  }
  for (const Reading& reading : readings) {
    CXProperty* property = live(reading.key);
    if (!property) continue;
    // The time moves even for a unit the table does not know; the value stays.
    property->setTime(reading.time);
    if (reading.value) property->setValue(*reading.value, reading.time);
  }
  push();
  setReport(reporter_.generateReport(*this));
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!isRunning()) return;
        const QString status = QStringLiteral("Processed real-time record.");
        setStatus(status);
        setProgress(1.0);
        // Counted, and the indicator green: the transport leaves it orange until the station
        // has answered.
        updateSuccessfulStatus();
        logMessage(QVLog::kInfo, status);
      },
      Qt::QueuedConnection);
}

void KestrelAgent::noteLogTime(const QDateTime& time) {
  // The meter logs at an interval of its own, which it does not tell: the shortest step between
  // records of its log, the newest record where the series stands.
  if (newestLogTime_) {
    const qint64 step = newestLogTime_->secsTo(time);
    if (step > 0 && (!logIntervalSeconds_ || step < *logIntervalSeconds_)) logIntervalSeconds_ = step;
  }
  if (!newestLogTime_ || time > *newestLogTime_) newestLogTime_ = time;
}
