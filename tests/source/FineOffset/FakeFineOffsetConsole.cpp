#include "FakeFineOffsetConsole.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Clock.h"
#include "TimerClock.h"

namespace {

void putWord(QByteArray& bytes, int offset, int value) {
  bytes[offset] = char(value & 0xFF);
  bytes[offset + 1] = char((value >> 8) & 0xFF);
}

int signMagnitude(int tenths) { return tenths < 0 ? (0x8000 | (-tenths & 0x7FFF)) : (tenths & 0xFFFF); }

std::uint16_t next(std::uint16_t address) {
  const std::uint16_t n = std::uint16_t(address + 16);
  return n < 0x0100 ? 0x0100 : n;
}

}  // namespace

QByteArray FakeFineOffsetRecord::bytes() const {
  QByteArray b(16, '\0');
  b[0] = char(delayMinutes);
  b[1] = char(indoorHumidity);
  putWord(b, 2, indoorTemperatureTenths == 0x7FFF ? 0x7FFF : signMagnitude(indoorTemperatureTenths));
  b[4] = char(outdoorHumidity);
  putWord(b, 5, outdoorTemperatureTenths == 0x7FFF ? 0x7FFF : signMagnitude(outdoorTemperatureTenths));
  putWord(b, 7, pressureTenths);
  b[9] = char(windAverageTenths & 0xFF);
  b[10] = char(windGustTenths & 0xFF);
  b[11] = char(((windAverageTenths >> 8) & 0x0F) | (((windGustTenths >> 8) & 0x0F) << 4));
  b[12] = char(windDirectionByte);
  putWord(b, 13, rainCounts);
  b[15] = char(status);
  return b;
}

FakeFineOffsetConsole::FakeFineOffsetConsole()
    : ScriptedHIDDevice(QStringLiteral("/dev/hidraw-fineoffset"), 0x1941, 0x8021, 8), memory(0x10000, char(0xFF)) {
  // A console fresh from its batteries: marked, 30-minute logging, nothing logged yet.
  QByteArray block(32, '\0');
  block[0] = char(0x55);
  block[1] = char(0xAA);
  block[16] = char(30);
  memory.replace(0, 32, block);
  setRecordCount(0);
  setCurrentAddress(0x0100);
}

std::uint16_t FakeFineOffsetConsole::currentAddress() const {
  return std::uint16_t(quint8(memory[30]) | (quint8(memory[31]) << 8));
}

int FakeFineOffsetConsole::recordCount() const { return quint8(memory[27]) | (quint8(memory[28]) << 8); }

void FakeFineOffsetConsole::setCurrentAddress(std::uint16_t address) { putWord(memory, 30, address); }

void FakeFineOffsetConsole::setRecordCount(int count) { putWord(memory, 27, count); }

void FakeFineOffsetConsole::writeRecord(std::uint16_t address, const QByteArray& record) {
  memory.replace(address, 16, record.first(16));
}

void FakeFineOffsetConsole::updateCurrentRecord(const QByteArray& record) {
  // A console that never logged begins its first record.
  if (!everLogged_ && recordCount() == 0) setRecordCount(1);
  everLogged_ = true;
  writeRecord(currentAddress(), record);
}

void FakeFineOffsetConsole::startNextRecord() {
  setCurrentAddress(next(currentAddress()));
  setRecordCount(std::min(recordCount() + 1, 4080));
}

void FakeFineOffsetConsole::logRecords(const QList<QByteArray>& records) {
  for (const QByteArray& record : records) {
    if (everLogged_ || recordCount() > 0) startNextRecord();
    updateCurrentRecord(record);
  }
}

int FakeFineOffsetConsole::loggingIntervalMinutes() const { return std::max(1, int(quint8(memory[16]))); }

void FakeFineOffsetConsole::startLogging(const QDateTime& nextClose, int firstNumber, RecordMaker record) {
  logging_ = std::move(record);
  nextClose_ = nextClose;
  fillingNumber_ = firstNumber;
  catchUpLogging();
}

QDateTime FakeFineOffsetConsole::closeTime(int number) const {
  return nextClose_.addSecs(60LL * loggingIntervalMinutes() * (number - fillingNumber_));
}

void FakeFineOffsetConsole::catchUpLogging() {
  if (!logging_) return;
  const int interval = loggingIntervalMinutes();
  const QDateTime now = Clock::now();
  while (now >= nextClose_) {
    FakeFineOffsetRecord closed = logging_(fillingNumber_, true);
    closed.delayMinutes = interval;
    updateCurrentRecord(closed.bytes());
    startNextRecord();
    ++fillingNumber_;
    nextClose_ = nextClose_.addSecs(60LL * interval);
  }
  FakeFineOffsetRecord filling = logging_(fillingNumber_, false);
  filling.delayMinutes = int(nextClose_.addSecs(-60LL * interval).secsTo(now) / 60);
  updateCurrentRecord(filling.bytes());
}

