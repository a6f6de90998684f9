#include "FakeCC3000Logger.h"

#include <algorithm>
#include <cstdint>

#include "Clock.h"

namespace {

constexpr qsizetype kLongestCommand = 128;

std::uint16_t xmodemCrc(const QByteArray& bytes) {
  std::uint16_t crc = 0;
  for (const char byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(byte) << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

QByteArray number(double value, int decimals) {
  return QByteArray::number(value, 'f', decimals);
}

}  // namespace

FakeCC3000Logger::FakeCC3000Logger(QObject* parent) : FakeLoggerEngine(parent) {}

void FakeCC3000Logger::startLogging(int minutes, int recordsHeld) {
  loggingMinutes_ = minutes;
  lastLoggedWallSeconds_ = faceSeconds(loggerNow()) - qint64(recordsHeld) * minutes * 60;
  logUntilNow();
}

void FakeCC3000Logger::logUntilNow() {
  if (loggingMinutes_ <= 0) return;
  const qint64 step = qint64(loggingInterval_.value_or(loggingMinutes_)) * 60;
  const qint64 now = faceSeconds(loggerNow());
  for (qint64 moment = (lastLoggedWallSeconds_ / step + 1) * step; moment <= now; moment += step) {
    FakeCC3000Record record;
    record.time = localFace(moment);
    const int n = int(logged_.size());
    record.reading.temperature = 60.0 + n * 0.5;
    record.reading.humidity = 20 + n % 70;
    record.reading.windDirection = (40 * n) % 360;
    record.reading.indoorTemperature = 65.0 + n * 0.25;
    if (records_.size() < capacity_)
      records_.append(record);
    else
      notRecorded_.append(record);
    logged_.append(record);
    lastLoggedWallSeconds_ = moment;
  }
}

QByteArray FakeCC3000Logger::withChecksum(const QByteArray& body) {
  const QByteArray covered = body + ',';
  return covered + '!' + QByteArray::number(xmodemCrc(covered), 16).toUpper().rightJustified(4, '0');
}

QByteArray FakeCC3000Logger::headerLine() const {
  QByteArray line =
      "HDR,\"TIMESTAMP\",\"TEMP OUT\",\"HUMIDITY\",\"PRESSURE\",\"WIND DIRECTION\",\"WIND SPEED\","
      "\"WIND GUST\",\"RAIN\",\"STATION BATTERY\",\"BATTERY BACKUP\"";
  for (int i = 1; i <= extraColumns_; ++i) line += ",\"TEMP " + QByteArray::number(i) + '"';
  line += ",\"TEMP IN\"";
  return withChecksum(line);
}

namespace {

QList<QByteArray> readingFields(const FakeCC3000Reading& r, int extraColumns) {
  QList<QByteArray> fields = {number(r.temperature, 1),  QByteArray::number(r.humidity),
                              number(r.pressure, 2),     QByteArray::number(r.windDirection),
                              number(r.windSpeed, 1),    number(r.windGust, 1),
                              number(r.rain, 2),         number(r.stationBattery, 2),
                              number(r.batteryBackup, 2)};
  for (int i = 0; i < extraColumns; ++i) fields.append(number(r.extraTemperature, 1));
  fields.append(number(r.indoorTemperature, 1));
  return fields;
}

}  // namespace

QByteArray FakeCC3000Logger::nowLine() const {
  QList<QByteArray> fields = {loggerNow().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1()};
  for (const QByteArray& field : readingFields(reading_, extraColumns_)) fields.append(' ' + field);
  if (nowFields_ >= 0) fields = fields.mid(0, nowFields_);
  QByteArray line = withChecksum(fields.join(','));
  if (corruptNow_) line[line.size() - 1] = line.endsWith('0') ? '1' : '0';
  return line;
}

QByteArray FakeCC3000Logger::recordLine(const FakeCC3000Record& record) const {
  if (record.message)
    return withChecksum("MSG," + record.time.toString(QStringLiteral("yyyy/MM/dd HH:mm")).toLatin1() + ",POWER UP");
  QList<QByteArray> fields = {"REC", record.time.toString(QStringLiteral("yyyy/MM/dd HH:mm")).toLatin1()};
  fields += readingFields(record.reading, extraColumns_);
  return withChecksum(fields.join(','));
}

void FakeCC3000Logger::resetConversation() {
  beginConversation();
  state_ = State::Command;
  buffer_.clear();
}

void FakeCC3000Logger::answer(const QByteArray& bytes) {
  answerAfter(answerDelayMs_, bytes);
}

void FakeCC3000Logger::feed(const QByteArray& bytes) {
  received_ += bytes;
  if (silent_) return;
  if (echo_ && state_ == State::Command) answer(bytes);
  for (const char byte : bytes) {
    switch (state_) {
      case State::Command:
        if (byte == '\x03') {
          buffer_.clear();
          if (dropOnEndOfText_) {
            emit disconnectRequested();
            return;
          }
        } else if (byte == '\r') {
          const QByteArray command = buffer_;
          buffer_.clear();
          if (!command.isEmpty()) {
            commands_.append(command);
            if (onCommand) onCommand(command);
            handleCommand(command);
          }
        } else if (byte != '\n' && buffer_.size() < kLongestCommand) {
          buffer_.append(byte);
        }
        break;
      case State::Rebooted:
        if (byte == '\x1b') {
          state_ = State::Menu;
          answer("\r\nCC-3000 boot loader\r\n1) Upload new firmware\r\n2) Exit\r\n > ");
        }
        break;
      case State::Menu:
        if (byte == '1') {
          state_ = State::Receiving;
          firmware_.clear();
          answer("\r\nWaiting for firmware image...\r\n");
        }
        break;
      case State::Receiving:
        firmware_.append(byte);
        if (expectedFirmwareBytes_ > 0 && firmware_.size() == expectedFirmwareBytes_) {
          state_ = State::Command;
          answer("\r\nImage received\r\nRESETTING\r\n");
        }
        break;
    }
  }
}

void FakeCC3000Logger::handleCommand(const QByteArray& raw) {
  logUntilNow();
  const QByteArray command = raw.trimmed().toUpper();
  const auto ok = [this] { reply("OK"); };
  if (command == "ECHO=OFF" || command == "ECHO=ON") {
    echo_ = command == "ECHO=ON";
    ok();
  } else if (command.startsWith("LOGINT=")) {
    bool valid = false;
    const qint64 minutes = command.mid(7).toLongLong(&valid);
    if (!valid || minutes <= 0) {
      reply("ERROR");
      return;
    }
    loggingInterval_ = minutes;
    ok();
  } else if (command.startsWith("TIME=")) {
    const QDateTime time =
        QDateTime::fromString(QString::fromLatin1(raw.mid(5)), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    if (!time.isValid()) {
      reply("ERROR");
      return;
    }
    clockSetTo_ = QString::fromLatin1(raw.mid(5));
    clockOffsetSeconds_ = faceSeconds(time) - faceSeconds(Clock::now().toLocalTime());
    ok();
  } else if (command == "UNITS=ENGLISH" || command == "UNITS=METRIC") {
    ok();
  } else if (command == "HEADER") {
    reply(headerLine());
  } else if (command == "NOW") {
    reply(hasData_ ? nowLine() : QByteArray("NO DATA"));
  } else if (command == "MEM") {
    if (memoryError_) {
      reply("ERROR");
      return;
    }
    const qsizetype count = records_.size();
    reply("Memory used: " + QByteArray::number(count) + " records, " +
          QByteArray::number(double(count) * 0.01, 'f', 2) + "%");
  } else if (command == "DOWNLOAD") {
    sendListing(-1);
  } else if (command.startsWith("DOWNLOAD=")) {
    bool valid = false;
    const qint64 newest = command.mid(9).toLongLong(&valid);
    if (!valid || newest <= 0) {
      reply("ERROR");
      return;
    }
    sendListing(newest);
  } else if (command == "MEM=CLEAR") {
    if (memoryClearLost_) {
      dropLinkAfter(answerDelayMs_ + 20);
      return;
    }
    // The clear takes its time; what the logger logs meanwhile goes with the memory.
    if (clearSeconds_ > 0.0) Clock::advance(clearSeconds_);
    logUntilNow();
    erased_ += records_;
    records_.clear();
    ++memoryClears_;
    ok();
  } else if (command == "REBOOT") {
    state_ = State::Rebooted;
    answer("\r\nRebooting..");
  } else {
    reply("ERROR");
  }
}

void FakeCC3000Logger::sendListing(qint64 newest) {
  // A listing takes the line's time for the lines it sends: the newest few take a moment.
  const qsizetype lines = newest < 0 ? records_.size() : std::min<qsizetype>(records_.size(), newest);
  const double seconds =
      newest < 0 || records_.isEmpty() ? listingSeconds_ : listingSeconds_ * double(lines) / double(records_.size());
  if (listingHoldsLoggedMeanwhile_ && seconds > 0.0) {
    // It reads its memory to the end, which has grown meanwhile.
    Clock::advance(seconds);
    logUntilNow();
  }
  const qsizetype first = newest < 0 ? 0 : std::max<qsizetype>(0, records_.size() - newest);
  QByteArray listing = listingStartsWithLineEnd_ ? QByteArray("\r\n") : QByteArray();
  for (qsizetype i = first; i < records_.size(); ++i) {
    if (dropAfterLines_ >= 0 && i == dropAfterLines_) {
      dropAfterLines_ = -1;
      answer(listing);
      dropLinkAfter(answerDelayMs_ + 20);
      return;
    }
    QByteArray line = recordLine(records_.at(i));
    if (i == garbledRecord_) {
      QList<QByteArray> fields = line.first(line.lastIndexOf(",!")).split(',');
      fields[1] = garbledTime_;
      line = withChecksum(fields.join(','));
    }
    if (i == corruptRecord_) line[line.size() - 1] = line.endsWith('0') ? '1' : '0';
    listing += line + "\r\n";
  }
  listing += "OK\r\n";
  // Otherwise what the logger logs while it sends the listing is not in it.
  if (!listingHoldsLoggedMeanwhile_ && seconds > 0.0) Clock::advance(seconds);
  logUntilNow();
  answer(listing);
}
