// The ULTIMETER agent's link: the opening command, the line reader, the record operations with
// their derived values, the reconnection pauses and the no-data watchdog. The data model
// (properties, settings, archive, site dictionary) is in PeetBrosAgentProperties.cpp.
//
// Steps (write tag -> bytes -> read started -> read tag):
//   0  ">I\r" (with the clock commands before it)   whatever arrives, split into lines   1

#include "PeetBrosAgent.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>

#include "Agents/DerivedReadings.h"
#include "CXProperty.h"
#include "Clock.h"
#include "QVLog.h"

using namespace PeetBrosProtocol;

namespace {

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
constexpr double kNoTimeout = -1.0;

int milliseconds(double seconds) { return int(std::clamp(std::lround(seconds * 1000.0), 0L, long(INT_MAX))); }

}  // namespace

PeetBrosAgent::PeetBrosAgent() = default;

PeetBrosAgent::~PeetBrosAgent() {
  if (watchdog_) watchdog_->stop();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

OptionalError PeetBrosAgent::start() {
  if (isRunning()) return SerialNetworkAgent::start();
  if (OptionalError error = SerialNetworkAgent::start()) return error;
  ++reconnectSerial_;
  reconnectPending_ = false;
  nextReconnectDelay_ = kFirstReconnectDelaySeconds;
  lineBuffer_.clear();
  willBeginObtainingRealTimeData();
  return startUsingConnection();
}

OptionalError PeetBrosAgent::stop() {
  ++reconnectSerial_;
  reconnectPending_ = false;
  stopWatchdog();
  lineBuffer_.clear();
  return SerialNetworkAgent::stop();
}

// ---------------------------------------------------------------------------------------------
// Socket callbacks

void PeetBrosAgent::didConnectToHost(AsyncSocket& sock, const QString&, quint16) {
  if (&sock != socket()) return;
  // Shown once this callback has returned, as every status change of a socket callback is.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!isRunning()) return;
        setProgress(0.0);
        setStatus(QStringLiteral("Attempting to connect..."));
      },
      Qt::QueuedConnection);
  lineBuffer_.clear();
  armWatchdog();
  writeData(openingCommand(syncTime_, Clock::now()), writeTimeout(), kWriteOpening);
}

void PeetBrosAgent::didWriteData(AsyncSocket& sock, long tag) {
  if (&sock != socket() || tag != kWriteOpening) return;
  sock.readDataWithTimeout(kNoTimeout, kReadLines);
}

void PeetBrosAgent::didReadData(AsyncSocket& sock, const QByteArray& data, long tag) {
  SerialNetworkAgent::didReadData(sock, data, tag);
  if (&sock != socket() || tag != kReadLines) return;
  lineBuffer_ += data;
  takeLines();
  // A record operation may have ended the link (a stop from an observer).
  if (AsyncSocket* link = socket(); link == &sock) link->readDataWithTimeout(kNoTimeout, kReadLines);
}

void PeetBrosAgent::takeLines() {
  for (;;) {
    const qsizetype end = lineBuffer_.indexOf(kLineEnd);
    if (end < 0) break;
    const QByteArray line = lineBuffer_.left(end + kLineEnd.size());
    lineBuffer_.remove(0, end + kLineEnd.size());
    processLine(line);
    if (!isRunning()) return;
  }
  if (lineBuffer_.size() > kMaxLineLength) {
    logMessage(QVLog::kInfo, QStringLiteral("Dropped %1 bytes without a line end.").arg(lineBuffer_.size()));
    logMessage(QVLog::kDebug, QStringLiteral("Bytes: %1").arg(QString::fromLatin1(lineBuffer_.left(64).toHex(' '))));
    lineBuffer_.clear();
    setFailedTransactions(failedTransactions() + 1);
  }
}

void PeetBrosAgent::didDisconnect(AsyncSocket& sock) {
  if (&sock != socket()) {
    SerialNetworkAgent::didDisconnect(sock);
    return;
  }
  const bool failed = disconnectError().has_value();
  SerialNetworkAgent::didDisconnect(sock);
  stopUsingConnection();
  stopWatchdog();
  lineBuffer_.clear();
  // A link that ends without an error is the agent's own doing.
  if (failed && isRunning()) reconnectLater();
}

