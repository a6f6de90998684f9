#include "FakeVantageConsole.h"

#include <QDate>
#include <QDateTime>
#include <QTcpSocket>
#include <QTime>
#include <algorithm>

#include "Clock.h"
#include "TimerClock.h"

namespace {

constexpr char kAck = 0x06;
constexpr char kNak = 0x21;
constexpr char kEscape = 0x1B;
constexpr char kCancel = 0x18;  // DMPAFT stamps with a bad CRC
constexpr int kRecordSize = 52;
constexpr int kRecordsPerPage = 5;
constexpr qsizetype kLongestCommand = 256;

// The console's CRC, bit by bit (the driver uses a table; the two must agree).
std::uint16_t consoleCrc(QByteArrayView bytes) {
  std::uint16_t crc = 0;
  for (const char byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(byte) << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

QByteArray appendCrc(QByteArray block) {
  const std::uint16_t crc = consoleCrc(block);
  block.append(static_cast<char>(crc >> 8));
  block.append(static_cast<char>(crc & 0xFF));
  return block;
}

void putByte(QByteArray& bytes, int offset, int value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
}

void putWord(QByteArray& bytes, int offset, int value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

int wordAt(const QByteArray& bytes, int offset) {
  return static_cast<std::uint8_t>(bytes[offset]) | (static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

QByteArray okLine() {
  return QByteArrayLiteral("\n\rOK\n\r");
}

// The number after a command word ("LOOP 3" gives 3).
std::optional<int> argument(const QByteArray& line, qsizetype at) {
  bool ok = false;
  const int value = line.mid(at).trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

// ---- Engine ----

FakeVantageReading FakeVantageReading::withoutAnemometer() {
  FakeVantageReading r;
  r.windSpeed = 0;
  r.tenMinuteAverageWindSpeed = 255;
  r.windDirection = 0;
  r.tenMinuteAverageWindSpeedTenths = 0xFFFF;
  r.twoMinuteAverageWindSpeedTenths = 0xFFFF;
  r.tenMinuteWindGust = 255;
  r.tenMinuteWindGustDirection = 0;
  r.windChill = 255;
  return r;
}

FakeVantageEngine::FakeVantageEngine(QObject* parent) : QObject(parent) {
  log_.resize(kLogRecords);
  eeprom_[kSetupBitsAddress] = 0x01;  // 24-hour clock, 0.01 in collector
  eeprom_[kRainSeasonStartAddress] = 1;
  eeprom_[kArchivePeriodAddress] = 30;
}

void FakeVantageEngine::setArchiveRecords(const QList<QByteArray>& records) {
  clearLog();
  for (const QByteArray& record : records) logRecord(record);
}

void FakeVantageEngine::logRecord(const QByteArray& record) {
  log_[nextSlot_] = record.leftJustified(kRecordSize, '\xFF', true);
  nextSlot_ = (nextSlot_ + 1) % kLogRecords;
  if (nextSlot_ == 0) logFull_ = true;
}

QList<QByteArray> FakeVantageEngine::archiveRecords() const {
  QList<QByteArray> records;
  for (int i = 0; i < recordCount(); ++i) records.append(log_[(oldestSlot() + i) % kLogRecords]);
  return records;
}

DavisProtocol::ConsoleTime FakeVantageEngine::consoleTime() const {
  if (!clockRuns_) return consoleTime_;
  const QDateTime face = QDateTime::fromSecsSinceEpoch(consoleNowSeconds(), Qt::UTC);
  return DavisProtocol::ConsoleTime{face.date().year(), face.date().month(),  face.date().day(),
                                    face.time().hour(), face.time().minute(), face.time().second()};
}

qint64 FakeVantageEngine::consoleNowSeconds() const {
  const QDateTime local = Clock::now().toLocalTime();
  return QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch() + clockAheadSeconds_;
}

void FakeVantageEngine::runClock(qint64 aheadSeconds, int recordsHeld) {
  clockRuns_ = true;
  clockAheadSeconds_ = aheadSeconds;
  clearLog();
  const qint64 step = qint64(std::max(1, archivePeriod())) * 60;
  const qint64 now = consoleNowSeconds();
  const qint64 last = now - now % step;
  for (int i = recordsHeld - 1; i >= 0; --i) logAt(last - qint64(i) * step);
  lastLoggedSeconds_ = last;
}

void FakeVantageEngine::logUntilNow() {
  if (!clockRuns_) return;
  const qint64 step = qint64(std::max(1, archivePeriod())) * 60;
  const qint64 now = consoleNowSeconds();
  for (qint64 moment = lastLoggedSeconds_ - lastLoggedSeconds_ % step + step; moment <= now; moment += step) {
    logAt(moment);
    lastLoggedSeconds_ = moment;
  }
}

void FakeVantageEngine::logAt(qint64 consoleSeconds) {
  const QDateTime face = QDateTime::fromSecsSinceEpoch(consoleSeconds, Qt::UTC);
  FakeArchiveRecord record;
  record.stamp = DavisProtocol::ArchiveStamp{face.date().year(), face.date().month(), face.date().day(),
                                             face.time().hour(), face.time().minute()};
  const int n = int(logged_.size());
  record.outsideTemperatureTenths = 600 + 7 * n;
  record.outsideHumidity = 20 + n % 70;
  const QByteArray bytes = record.bytes();
  logRecord(bytes);
  logged_.append(LoggedRecord{consoleSeconds, record.outsideTemperatureTenths, bytes});
}

void FakeVantageEngine::clearLog() {
  for (QByteArray& slot : log_) slot.clear();
  nextSlot_ = 0;
  logFull_ = false;
}

void FakeVantageEngine::setRainCollector(DavisProtocol::RainCollector collector) {
  int bits = 0;
  switch (collector) {
    case DavisProtocol::RainCollector::HundredthInch:
      bits = 0;
      break;
    case DavisProtocol::RainCollector::TwoTenthsMillimeter:
      bits = 1;
      break;
    case DavisProtocol::RainCollector::TenthMillimeter:
      bits = 2;
      break;
  }
  eeprom_[kSetupBitsAddress] = static_cast<std::uint8_t>((eeprom_[kSetupBitsAddress] & ~0x30) | (bits << 4));
}

FakeVantageEngine::~FakeVantageEngine() = default;

QByteArray FakeVantageEngine::loopPacket() const {
  const FakeVantageReading& r = reading_;
  QByteArray p(97, '\0');
  p[0] = 'L';
  p[1] = 'O';
  p[2] = 'O';
  putByte(p, 3, r.barometricTrend);
  putByte(p, 4, 0);
  putWord(p, 7, r.barometerThousandths);
  putWord(p, 9, r.insideTemperatureTenths);
  putByte(p, 11, r.insideHumidity);
  putWord(p, 12, r.outsideTemperatureTenths);
  putByte(p, 14, r.windSpeed);
  putByte(p, 15, r.tenMinuteAverageWindSpeed);
  putWord(p, 16, r.windDirection);
  for (int i = 0; i < 7; ++i) putByte(p, 18 + i, r.extraTemperatures[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 4; ++i) putByte(p, 25 + i, r.soilTemperatures[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 4; ++i) putByte(p, 29 + i, r.leafTemperatures[static_cast<std::size_t>(i)]);
  putByte(p, 33, r.outsideHumidity);
  for (int i = 0; i < 7; ++i) putByte(p, 34 + i, r.extraHumidities[static_cast<std::size_t>(i)]);
  putWord(p, 41, r.rainRateClicks);
  putByte(p, 43, r.uvIndexTenths);
  putWord(p, 44, r.solarRadiation);
  putWord(p, 48, 0xFFFF);  // no storm running
  putWord(p, 50, r.dayRainClicks);
  putWord(p, 52, r.monthRainClicks);
  putWord(p, 54, r.yearRainClicks);
  putWord(p, 56, r.dayETThousandths);
  putWord(p, 58, r.monthETHundredths);
  putWord(p, 60, r.yearETHundredths);
  for (int i = 0; i < 4; ++i) putByte(p, 62 + i, r.soilMoistures[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 4; ++i) putByte(p, 66 + i, r.leafWetnesses[static_cast<std::size_t>(i)]);
  putByte(p, 86, r.transmitterBatteryBits);
  putWord(p, 87, r.consoleBatteryRaw);
  putByte(p, 89, r.forecastIcons);
  putWord(p, 91, 612);   // sunrise 06:12
  putWord(p, 93, 1948);  // sunset 19:48
  p[95] = '\n';
  p[96] = '\r';
  return appendCrc(p);
}

QByteArray FakeVantageEngine::loop2Packet() const {
  const FakeVantageReading& r = reading_;
  QByteArray p(97, '\0');
  p[0] = 'L';
  p[1] = 'O';
  p[2] = 'O';
  putByte(p, 3, r.barometricTrend);
  putByte(p, 4, 1);
  putWord(p, 5, 0x7FFF);
  putWord(p, 7, r.barometerThousandths);
  putWord(p, 9, r.insideTemperatureTenths);
  putByte(p, 11, r.insideHumidity);
  putWord(p, 12, r.outsideTemperatureTenths);
  putByte(p, 14, r.windSpeed);
  putByte(p, 15, 0xFF);
  putWord(p, 16, r.windDirection);
  putWord(p, 18, r.tenMinuteAverageWindSpeedTenths);
  putWord(p, 20, r.twoMinuteAverageWindSpeedTenths);
  putWord(p, 22, r.tenMinuteWindGust);
  putWord(p, 24, r.tenMinuteWindGustDirection);
  putWord(p, 26, 0x7FFF);
  putWord(p, 28, 0x7FFF);
  putWord(p, 30, 255);  // dew point: the console leaves it to the computer here
  putByte(p, 32, 0xFF);
  putByte(p, 33, r.outsideHumidity);
  putByte(p, 34, 0xFF);
  putWord(p, 35, 255);  // heat index
  putWord(p, 37, r.windChill);
  putWord(p, 39, r.thswIndex);
  putWord(p, 41, r.rainRateClicks);
  putByte(p, 43, r.uvIndexTenths);
  putWord(p, 44, r.solarRadiation);
  putWord(p, 48, 0xFFFF);
  putWord(p, 50, r.dayRainClicks);
  putWord(p, 56, r.dayETThousandths);
  putByte(p, 60, 2);
  putWord(p, 65, r.barometerRawThousandths);
  putWord(p, 67, r.absoluteBarometerThousandths);
  putWord(p, 69, r.barometerThousandths);
  p[95] = '\n';
  p[96] = '\r';
  return appendCrc(p);
}

void FakeVantageEngine::corruptCrc(Message message, CrcFault fault) {
  crcFaults_[static_cast<std::size_t>(message)] = fault;
}

void FakeVantageEngine::disconnectDuringPage(int pageIndex, int bytesSent) {
  disconnectDuringPage_ = std::make_pair(pageIndex, bytesSent);
}

void FakeVantageEngine::feed(const QByteArray& bytes) {
  received_.append(bytes);
  if (silent_) return;
  for (const char byte : bytes) handleByte(byte);
}

void FakeVantageEngine::resetConversation() {
  state_ = State::Command;
  buffer_.clear();
  delayed_.clear();
  pagesSent_ = 0;
}

void FakeVantageEngine::handleByte(char byte) {
  switch (state_) {
    case State::Command:
      if (byte == kEscape) {
        buffer_.clear();
      } else if (byte == '\n') {
        QByteArray line = buffer_;
        buffer_.clear();
        if (line.endsWith('\r')) line.chop(1);
        commandLines_.append(line);
        handleCommand(line);
      } else if (buffer_.size() < kLongestCommand) {
        buffer_.append(byte);
      } else {
        buffer_.clear();
      }
      return;
    case State::SettimeData:
      buffer_.append(byte);
      if (buffer_.size() == 8) handleSettimeData();
      return;
    case State::DmpaftArgument:
      buffer_.append(byte);
      if (buffer_.size() == 6) handleDmpaftArgument();
      return;
    case State::DumpWaitingForStart:
    case State::Dumping:
      handleDumpByte(byte);
      return;
  }
}

void FakeVantageEngine::handleCommand(const QByteArray& line) {
  logUntilNow();
  if (line.isEmpty()) {
    answer(QByteArrayLiteral("\n\r"));
  } else if (line == "TEST") {
    answer(QByteArrayLiteral("\n\rTEST\n\r"));
  } else if (line == QByteArray("WRD\x12\x4D", 5)) {
    answer(QByteArray(1, kAck) + static_cast<char>(model_));
  } else if (line == "NVER") {
    answer(okLine() + firmwareVersion_ + "\n\r");
  } else if (line == "VER") {
    answer(okLine() + firmwareDate_ + "\n\r");
  } else if (line == "SETTIME") {
    answer(QByteArray(1, kAck));
    state_ = State::SettimeData;
  } else if (line == "GETTIME") {
    answer(QByteArray(1, kAck) + withFaults(Message::ConsoleTime, consoleTimeBytes()));
  } else if (line.startsWith("EEBRD ")) {
    handleEepromRead(line);
  } else if (line.startsWith("SETPER ")) {
    if (const std::optional<int> minutes = argument(line, 7)) {
      settings_.archiveIntervalMinutes = minutes;
      eeprom_[kArchivePeriodAddress] = static_cast<std::uint8_t>(*minutes);
      // A new archive period starts a new log: the console erases the old one.
      if (!setperKeepsLog_) clearLog();
      answer(setperAnswer_ == SetperAnswer::OkLine ? okLine() : QByteArray(1, kAck));
    }
  } else if (line.startsWith("BAR=")) {
    const QList<QByteArray> values = line.mid(4).split(' ');
    bool barometerOk = false;
    bool elevationOk = false;
    const int barometer = values.value(0).toInt(&barometerOk);
    const int elevation = values.value(1).toInt(&elevationOk);
    if (values.size() == 2 && barometerOk && elevationOk) {
      settings_.barometerThousandths = barometer;
      settings_.elevationFeet = elevation;
      answer(barAnswer_ == BarAnswer::Ack ? QByteArray(1, kAck) : okLine());
    }
  } else if (line.startsWith("PUTRAIN ")) {
    if (const std::optional<int> clicks = argument(line, 8)) {
      settings_.yearRainClicks = clicks;
      answer(QByteArray(1, kAck));
    }
  } else if (line.startsWith("PUTET ")) {
    if (const std::optional<int> hundredths = argument(line, 6)) {
      settings_.yearETHundredths = hundredths;
      answer(QByteArray(1, kAck));
    }
  } else if (line.startsWith("LAMPS ")) {
    if (const std::optional<int> state = argument(line, 6)) {
      settings_.lampsOn = *state != 0;
      answer(okLine());
    }
  } else if (line.startsWith("LOOP ")) {
    if (const std::optional<int> count = argument(line, 5); count && *count > 0) {
      QByteArray bytes(1, kAck);
      for (int i = 0; i < *count; ++i) bytes += withFaults(Message::LoopPacket, loopPacket());
      answer(bytes);
    }
  } else if (line.startsWith("LPS ")) {
    const QList<QByteArray> values = line.mid(4).split(' ');
    bool maskOk = false;
    bool countOk = false;
    const int mask = values.value(0).toInt(&maskOk);
    const int count = values.value(1).toInt(&countOk);
    if (values.size() == 2 && maskOk && countOk && count > 0 && (mask & 3) != 0) {
      QByteArray bytes(1, kAck);
      bool nextIsLoop = (mask & 1) != 0;
      for (int i = 0; i < count; ++i) {
        bytes += nextIsLoop ? withFaults(Message::LoopPacket, loopPacket())
                            : withFaults(Message::Loop2Packet, loop2Packet());
        if ((mask & 3) == 3) nextIsLoop = !nextIsLoop;
      }
      answer(bytes);
    }
  } else if (line == "DMPAFT") {
    answer(QByteArray(1, kAck));
    state_ = State::DmpaftArgument;
  } else if (line == "CLRLOG") {
    // The clear takes its time; what the console logs meanwhile goes with the log.
    if (clearSeconds_ > 0.0) Clock::advance(clearSeconds_);
    logUntilNow();
    const QList<QByteArray> held = archiveRecords();
    for (const LoggedRecord& record : logged_)
      if (held.contains(record.bytes)) erased_.append(record);
    clearLog();
    ++settings_.logClears;
    answer(QByteArray(1, kAck));
  }
}

void FakeVantageEngine::handleEepromRead(const QByteArray& line) {
  if (!answersEepromReads_) return;
  const QList<QByteArray> values = line.mid(6).split(' ');
  bool addressOk = false;
  bool countOk = false;
  const int address = values.value(0).toInt(&addressOk, 16);
  const int count = values.value(1).toInt(&countOk, 16);
  if (values.size() != 2 || !addressOk || !countOk || count < 1 || address < 0 ||
      address + count > int(eeprom_.size()))
    return;
  QByteArray bytes;
  for (int i = 0; i < count; ++i) bytes.append(static_cast<char>(eeprom_[static_cast<std::size_t>(address + i)]));
  answer(QByteArray(1, kAck) + withFaults(Message::EepromData, appendCrc(bytes)));
}

void FakeVantageEngine::handleSettimeData() {
  const QByteArray block = buffer_;
  buffer_.clear();
  state_ = State::Command;
  if (consoleCrc(block) != 0) {
    answer(QByteArray(1, kNak));
    return;
  }
  const auto at = [&block](int i) { return static_cast<int>(static_cast<std::uint8_t>(block[i])); };
  consoleTime_ = DavisProtocol::ConsoleTime{at(5) + 1900, at(4), at(3), at(2), at(1), at(0)};
  if (clockRuns_) {
    logUntilNow();
    const QDateTime face(QDate(consoleTime_.year, consoleTime_.month, consoleTime_.day),
                         QTime(consoleTime_.hour, consoleTime_.minute, consoleTime_.second), Qt::UTC);
    clockAheadSeconds_ += face.toSecsSinceEpoch() - consoleNowSeconds();
    // Its next record is the first moment of the clock as set.
    lastLoggedSeconds_ = face.toSecsSinceEpoch();
  }
  answer(QByteArray(1, kAck));
}

void FakeVantageEngine::handleDmpaftArgument() {
  const QByteArray argumentBytes = buffer_;
  buffer_.clear();
  state_ = State::Command;
  if (consoleCrc(argumentBytes) != 0) {
    answer(QByteArray(1, kCancel));
    return;
  }
  const int afterDate = wordAt(argumentBytes, 0);
  const int afterTime = wordAt(argumentBytes, 2);
  const bool wholeLog = afterDate == 0 && afterTime == 0;

  // The first record to send, as a position from the oldest (count: nothing new).
  const int count = recordCount();
  std::optional<int> first;
  if (!wholeLog) {
    for (int i = 0; i < count; ++i) {
      const QByteArray& record = log_[(oldestSlot() + i) % kLogRecords];
      const int date = wordAt(record, 0);
      const int time = wordAt(record, 2);
      if (stampMatching_ == StampMatching::Exact && date == afterDate && time == afterTime) {
        first = i + 1;
        break;
      }
      if (stampMatching_ == StampMatching::FirstLater &&
          (date > afterDate || (date == afterDate && time > afterTime))) {
        first = i;
        break;
      }
    }
    if (!first && stampMatching_ == StampMatching::FirstLater) first = count;
  }
  // Stamps that match no record get the whole log.
  if (!first) first = 0;

  QByteArray header(4, '\0');
  const int toSend = count - *first;
  if (toSend <= 0) {
    dumpPageCount_ = 0;
  } else {
    const int firstSlot = (oldestSlot() + *first) % kLogRecords;
    const int firstIndex = firstSlot % kRecordsPerPage;
    dumpFirstPage_ = firstSlot / kRecordsPerPage;
    // From the first record's page to the newest record's: 513 pages for a whole log that has
    // wrapped at a slot inside a page.
    dumpPageCount_ = (firstIndex + toSend + kRecordsPerPage - 1) / kRecordsPerPage;
    putWord(header, 2, firstIndex);
  }
  putWord(header, 0, dumpPageCount_);
  answer(QByteArray(1, kAck) + withFaults(Message::ArchiveHeader, appendCrc(header)));
  if (dumpPageCount_ > 0) {
    state_ = State::DumpWaitingForStart;
    dumpPage_ = 0;
  }
}

void FakeVantageEngine::handleDumpByte(char byte) {
  if (byte == kAck) {
    if (state_ == State::DumpWaitingForStart) {
      state_ = State::Dumping;
      dumpPage_ = 0;
      sendPage();
    } else if (dumpPage_ + 1 < dumpPageCount_) {
      ++dumpPage_;
      sendPage();
    } else {
      state_ = State::Command;  // the ACK after the last page
    }
  } else if (byte == kNak) {
    if (state_ == State::Dumping) sendPage();
  } else {
    // ESC cancels the download; anything else does too, and is read as the start of a command.
    state_ = State::Command;
    if (byte != kEscape) handleByte(byte);
  }
}

void FakeVantageEngine::sendPage() {
  ++pagesSent_;
  const QByteArray page = withFaults(Message::ArchivePage, pageBytes(dumpPage_));
  // Sending the page takes its time; what the console logs meanwhile is not in this page.
  if (pageSeconds_ > 0.0) Clock::advance(pageSeconds_);
  logUntilNow();
  if (disconnectDuringPage_ && disconnectDuringPage_->first == dumpPage_) {
    const int bytesSent = disconnectDuringPage_->second;
    disconnectDuringPage_.reset();
    state_ = State::Command;
    answer(page.left(bytesSent), true);
    return;
  }
  answer(page);
}

QByteArray FakeVantageEngine::slotBytes(int slot) const {
  const QByteArray& record = log_[slot % kLogRecords];
  return record.isEmpty() ? QByteArray(kRecordSize, '\xFF') : record;
}

QByteArray FakeVantageEngine::pageBytes(int pageIndex) const {
  QByteArray page(1, static_cast<char>(pageIndex & 0xFF));
  const int logPage = (dumpFirstPage_ + pageIndex) % DavisProtocol::kMaximumArchivePages;
  for (int i = 0; i < kRecordsPerPage; ++i) page += slotBytes(logPage * kRecordsPerPage + i);
  page += QByteArray(4, '\0');
  return appendCrc(page);
}

QByteArray FakeVantageEngine::consoleTimeBytes() const {
  const DavisProtocol::ConsoleTime time = consoleTime();
  QByteArray bytes;
  bytes.append(static_cast<char>(time.second));
  bytes.append(static_cast<char>(time.minute));
  bytes.append(static_cast<char>(time.hour));
  bytes.append(static_cast<char>(time.day));
  bytes.append(static_cast<char>(time.month));
  bytes.append(static_cast<char>(time.year - 1900));
  return appendCrc(bytes);
}

QByteArray FakeVantageEngine::withFaults(Message message, QByteArray block) {
  CrcFault& fault = crcFaults_[static_cast<std::size_t>(message)];
  if (fault == CrcFault::Never || block.isEmpty()) return block;
  block[block.size() - 1] = static_cast<char>(block[block.size() - 1] ^ 0x5A);
  if (fault == CrcFault::Once) fault = CrcFault::Never;
  return block;
}

void FakeVantageEngine::answer(QByteArray bytes, bool disconnectAfter) {
  if (dropFromNextAnswer_ > 0) {
    bytes.chop(dropFromNextAnswer_);
    dropFromNextAnswer_ = 0;
  }
  if (answerDelayMs_ <= 0 && delayed_.empty()) {
    emit output(bytes);
    if (disconnectAfter) emit disconnectRequested();
    return;
  }
  // Answers keep their order: each timer sends the oldest waiting answer.
  delayed_.push_back(Answer{bytes, disconnectAfter});
  ClockTimer::singleShot(std::max(answerDelayMs_, 0), this, [this] { flushOneAnswer(); });
}

void FakeVantageEngine::flushOneAnswer() {
  if (delayed_.empty()) return;
  const Answer next = delayed_.front();
  delayed_.pop_front();
  emit output(next.bytes);
  if (next.disconnectAfter) emit disconnectRequested();
}

// ---- TCP front end ----

FakeVantageConsole::FakeVantageConsole(QObject* parent) : QObject(parent) {
  connect(&engine_, &FakeVantageEngine::output, &listener_, &AdapterListener::write);
  connect(&engine_, &FakeVantageEngine::disconnectRequested, &listener_, &AdapterListener::disconnectClient);
  // A logger serves one client; a new one replaces the old and starts a new conversation.
  connect(&listener_, &AdapterListener::clientConnected, this, [this] {
    engine_.resetConversation();
    emit clientConnected();
  });
  connect(&listener_, &AdapterListener::received, &engine_, &FakeVantageEngine::feed);
  connect(&listener_, &AdapterListener::clientDisconnected, this, &FakeVantageConsole::clientDisconnected);
}

FakeVantageConsole::~FakeVantageConsole() = default;

bool FakeVantageConsole::listen() { return listener_.listen(); }

quint16 FakeVantageConsole::port() const { return listener_.port(); }

// ---- Pseudo-terminal front end ----

FakeVantagePty::FakeVantagePty(QObject* parent) : QObject(parent) {
  connect(&engine_, &FakeVantageEngine::output, &terminal_, &PseudoTerminalEndpoint::write);
  connect(&engine_, &FakeVantageEngine::disconnectRequested, this, [this] { terminal_.discardPendingOutput(); });
  connect(&terminal_, &PseudoTerminalEndpoint::received, this, [this](const QByteArray& bytes) { engine_.feed(bytes); });
}

FakeVantagePty::~FakeVantagePty() { close(); }

bool FakeVantagePty::open() {
  if (!terminal_.open()) return false;
  engine_.resetConversation();
  return true;
}

void FakeVantagePty::close() { terminal_.close(); }

// ---- Archive records ----

QByteArray FakeArchiveRecord::bytes() const {
  QByteArray r(kRecordSize, '\xFF');
  putWord(r, 0, stamp.dateStamp());
  putWord(r, 2, stamp.timeStamp());
  putWord(r, 4, outsideTemperatureTenths);
  putWord(r, 6, 0x8000);  // high and low of the interval, not read
  putWord(r, 8, 0x7FFF);
  putWord(r, 10, rainClicks);
  putWord(r, 12, highRainRateClicks);
  putWord(r, 14, barometerThousandths);
  putWord(r, 16, solarRadiation);
  putWord(r, 18, 0);
  putWord(r, 20, insideTemperatureTenths);
  putByte(r, 22, insideHumidity);
  putByte(r, 23, outsideHumidity);
  putByte(r, 24, averageWindSpeed);
  putByte(r, 25, 0);
  putByte(r, 26, highWindDirectionCode);
  putByte(r, 27, prevailingWindDirectionCode);
  putByte(r, 28, uvIndexTenths);
  putByte(r, 29, 0);
  putWord(r, 30, 0);
  putByte(r, 32, 0);
  putByte(r, 33, 193);
  putByte(r, 42, 0x00);  // layout B
  return r;
}
