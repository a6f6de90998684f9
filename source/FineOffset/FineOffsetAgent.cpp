// The Fine Offset agent's conversation with the console: the poll, the reads of the control block
// and the records, the clear, the response timer.

#include "FineOffsetAgent.h"

#include <algorithm>
#include <utility>


#include "CXProperty.h"
#include "Clock.h"
#include "QVLog.h"
#include "TimerClock.h"
#include "USB/HIDDevice.h"

using namespace FineOffsetProtocol;

namespace {

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");

QString hexText(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toHex(' ')); }

}  // namespace

FineOffsetAgent::FineOffsetAgent() = default;

FineOffsetAgent::~FineOffsetAgent() {
  if (pollTimer_) pollTimer_->stop();
  if (timeoutTimer_) timeoutTimer_->stop();
}

void FineOffsetAgent::initCommon() {
  USBAgent::initCommon();
  setVendorID(kVendorID);
  setProductID(kProductID);
  setStationName(agentName());
  setStationImage(agentImage());
}

// ---------------------------------------------------------------------------------------------
// Life cycle and the USB device

OptionalError FineOffsetAgent::start() {
  // The poll timer comes with the console, when the HID manager reports it.
  return USBAgent::start();
}

OptionalError FineOffsetAgent::stop() {
  resetResponseTimerWithRetrigger(false);
  stopPolling();
  return USBAgent::stop();
}

void FineOffsetAgent::stopPolling() {
  if (pollTimer_) {
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
  }
  stopWaitingForLateReply();
  step_ = Step::Idle;
  inputBuffer_.clear();
  owedReplies_.clear();
  strayBytesLeft_ = 0;
  repliesGivenUp_ = 0;
  setIsPolling(false);
}

void FineOffsetAgent::openAndInitDevice(int result, HIDDeviceManager* sender, HIDDevice& device) {
  USBAgent::openAndInitDevice(result, sender, device);
  if (pollTimer_) pollTimer_->stop();
  delete pollTimer_;
  pollTimer_ = new ClockTimer(this);
  pollTimer_->setInterval(int(pollIntervalSeconds_ * 1000.0));
  connect(pollTimer_, &ClockTimer::timeout, this, &FineOffsetAgent::poll);
  pollTimer_->start();
  poll();
}

void FineOffsetAgent::closeAndReleaseDevice(HIDDevice& device) {
  // The step under way can no longer be answered; a running response timer still reports it.
  // A console plugged in again owes nothing.
  stopPolling();
  USBAgent::closeAndReleaseDevice(device);
}

void FineOffsetAgent::setPollIntervalSecondsForTesting(double seconds) {
  pollIntervalSeconds_ = seconds;
  if (pollTimer_) pollTimer_->setInterval(int(seconds * 1000.0));
}

bool FineOffsetAgent::responseTimerActive() const { return timeoutTimer_ && timeoutTimer_->isActive(); }

// ---------------------------------------------------------------------------------------------
// Commands

bool FineOffsetAgent::sendReports(const QList<QByteArray>& reports) {
  for (const QByteArray& report : reports)
    if (sendReport(reinterpret_cast<const quint8*>(report.constData()), report.size()) != 0) return false;
  return true;
}

void FineOffsetAgent::expectReply(Step step, qsizetype bytes) {
  step_ = step;
  bytesExpected_ = bytes;
  inputBuffer_.clear();
}

void FineOffsetAgent::sendCommand(const QList<QByteArray>& reports) {
  // The console answers only a whole command; one not sent whole is owed nothing, and the
  // response timer ends the step.
  if (sendReports(reports)) owedReplies_.push_back({step_, bytesExpected_, 0, false});
  resetResponseTimerWithRetrigger(true);
}

bool FineOffsetAgent::owesLateReply() const {
  return std::any_of(owedReplies_.begin(), owedReplies_.end(), [](const OwedReply& owed) { return owed.abandoned; });
}

void FineOffsetAgent::stopWaitingForLateReply() {
  if (!lateReplyTimer_) return;
  lateReplyTimer_->stop();
  lateReplyTimer_->deleteLater();
  lateReplyTimer_ = nullptr;
}

void FineOffsetAgent::readBlockFromAddress(std::uint16_t address) { sendCommand({readBlockCommand(address)}); }

void FineOffsetAgent::writeByte(std::uint8_t value, std::uint16_t address) {
  sendCommand({writeByteCommand(value, address)});
}

