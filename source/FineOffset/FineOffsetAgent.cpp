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

// Replies of one poll that may fail to be tied to their reads before the poll is given up.
constexpr int kMaxUntiedReplies = 8;
// Times the console may be found to have logged during one download before it is given up.
constexpr int kMaxRechecks = 4;
// More records than the console logs in a download's time: its memory was changed otherwise.
constexpr int kMaxRecordsLoggedDuringADownload = 64;
// The record being filled must have this long to go before a clear is sent.
constexpr int kClearMarginMinutes = 2;
// And the clear goes out within this long of that record's read.
constexpr qint64 kClearWithinSeconds = 30;

const QString kUntiedStatus =
    QStringLiteral("Station replies did not match their reads; nothing stored, the records are read again at the next poll.");
const QString kMovedStatus =
    QStringLiteral("Station memory changed while it was read; nothing stored, the records are read again at the next poll.");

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
  stopDraining();
  step_ = Step::Idle;
  awaiting_ = false;
  inputBuffer_.clear();
  readBefore_.reset();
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
  // A console plugged in again answers nothing of this one's.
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
  // A command not sent whole may still be answered in part; the response timer ends the step.
  awaiting_ = true;
  inputBuffer_.clear();
  if (!sendReports(reports)) logMessage(QVLog::kDebug, QStringLiteral("Command not sent whole"));
  resetResponseTimerWithRetrigger(true);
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

void FineOffsetAgent::drainThen(std::function<void()> then) {
  afterQuiet_ = std::move(then);
  if (!quietTimer_) {
    quietTimer_ = new ClockTimer(this);
    quietTimer_->setSingleShot(true);
    connect(quietTimer_, &ClockTimer::timeout, this, [this] {
      if (std::function<void()> next = std::exchange(afterQuiet_, {})) next();
    });
  }
  quietTimer_->start(int(responseTimeoutSeconds_ * 1000.0));
}

void FineOffsetAgent::stopDraining() {
  if (quietTimer_) quietTimer_->stop();
  afterQuiet_ = {};
}

void FineOffsetAgent::responseTimeout() {
  if (timeoutTimer_) {
    timeoutTimer_->deleteLater();
    timeoutTimer_ = nullptr;
  }
  if (!inputBuffer_.isEmpty())
    logMessage(QVLog::kDebug, QStringLiteral("Incomplete reply dropped: %1").arg(hexText(inputBuffer_)));
  step_ = Step::Idle;
  awaiting_ = false;
  inputBuffer_.clear();
  readBefore_.reset();
  const QString status = QStringLiteral("Timeout waiting for response from station.");
  setStatus(status);
  logMessage(QVLog::kInfo, status);
  setProgress(1.0);
  setLedStatus(kLedOrange);
  setIsPolling(false);
  // The reply given up on may still come, even after the next poll began: nothing goes out until
  // the console has been quiet for a response time.
  drainThen({});
}

void FineOffsetAgent::replyNotTied(const QString& why) {
  logMessage(QVLog::kDebug, why);
  resetResponseTimerWithRetrigger(false);
  awaiting_ = false;
  inputBuffer_.clear();
  readBefore_.reset();
  if (++untiedReplies_ > kMaxUntiedReplies) {
    failPoll(kUntiedStatus);
    drainThen({});
    return;
  }
  // What the console still sends of replies to earlier reads goes while it is drained.
  drainThen([this] { readAgain(); });
}

void FineOffsetAgent::readAgain() {
  expectReply(step_, kBlockSize);
  readBlockFromAddress(step_ == Step::Record ? currentPosition_ : kControlBlockAddress);
}

// ---------------------------------------------------------------------------------------------
// Input