// ---------------------------------------------------------------------------------------------
// Reconnection

void PeetBrosAgent::reconnectLater() {
  const double delay = nextReconnectDelay_;
  nextReconnectDelay_ = std::min(nextReconnectDelay_ * 2.0, kLongestReconnectDelaySeconds);
  reconnectPending_ = true;
  const quint64 serial = ++reconnectSerial_;
  logMessage(QVLog::kInfo, QStringLiteral("Reconnecting in %1 seconds.").arg(delay));
  auto action = [this, serial] {
    if (serial != reconnectSerial_) return;
    reconnectPending_ = false;
    reconnectNow();
  };
  if (scheduler_) {
    scheduler_(delay, std::move(action));
  } else {
    QTimer::singleShot(milliseconds(delay), this, std::move(action));
  }
}

void PeetBrosAgent::reconnectNow() {
  if (!isRunning() || isUsingConnection()) return;
  if (OptionalError error = startUsingConnection()) {
    logMessage(QVLog::kInfo, error->localizedDescription());
    reconnectLater();
  }
}

// ---------------------------------------------------------------------------------------------
// The no-data watchdog

void PeetBrosAgent::armWatchdog() {
  silence_.start();
  nextNoDataReport_ = noDataTimeout_;
  armWatchdog(std::min(noDataTimeout_, silentLinkTimeout_));
}

void PeetBrosAgent::armWatchdog(double seconds) {
  if (!watchdog_) {
    watchdog_ = new QTimer(this);
    watchdog_->setSingleShot(true);
    connect(watchdog_, &QTimer::timeout, this, &PeetBrosAgent::checkSilence);
  }
  watchdog_->start(milliseconds(seconds));
}

void PeetBrosAgent::stopWatchdog() {
  if (watchdog_) watchdog_->stop();
}

void PeetBrosAgent::checkSilence() {
  if (!isRunning() || !isUsingConnection()) {
    stopWatchdog();
    return;
  }
  // A timer may fire a millisecond early.
  const double silent = double(silence_.elapsed()) / 1000.0 + 0.001;
  setFailedTransactions(failedTransactions() + 1);
  setLastFailedTransaction(Clock::now());
  setStatus(kNoDataStatus);
  setProgress(1.0);
  setLedStatus(kLedOrange);
  if (silent >= silentLinkTimeout_) {
    logMessage(QVLog::kNotice, QStringLiteral("%1; the link is opened again.").arg(kNoDataStatus));
    // Let go of the link ourselves: its end then reaches the base as an old socket's, and the
    // pause before the next attempt starts here.
    stopUsingConnection();
    lineBuffer_.clear();
    reconnectLater();
    return;
  }
  logMessage(QVLog::kNotice, kNoDataStatus);
  while (nextNoDataReport_ <= silent) nextNoDataReport_ += std::max(noDataTimeout_, 0.001);
  armWatchdog(std::max(0.0, std::min(nextNoDataReport_, silentLinkTimeout_) - silent));
}

// ---------------------------------------------------------------------------------------------
// Records

void PeetBrosAgent::processLine(const QByteArray& line) {
  // Any line at all shows that the link works again.
  nextReconnectDelay_ = kFirstReconnectDelaySeconds;
  if (watchdog_ && watchdog_->isActive()) armWatchdog();
  const std::optional<RecordMode> mode = recordModeOfLine(line);
  if (!mode) return;
  switch (*mode) {
    case RecordMode::DataLogger:
      dataLoggerModeData(line);
      break;
    case RecordMode::Packet:
      packetModeData(line);
      break;
    case RecordMode::CompleteRecord:
      completeRecordModeData(line);
      break;
    case RecordMode::CompleteHistory:
      completeHistoryModeData(line);
      break;
  }
}