void FineOffsetAgent::writeBlock(const QByteArray& block, std::uint16_t address) {
  sendCommand(writeBlockReports(block, address));
}

void FineOffsetAgent::resetResponseTimerWithRetrigger(bool retrigger) {
  if (timeoutTimer_) {
    timeoutTimer_->stop();
    timeoutTimer_->deleteLater();
    timeoutTimer_ = nullptr;
  }
  if (!retrigger) return;
  timeoutTimer_ = new ClockTimer(this);
  timeoutTimer_->setSingleShot(true);
  connect(timeoutTimer_, &ClockTimer::timeout, this, &FineOffsetAgent::responseTimeout);
  timeoutTimer_->start(int(responseTimeoutSeconds_ * 1000.0));
}

void FineOffsetAgent::responseTimeout() {
  if (timeoutTimer_) {
    timeoutTimer_->deleteLater();
    timeoutTimer_ = nullptr;
  }
  if (!inputBuffer_.isEmpty())
    logMessage(QVLog::kDebug, QStringLiteral("Incomplete reply dropped: %1").arg(hexText(inputBuffer_)));
  // The reply stays owed, so that it answers nothing else should it still come; one that stopped
  // short lost its rest on the way.
  if (!owedReplies_.empty() && !owedReplies_.back().abandoned) {
    if (owedReplies_.back().received > 0)
      owedReplies_.pop_back();
    else
      owedReplies_.back().abandoned = true;
  }
  step_ = Step::Idle;
  inputBuffer_.clear();
  const QString status = QStringLiteral("Timeout waiting for response from station.");
  setStatus(status);
  logMessage(QVLog::kInfo, status);
  setProgress(1.0);
  setLedStatus(kLedOrange);
  setIsPolling(false);
}

// ---------------------------------------------------------------------------------------------
// Input

void FineOffsetAgent::incomingDataCallback(const QByteArray& report) {
  USBAgent::incomingDataCallback(report);
  QByteArrayView data(report);
  bool completed = false;
  while (!data.isEmpty()) {
    if (strayBytesLeft_ > 0) {
      const qsizetype take = std::min(strayBytesLeft_, data.size());
      strayBytesLeft_ -= take;
      data = data.sliced(take);
      continue;
    }
    if (owedReplies_.empty()) {
      logMessage(QVLog::kDebug, QStringLiteral("No command awaits this reply; dropped: %1").arg(hexText(data)));
      break;
    }
    OwedReply& owed = owedReplies_.front();
    if (owed.received == 0 && data.size() >= 2) {
      const bool begins = owed.step == Step::ControlBlock ? beginsControlBlock(data)
                          : owed.step == Step::Record     ? beginsHistoryRecord(data)
                                                          : beginsAcknowledgement(data);
      if (!begins && owed.abandoned) {
        // Not the late reply: that one was lost, and this one answers a later command.
        logMessage(QVLog::kDebug, QStringLiteral("The reply to a command that timed out never came"));
        owedReplies_.pop_front();
        continue;
      }
      if (!begins && repliesGivenUp_ > 0) {
        // The reply to a command given up on, of another kind than the one awaited: dropped
        // whole, so that it answers nothing.
        --repliesGivenUp_;
        strayBytesLeft_ = beginsAcknowledgement(data) ? kAckSize : kBlockSize;
        logMessage(QVLog::kDebug, QStringLiteral("A reply no command awaits dropped: %1").arg(hexText(data)));
        continue;
      }
    }
    const qsizetype take = std::min(owed.bytes - owed.received, data.size());
    if (!owed.abandoned) inputBuffer_.append(data.first(take));
    owed.received += take;
    data = data.sliced(take);
    if (owed.received < owed.bytes) break;

    const bool late = owed.abandoned;
    owedReplies_.pop_front();
    if (late) {
      logMessage(QVLog::kDebug, QStringLiteral("Late reply to a command that timed out dropped"));
      continue;
    }
    completed = true;
    resetResponseTimerWithRetrigger(false);
    const QByteArray reply = inputBuffer_;
    inputBuffer_.clear();
    const Step step = step_;
    step_ = Step::Idle;
    // The step may send the next command; what is left of the report is owed to it, if anything.
    dispatchReply(step, reply);
  }
  // The console is still answering: the step's own reply comes after what came now.
  if (!completed && !owedReplies_.empty() && !owedReplies_.back().abandoned) resetResponseTimerWithRetrigger(true);
  // The late reply a poll waited for has come: the poll goes on.
  if (lateReplyTimer_ && !owesLateReply()) {
    stopWaitingForLateReply();
    readControlBlock();
  }
}

