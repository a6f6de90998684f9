// The Kestrel agent's conversation: the poll timer, the command choice of each exchange, the
// tagged writes and reads, and the listing lines. The data model (properties, twins, settings,
// archive, site dictionary) is in KestrelAgentProperties.cpp.
//
// Steps (write tag -> bytes -> read started -> read tag):
//   1  "D" seconds CR   up to "ok\r\n> "                      1   then the data command
//   3  "B\r"            up to "B\r\n"                         6   then up to "> "  7
//   2  "S\r"            up to "S\r\n"                         6   then up to "> "  7
//   4  "A\r"            up to "> ", 10 s                      9   then S
//   listing lines:      2 bytes (8); "> " ends the listing, anything else: up to CR LF (5)

#include "KestrelAgent.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>

#include "Agents/ArchiveStore.h"
#include "CXProperty.h"
#include "Clock.h"
#include "QVLog.h"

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
  queueStep(QStringLiteral("Requesting archived data."), 0.3);
  writeData(logCommand(), writeTimeout(), kWriteLog);
}

void KestrelAgent::sendSnapshot() {
  queueStep(QStringLiteral("Requesting real-time data."), 0.3);
  // The meter needs a moment between a listing and the next command.
  const quint64 serial = exchangeSerial_;
  QTimer::singleShot(kSnapshotDelayMs, this, [this, serial] {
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
  if (!wasArchive) {
    // The snapshot is in: this exchange is over.
    ++exchangeSerial_;
    stopUsingConnection();
    return;
  }
  archiveObtained_ = true;
  willEndObtainingArchivedData();
  // The meter's memory is cleared only when every record of the log is in the file.
  const bool stored = archiveStore().finishDownload();
  if (clearArchive_ && stored) {
    sendClear();
  } else {
    willBeginObtainingRealTimeData();
    sendSnapshot();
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
    // The line tells the record from another the meter stamped with the same time (its clock
    // was set back).
    archiveStore().store(StationRecord(StationStamp::fromDateTime(*stamped), line), record);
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