void FineOffsetAgent::incomingDataCallback(const QByteArray& report) {
  USBAgent::incomingDataCallback(report);
  if (!awaiting_) {
    // A reply no read awaits (one given up on, or a second one of a read not tied): the console
    // is still answering, and the next command waits until it has been quiet.
    logMessage(QVLog::kDebug, QStringLiteral("No command awaits this reply; dropped: %1").arg(hexText(report)));
    if (quietTimer_ && quietTimer_->isActive())
      quietTimer_->start(int(responseTimeoutSeconds_ * 1000.0));
    else
      drainThen(std::exchange(afterQuiet_, {}));
    return;
  }
  inputBuffer_.append(report);
  if (inputBuffer_.size() < bytesExpected_) {
    resetResponseTimerWithRetrigger(true);
    return;
  }
  resetResponseTimerWithRetrigger(false);
  awaiting_ = false;
  const QByteArray reply = std::exchange(inputBuffer_, {});
  if (reply.size() > bytesExpected_) {
    // Reports of another reply ran into this one.
    replyNotTied(QStringLiteral("A reply longer than its read dropped: %1").arg(hexText(reply)));
    return;
  }
  dispatchReply(step_, reply);
}

void FineOffsetAgent::dispatchReply(Step step, const QByteArray& reply) {
  switch (step) {
    case Step::ControlBlock:
      if (agreesWithReadBefore(reply)) processControlBlockReadForNextAddress(reply);
      break;
    case Step::Record:
      processReadData(reply);
      break;
    case Step::Rechecking:
      if (agreesWithReadBefore(reply)) processRecheckedControlBlock(reply);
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

bool FineOffsetAgent::agreesWithReadBefore(const QByteArray& reply) {
  const std::uint16_t address = step_ == Step::Record ? currentPosition_ : kControlBlockAddress;
  if (!readBefore_) {
    readBefore_ = reply;
    blockReadAt_ = Clock::now();
    readAgain();
    return false;
  }
  if (*readBefore_ != reply) {
    replyNotTied(QStringLiteral("Two reads of 0x%1 differ: %2 and %3")
                     .arg(QString::asprintf("%04X", address), hexText(*readBefore_), hexText(reply)));
    return false;
  }
  readBefore_.reset();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The poll

void FineOffsetAgent::poll() {
  if (isPolling()) return;
  setIsPolling(true);
  logMessage(QVLog::kInfo, QStringLiteral("Polling %1...").arg(stationName()));
  untiedReplies_ = 0;
  rechecks_ = 0;
  if (quietTimer_ && quietTimer_->isActive()) {
    // A reply given up on may still come: nothing is sent until the console has been quiet.
    logMessage(QVLog::kDebug, QStringLiteral("Waiting for the station to be quiet"));
    afterQuiet_ = [this] { readControlBlock(); };
    return;
  }
  readControlBlock();
}

void FineOffsetAgent::readControlBlock() {
  readBefore_.reset();
  expectReply(Step::ControlBlock, kBlockSize);
  readBlockFromAddress(kControlBlockAddress);
}

void FineOffsetAgent::refuseControlBlock(const QString& status, const QByteArray& reply) {
  logMessage(QVLog::kDebug, QStringLiteral("Control block refused: %1").arg(hexText(reply)));
  failPoll(status);
}

void FineOffsetAgent::failPoll(const QString& status) {
  setStatus(status);
  logMessage(QVLog::kError, status);
  setFailedTransactions(failedTransactions() + 1);
  setLastFailedTransaction(Clock::now());
  setProgress(1.0);
  setLedStatus(kLedOrange);
  endPoll();
}

bool FineOffsetAgent::controlBlockIsSound(const DecodedControlBlock& decoded, const QByteArray& reply) {
  if (decoded.error == ControlBlockError::MisalignedAddress || decoded.error == ControlBlockError::BadAddress) {
    refuseControlBlock(
        QString::asprintf("Malformed address 0x%04X, latest read may be bad", decoded.value.currentAddress), reply);
    return false;
  }
  if (!decoded.ok()) {
    refuseControlBlock(QStringLiteral("Station memory not readable (%1); nothing written to the station.")
                           .arg(controlBlockErrorText(decoded.error)),
                       reply);
    return false;
  }
  return true;
}

void FineOffsetAgent::processControlBlockReadForNextAddress(const QByteArray& reply) {
  const DecodedControlBlock decoded = decodeControlBlock(reply);
  if (!controlBlockIsSound(decoded, reply)) return;

  first32Bytes_ = reply.first(kBlockSize);
  recordArray_.clear();
  recordReadTimes_.clear();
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
  liveAddress_ = block.currentAddress;
  liveSince_ = blockReadAt_;
  logMessage(QVLog::kDebug, QStringLiteral("Reading %1 records starting at addresses 0x%2")
                                .arg(count)
                                .arg(QString::asprintf("%04X", firstRecord_)));
  timeStamp_ = Clock::now();
  setProgress(0.0);
  archivePageIncrement_ = (0.47 - progress()) / count;
  willBeginObtainingArchivedData();
  for (CXProperty* twin : twins_.list()) twin->invalidate();
  // The first record has no read before it to follow.
  readTwice_ = true;
  readRecordBlock();
}

void FineOffsetAgent::readRecordBlock() {
  readBefore_.reset();
  expectReply(Step::Record, kBlockSize);
  readBlockFromAddress(currentPosition_);
}

void FineOffsetAgent::processReadData(const QByteArray& reply) {
  const bool live = currentPosition_ == liveAddress_;
  // A read at 0xFFF0 ends with the control block's first bytes, not with the record at 0x0100.
  if (readTwice_ || live || currentPosition_ == kFirstRecordAddress) {
    // The record being filled may change between two reads: it is read until two agree.
    if (!agreesWithReadBefore(reply)) return;
  } else if (recordArray_.isEmpty() ||
             QByteArrayView(reply).first(kRecordSize) != QByteArrayView(recordArray_.last()).sliced(kRecordSize)) {
    replyNotTied(QStringLiteral("The reply read at 0x%1 does not go on from the one before: %2")
                     .arg(QString::asprintf("%04X", currentPosition_), hexText(reply)));
    return;
  }
  readTwice_ = false;
  const QString status = QStringLiteral("Reading record %1 of %2 (address 0x%3)")
                             .arg(numberOfPages_ + 1 - pagesLeft_)
                             .arg(numberOfPages_)
                             .arg(QString::asprintf("%04X", currentPosition_));
  setStatus(status);
  logMessage(QVLog::kInfo, status);
  setProgress(std::min(0.47, progress() + archivePageIncrement_));
  recordArray_.append(reply);
  recordReadTimes_.append(Clock::now());
  --pagesLeft_;

  if (!live) {
    currentPosition_ = nextRecordAddress(currentPosition_);
    readRecordBlock();
    return;
  }
  // The delay of the record being filled, which dates every record before it, is the one of the
  // moment it was read: a long download (a full history takes minutes) has counted on meanwhile.
  timeStamp_ = Clock::now();
  // Whether the console logged while its history was read shows in its current address.
  readBefore_.reset();
  expectReply(Step::Rechecking, kBlockSize);
  readBlockFromAddress(kControlBlockAddress);
}

void FineOffsetAgent::processRecheckedControlBlock(const QByteArray& reply) {
  const DecodedControlBlock decoded = decodeControlBlock(reply);
  if (!controlBlockIsSound(decoded, reply)) return;
  const ControlBlock& block = decoded.value;
  if (block.currentAddress == liveAddress_) {
    // The clear writes the block as it stands now.
    first32Bytes_ = reply.first(kBlockSize);
    downloadBlock_ = block;
    storeDownload();
    return;
  }
  const int logged = recordsFromTo(liveAddress_, block.currentAddress);
  if (++rechecks_ > kMaxRechecks || logged > kMaxRecordsLoggedDuringADownload) {
    failPoll(kMovedStatus);
    return;
  }
  logMessage(QVLog::kInfo, QStringLiteral("The station logged %1 record(s) while its memory was read; reading them too").arg(logged));
  // The record read as the one being filled has closed since: it is read again as it is now,
  // with those after it, up to the one being filled now.
  const std::uint16_t closed = liveAddress_;
  const int closedDelay = quint8(recordArray_.last().at(0));
  const QDateTime closedRead = recordReadTimes_.last();
  recordArray_.removeLast();
  recordReadTimes_.removeLast();
  // On a full ring the console began each new record over the oldest one. A record of this
  // download read after the console may have begun a new one in its place cannot be told from
  // that one: it is dropped. The first new record began after the control block showed `closed`
  // being filled, and, when `closed` was still being filled as it was read (its delay short of the
  // interval), no earlier than that delay allows; each later one an interval after the one before.
  qsizetype overwritten = 0;
  if (block.recordCount >= kRingRecords) {
    const qint64 interval = 60LL * downloadBlock_.loggingIntervalMinutes;
    QDateTime first = liveSince_;
    if (closedDelay * 60LL < interval)
      first = std::max(first, closedRead.addSecs(std::max<qint64>(0, interval - 60LL * (closedDelay + 1))));
    for (int i = 1; i <= logged; ++i) {
      const int index = recordsFromTo(firstRecord_, firstRecordAddress(closed, -i));
      if (index >= recordArray_.size()) continue;
      if (recordReadTimes_.at(index) >= first.addSecs((i - 1) * interval))
        overwritten = std::max<qsizetype>(overwritten, index + 1);
    }
  }
  if (overwritten > 0) {
    logMessage(QVLog::kInfo,
               QStringLiteral("%1 of the oldest records may have been written over before they were read; dropped").arg(overwritten));
    recordArray_.remove(0, overwritten);
    recordReadTimes_.remove(0, overwritten);
    firstRecord_ = firstRecordAddress(firstRecord_, -int(overwritten));
    downloadAfter_.reset();
  }
  numberOfPages_ += logged;
  pagesLeft_ = logged + 1;
  currentPosition_ = closed;
  liveAddress_ = block.currentAddress;
  liveSince_ = blockReadAt_;
  readTwice_ = true;
  readRecordBlock();
}

void FineOffsetAgent::storeDownload() {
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
  if (!clearIsAwayFromLogging()) {
    // Every record is stored and stays on the console; a later poll reads on from the newest.
    logMessage(QVLog::kInfo, QStringLiteral("The station is about to log a record; its memory is cleared at a later poll."));
    endPoll();
    return;
  }
  clearMemory();
}

bool FineOffsetAgent::clearIsAwayFromLogging() const {
  if (recordArray_.isEmpty() || !timeStamp_) return false;
  const int interval = downloadBlock_.loggingIntervalMinutes;
  const int delay = quint8(recordArray_.last().at(0));
  return interval - delay >= kClearMarginMinutes && timeStamp_->secsTo(Clock::now()) <= kClearWithinSeconds;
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
  const auto refresh = [this] {
    expectReply(Step::Refreshing, kAckSize);
    writeByte(kRefreshFlagValue, kRefreshFlagAddress);
  };
  if (beginsAcknowledgement(reply)) {
    refresh();
    return;
  }
  // Another reply came first; the block went out whole all the same, and its acknowledgement
  // goes while the console is drained.
  logMessage(QVLog::kDebug, QStringLiteral("Not an acknowledgement: %1").arg(hexText(reply)));
  drainThen(refresh);
}

void FineOffsetAgent::processA5AfterRefresh(const QByteArray& reply) {
  if (!beginsAcknowledgement(reply)) {
    logMessage(QVLog::kDebug, QStringLiteral("Not an acknowledgement: %1").arg(hexText(reply)));
    drainThen({});
  }
  if (intervalBeingWritten_ && *intervalBeingWritten_ == recordingIntervalInMinutes_) recordingIntervalChanged_ = false;
  intervalBeingWritten_.reset();
  setProgress(1.0);
  endPoll();
}

void FineOffsetAgent::endPoll() {
  step_ = Step::Idle;
  setIsPolling(false);
}