void FineOffsetAgent::dispatchReply(Step step, const QByteArray& reply) {
  switch (step) {
    case Step::ControlBlock:
      processControlBlockReadForNextAddress(reply);
      break;
    case Step::Record:
      processReadData(reply);
      break;
    case Step::Clearing:
      processA5AfterClearing(reply);
      break;
    case Step::Refreshing:
      processA5AfterRefresh(reply);
      break;
    case Step::Idle:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The poll

void FineOffsetAgent::poll() {
  if (isPolling()) return;
  setIsPolling(true);
  logMessage(QVLog::kInfo, QStringLiteral("Polling %1...").arg(stationName()));
  if (!owesLateReply()) {
    readControlBlock();
    return;
  }
  // A command that timed out may still be answered, even after a poll interval: nothing is sent
  // until its reply has come, or a response time has passed without it, so that it is never
  // taken for the answer to another read.
  logMessage(QVLog::kDebug, QStringLiteral("Waiting for the reply to a command that timed out"));
  lateReplyTimer_ = new ClockTimer(this);
  lateReplyTimer_->setSingleShot(true);
  connect(lateReplyTimer_, &ClockTimer::timeout, this, [this] {
    stopWaitingForLateReply();
    logMessage(QVLog::kDebug, QStringLiteral("The reply to a command that timed out never came"));
    repliesGivenUp_ += int(owedReplies_.size());
    owedReplies_.clear();
    readControlBlock();
  });
  lateReplyTimer_->start(int(responseTimeoutSeconds_ * 1000.0));
}

void FineOffsetAgent::readControlBlock() {
  expectReply(Step::ControlBlock, kBlockSize);
  readBlockFromAddress(kControlBlockAddress);
}

void FineOffsetAgent::refuseControlBlock(const QString& status, const QByteArray& reply) {
  logMessage(QVLog::kDebug, QStringLiteral("Control block refused: %1").arg(hexText(reply)));
  setStatus(status);
  logMessage(QVLog::kError, status);
  setFailedTransactions(failedTransactions() + 1);
  setLastFailedTransaction(Clock::now());
  setProgress(1.0);
  setLedStatus(kLedOrange);
  setIsPolling(false);
}

void FineOffsetAgent::processControlBlockReadForNextAddress(const QByteArray& reply) {
  const DecodedControlBlock decoded = decodeControlBlock(reply);
  if (decoded.error == ControlBlockError::MisalignedAddress || decoded.error == ControlBlockError::BadAddress) {
    refuseControlBlock(
        QString::asprintf("Malformed address 0x%04X, latest read may be bad", decoded.value.currentAddress), reply);
    return;
  }
  if (!decoded.ok()) {
    refuseControlBlock(QStringLiteral("Station memory not readable (%1); nothing written to the station.")
                           .arg(controlBlockErrorText(decoded.error)),
                       reply);
    return;
  }

  first32Bytes_ = reply.first(kBlockSize);
  recordArray_.clear();
  const ControlBlock& block = decoded.value;
  downloadBlock_ = block;
  // Until the user sets one, the interval is the console's.
  if (!recordingIntervalChanged_ && block.loggingIntervalMinutes > 0)
    recordingIntervalInMinutes_ = block.loggingIntervalMinutes;

  // The console counts the record it is filling at the current address: the records to read end
  // there. Just after a clear that is the only one.
  int count = block.recordCount;
  // What the site holds already decides what is read, not what this process remembers: when the
  // console still holds the newest archive record stored (a clear that did not take, before a
  // restart too), the download starts at that record and goes on after it; the record that was
  // live then is among them, complete by now. The record itself is read again to be sure it is
  // the one stored (a clear that took may have written another one there).
  downloadAfter_.reset();
  const bool anchorRefused = std::exchange(storedRecordNotOnConsole_, false);
  if (count > 0 && !anchorRefused) {
    if (const std::optional<StationStamp> stored = archiveStore().storedNewest(); stored && stored->position) {
      const std::optional<std::uint16_t> address = storedRecordAddress(*stored);
      const int after = address ? recordsFromTo(*address, block.currentAddress) : 0;
      if (after >= 1 && after <= count) {
        count = after + 1;
        downloadAfter_ = stored;
      }
    }
  }

  if (count <= 0) {
    const QString status = QStringLiteral("Station currently has no new records.");
    setStatus(status);
    logMessage(QVLog::kInfo, status);
    setProgress(1.0);
    setLastSuccessfulTransaction(Clock::now());
    setLedStatus(kLedGreen);
    endPoll();
    return;
  }

  numberOfPages_ = pagesLeft_ = count;
  firstRecord_ = currentPosition_ = firstRecordAddress(block.currentAddress, count - 1);
  logMessage(QVLog::kDebug, QStringLiteral("Reading %1 records starting at addresses 0x%2")
                                .arg(count)
                                .arg(QString::asprintf("%04X", firstRecord_)));
  timeStamp_ = Clock::now();
  setProgress(0.0);
  archivePageIncrement_ = (0.47 - progress()) / count;
  willBeginObtainingArchivedData();
  for (CXProperty* twin : twins_.list()) twin->invalidate();
  expectReply(Step::Record, kBlockSize);
  readBlockFromAddress(currentPosition_);
}

void FineOffsetAgent::processReadData(const QByteArray& reply) {
  const QString status = QStringLiteral("Reading record %1 of %2 (address 0x%3)")
                             .arg(numberOfPages_ + 1 - pagesLeft_)
                             .arg(numberOfPages_)
                             .arg(QString::asprintf("%04X", currentPosition_));
  setStatus(status);
  logMessage(QVLog::kInfo, status);
  setProgress(progress() + archivePageIncrement_);
  recordArray_.append(reply);

  if (--pagesLeft_ > 0) {
    currentPosition_ = nextRecordAddress(currentPosition_);
    expectReply(Step::Record, kBlockSize);
    readBlockFromAddress(currentPosition_);
    return;
  }

  // The delay of the record being filled, which dates every record before it, is the one of the
  // moment it was read: a long download (a full history takes minutes) has counted on meanwhile.
  timeStamp_ = Clock::now();
  // Stored first, cleared after: a failure in between leaves the records on the console, and
  // the next poll knows from the database which of them are stored already. A store that failed
  // clears nothing.
  QList<QByteArray> records = recordArray_;
  std::uint16_t firstAddress = firstRecord_;
  if (downloadAfter_) {
    // The first record read is the one stored last, unless the console has written another
    // there: then the whole history is read again, dated from the download's start.
    if (records.isEmpty() || storedRecordMark(records.first()) != storedRecordMarkOf(*downloadAfter_)) {
      logMessage(QVLog::kInfo, QStringLiteral("The record stored last is no longer on the console; reading its whole history."));
      storedRecordNotOnConsole_ = true;
      endPoll();
      poll();
      return;
    }
    records.removeFirst();
    firstAddress = nextRecordAddress(firstAddress);
  }
  willEndObtainingArchivedData();
  // A console that holds only the record it is filling has nothing to clear.
  if (!processDownloadedRecords(records, timeStamp_.value_or(Clock::now()), downloadAfter_, firstAddress) ||
      downloadBlock_.recordCount <= 1) {
    endPoll();
    return;
  }
  clearMemory();
}

void FineOffsetAgent::clearMemory() {
  if (progress() < 0.49) setProgress(0.49);
  setLedStatus(kLedGreen);
  // The console's own interval stays unless the user set another.
  intervalBeingWritten_.reset();
  if (recordingIntervalChanged_) intervalBeingWritten_ = recordingIntervalInMinutes_;
  std::optional<std::uint8_t> interval;
  if (intervalBeingWritten_) interval = std::uint8_t(*intervalBeingWritten_ & 0xFF);
  const QByteArray block = clearedControlBlock(first32Bytes_, interval);
  expectReply(Step::Clearing, kAckSize);
  writeBlock(block, kControlBlockAddress);
}

void FineOffsetAgent::processA5AfterClearing(const QByteArray& reply) {
  Q_UNUSED(reply);
  expectReply(Step::Refreshing, kAckSize);
  writeByte(kRefreshFlagValue, kRefreshFlagAddress);
}

void FineOffsetAgent::processA5AfterRefresh(const QByteArray& reply) {
  Q_UNUSED(reply);
  if (intervalBeingWritten_ && *intervalBeingWritten_ == recordingIntervalInMinutes_) recordingIntervalChanged_ = false;
  intervalBeingWritten_.reset();
  setProgress(1.0);
  endPoll();
}

void FineOffsetAgent::endPoll() {
  step_ = Step::Idle;
  setIsPolling(false);
}