void PeetBrosAgent::dataLoggerModeData(const QByteArray& line) { applyRecord(RecordMode::DataLogger, line); }
void PeetBrosAgent::packetModeData(const QByteArray& line) { applyRecord(RecordMode::Packet, line); }
void PeetBrosAgent::completeRecordModeData(const QByteArray& line) { applyRecord(RecordMode::CompleteRecord, line); }
void PeetBrosAgent::completeHistoryModeData(const QByteArray& line) { applyRecord(RecordMode::CompleteHistory, line); }

void PeetBrosAgent::applyRecord(RecordMode mode, const QByteArray& line) {
  const Decoded decoded =
      decodeRecord(mode, line, rainInTenthsOfMillimeter_ ? RainUnit::TenthMillimeter : RainUnit::HundredthInch);
  if (decoded.error == DecodeError::BadLength) return;
  if (decoded.error == DecodeError::BadHex) {
    logMessage(QVLog::kInfo, QStringLiteral("bad hex value"));
    logMessage(QVLog::kDebug, QStringLiteral("Record refused at offset %1. Bytes: %2")
                                  .arg(decoded.badOffset)
                                  .arg(QString::fromLatin1(line.toHex(' '))));
    setFailedTransactions(failedTransactions() + 1);
    setLastFailedTransaction(Clock::now());
    return;
  }
  if (!decoded.ok()) return;

  static const std::pair<Field, const char*> keys[] = {
      {Field::WindSpeed, "windSpeed"},
      {Field::WindDirection, "windDirection"},
      {Field::OutdoorTemperature, "outdoorTemperature"},
      {Field::TotalRain, "totalRain"},
      {Field::Barometer, "relativeBarometricPressure"},
      {Field::IndoorTemperature, "indoorTemperature"},
      {Field::OutdoorHumidity, "outdoorHumidity"},
      {Field::IndoorHumidity, "indoorHumidity"},
      {Field::DayRain, "dayRain"},
      {Field::OneMinuteAverageWindSpeed, "oneMinuteAverageWindSpeed"},
      {Field::FiveMinuteAverageWindSpeed, "fiveMinuteAverageWindSpeed"},
  };
  for (const FieldValue& field : decoded.record.fields) {
    for (const auto& [which, key] : keys) {
      if (which != field.field) continue;
      if (CXProperty* property = live(QString::fromLatin1(key))) property->setValue(field.value);
    }
  }
  computeDerivedValues(mode);

  setSuccessfulTransactions(successfulTransactions() + 1);
  setLastSuccessfulTransaction(Clock::now());
  push();
  setReport(reporter_.generateReport(*this));
  const QString status = receivedStatus(mode);
  setStatus(status);
  setProgress(1.0);
  if (ledStatus() != kLedGreen) setLedStatus(kLedGreen);
  logMessage(QVLog::kInfo, status);
}

void PeetBrosAgent::computeDerivedValues(RecordMode mode) {
  // Only from readings the station has given: a property without a value holds no temperature.
  const auto derive = [this](const char* key, const char* temperature, const char* other, DerivedReading reading) {
    setDerivedReading(live(QString::fromLatin1(key)), reading, live(QString::fromLatin1(temperature)),
                      live(QString::fromLatin1(other)));
  };
  if (mode == RecordMode::Packet) {
    derive("outdoorDewPoint", "outdoorTemperature", "outdoorHumidity", DerivedReading::DewPoint);
    derive("outdoorHeatIndex", "outdoorTemperature", "outdoorHumidity", DerivedReading::HeatIndex);
    return;
  }
  derive("indoorDewPoint", "indoorTemperature", "indoorHumidity", DerivedReading::DewPoint);
  derive("outdoorDewPoint", "outdoorTemperature", "outdoorHumidity", DerivedReading::DewPoint);
  derive("windChill", "outdoorTemperature", "windSpeed", DerivedReading::WindChill);
  derive("indoorHeatIndex", "indoorTemperature", "indoorHumidity", DerivedReading::HeatIndex);
  derive("outdoorHeatIndex", "outdoorTemperature", "outdoorHumidity", DerivedReading::HeatIndex);
}