void FakeFineOffsetConsole::computerClockSet(double seconds) {
  Clock::advance(seconds);
  if (logging_) nextClose_ = nextClose_.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

int FakeFineOffsetConsole::setOutputReport(quint8 reportID, const QByteArray& report) {
  const int result = ScriptedHIDDevice::setOutputReport(reportID, report);
  if (result != 0) return result;
  if (report.size() != 8) return 0;  // the console takes only whole 8-byte reports
  command(report);
  return 0;
}

void FakeFineOffsetConsole::command(const QByteArray& report) {
  if (blockAddress_) {
    blockData_.append(report);
    if (blockData_.size() < 32) return;
    if (loseClears && *blockAddress_ == 0x0000) {
      blockAddress_.reset();
      blockData_.clear();
      return;
    }
    memory.replace(*blockAddress_, 32, blockData_);
    blocksWritten.append(blockData_);
    blockAddress_.reset();
    blockData_.clear();
    answer(QByteArray(8, char(0xA5)));
    return;
  }
  const quint8 op = quint8(report[0]);
  const std::uint16_t address = std::uint16_t((quint8(report[1]) << 8) | quint8(report[2]));
  ++commands_;
  if (secondsPerCommand > 0.0) Clock::advance(secondsPerCommand);
  catchUpLogging();
  switch (op) {
    case 0xA1: {
      reads.append(address);
      if (onRead) onRead(address);
      QByteArray bytes;
      for (int i = 0; i < 32; ++i) bytes.append(memory[(address + i) & 0xFFFF]);
      if (onAnswer) onAnswer(address, bytes);
      const bool twice = std::exchange(repeatNextAnswer, false);
      answer(bytes);
      if (twice) answer(bytes);
      break;
    }
    case 0xA0:
      blockWrites.append(address);
      if (onBlockWrite) onBlockWrite();
      blockAddress_ = address;
      blockData_.clear();
      break;
    case 0xA2:
      byteWrites.append(address);
      memory[address] = report[5];
      // The refresh flag: the console rereads its control block and clears the flag.
      if (address == 0x001A && quint8(report[5]) == 0xAA) {
        ++refreshes;
        memory[address] = 0;
      }
      answer(QByteArray(8, char(0xA5)));
      break;
    default:
      break;  // the console ignores what it does not know
  }
}

void FakeFineOffsetConsole::answer(const QByteArray& bytes) {
  if (unansweredCommands > 0) {
    --unansweredCommands;
    return;
  }
  Answer next;
  for (qsizetype i = 0; i < bytes.size(); i += 8) next.reports.append(bytes.mid(i, 8));
  if (cutShortTo) {
    next.reports = next.reports.first(std::min<qsizetype>(*cutShortTo, next.reports.size()));
    cutShortTo.reset();
  }
  next.total = next.reports.size();
  next.runsIntoNext = std::exchange(runNextAnswerIntoTheNext, false);
  next.holdMs = holdNextAnswerMs;
  holdNextAnswerMs = 0;
  if (lateNextAnswerMs > 0) {
    // On its way on its own: it goes out once due, between two answers.
    ++lateOnTheirWay_;
    ClockTimer::singleShot(std::exchange(lateNextAnswerMs, 0), &context_, [this, next] {
      --lateOnTheirWay_;
      lateAnswers_.append(next);
      deliverNext();
    });
    return;
  }
  answers_.append(next);
  deliverNext();
}

void FakeFineOffsetConsole::deliverNext() {
  // One report per turn of the event loop, as the bus delivers them, the answers in the order of
  // their commands; a held answer waits first, and those after it wait behind it.
  if (delivering_) return;
  if (!lateAnswers_.isEmpty()) {
    // A late answer goes out whole before the next one; one already going out is finished first.
    const bool between = answers_.isEmpty() || answers_.first().reports.size() == answers_.first().total;
    if (between) answers_.prepend(lateAnswers_.takeFirst());
  }
  if (answers_.isEmpty()) return;
  delivering_ = true;
  Answer& front = answers_.first();
  const int wait = front.holdMs + answerDelayMs;
  front.holdMs = 0;
  ClockTimer::singleShot(wait, &context_, [this] {
    QByteArray report;
    if (!answers_.first().reports.isEmpty()) report = answers_.first().reports.takeFirst();
    if (answers_.first().reports.isEmpty()) {
      const bool runsIntoNext = answers_.first().runsIntoNext;
      answers_.removeFirst();
      // The next answer's first report in the same input report.
      if (runsIntoNext && !report.isEmpty() && !answers_.isEmpty() && !answers_.first().reports.isEmpty()) {
        report += answers_.first().reports.takeFirst();
        if (answers_.first().reports.isEmpty()) answers_.removeFirst();
      }
    }
    // Commands sent from inside the delivery queue their answers behind this one.
    if (!report.isEmpty()) replay(report);
    delivering_ = false;
    deliverNext();
  });
}
