/*
 * Plays a logger that collects bytes into commands, answers them from a list of memory lines and
 * adds records as its clock passes each interval. Time moves only when something reads it: each
 * command first logs what has fallen due, then acts. Listings and clears advance the shared test
 * clock themselves, so the order of advancing, logging and copying memory decides which records a
 * reply contains. Replies go through the engine's delayed output, and a reset drops the
 * half-received command with them.
 */
#include "FakeWS2000Logger.h"

#include "Clock.h"

FakeWS2000Logger::FakeWS2000Logger(QObject* parent) : FakeLoggerEngine(parent) {}

void FakeWS2000Logger::startLogging(int minutes, int recordsHeld) {
  loggingMinutes_ = minutes;
  const qint64 step = qint64(minutes) * 60;
  // Rounds down to an interval boundary, then steps back by the records wanted. At 10:02 with 5
  // minutes and 3 records this gives 09:45, so the call below logs 09:50, 09:55 and 10:00.
  lastLoggedWallSeconds_ = (faceSeconds(loggerNow()) / step - recordsHeld) * step;
  logUntilNow();
}

void FakeWS2000Logger::logUntilNow() {
  if (loggingMinutes_ <= 0) return;
  const qint64 step = qint64(loggingMinutes_) * 60;
  const qint64 now = faceSeconds(loggerNow());
  // Starts at the first boundary after the last record, so repeated calls add nothing twice. If
  // the clock is set back, nothing is logged until it passes that record again.
  for (qint64 moment = (lastLoggedWallSeconds_ / step + 1) * step; moment <= now; moment += step) {
    FakeWS2000Record record;
    record.time = localFace(moment);
    const int n = int(logged_.size());
    record.temperature = 50.0 + n * 0.5;
    record.line = "M," + record.time.toString(QStringLiteral("MM/dd,HH:mm")).toLatin1() + ',' +
                  QByteArray::number(record.temperature, 'f', 1) + ',' + QByteArray::number(20 + n % 70) + ",29." +
                  QByteArray::number(50 + n % 50) + ',' + QByteArray::number((40 * n) % 360) + ',' +
                  QByteArray::number(1.0 + n * 0.1, 'f', 1);
    // A record that finds the memory full still enters logged_, so tests can tell what was lost.
    if (memory_.size() < capacity_) memory_.append(record.line);
    logged_.append(record);
    lastLoggedWallSeconds_ = moment;
  }
}

void FakeWS2000Logger::resetConversation() {
  beginConversation();
  buffer_.clear();
}

void FakeWS2000Logger::answer(const QByteArray& bytes) {
  answerAfter(0, bytes);
}

void FakeWS2000Logger::feed(const QByteArray& bytes) {
  received_ += bytes;
  if (silent_) return;
  for (const char byte : bytes) {
    if (byte == '\r') {
      if (onCommand) onCommand(buffer_);
      handleCommand(buffer_);
      buffer_.clear();
    } else if (byte != '\n' && buffer_.size() < 64) {
      // Bytes beyond 64 are dropped, but the shortened command is still handled at its CR.
      // Skipping LF lets CR LF endings work too.
      buffer_.append(byte);
    }
  }
}

void FakeWS2000Logger::handleCommand(const QByteArray& command) {
  // Must come first: records due so far belong to the old clock, which ":K" may change below.
  logUntilNow();
  const auto n = [](double value, int decimals) { return QByteArray::number(value, 'f', decimals); };
  if (command.startsWith(":K") && command.size() == 12) {
    clockSetTo_ = command.mid(2);
    const QDateTime now = Clock::now().toLocalTime();
    const QDateTime set = QDateTime::fromString(
        QString::number(now.date().year()) + QString::fromLatin1(command.mid(2)), QStringLiteral("yyyyMMddHHmmss"));
    // With the computer at 10:00:00 and 11:00:00 sent, the offset becomes 3600. A date that does
    // not parse leaves the offset alone, yet is still acknowledged.
    if (set.isValid()) clockOffsetSeconds_ = faceSeconds(set) - faceSeconds(now);
    answer("K\r\n");
  } else if (command == ":Q") {
    answer(countReply_.value_or(">" + QByteArray::number(memory_.size())) + "\r\n");
  } else if (command == ":O") {
    if (listingHoldsLoggedMeanwhile_ && listingSeconds_ > 0.0) {
      // It reads its memory to the end, which has grown meanwhile.
      Clock::advance(listingSeconds_);
      logUntilNow();
    }
    QByteArray listing;
    for (const QByteArray& line : memory_) listing += line + "\r\n";
    // Otherwise what the logger logs while it sends the listing is not in it.
    if (!listingHoldsLoggedMeanwhile_ && listingSeconds_ > 0.0) Clock::advance(listingSeconds_);
    logUntilNow();
    answer(listing + "OK\r\n");
  } else if (command == ":Z") {
    if (clearLost_) {
      dropLinkAfter(20);
      return;
    }
    // The clear takes its time; what the logger logs meanwhile goes with the memory.
    if (clearSeconds_ > 0.0) Clock::advance(clearSeconds_);
    logUntilNow();
    // Matched by line text before the memory is emptied, so records that never fitted in are not
    // counted as erased.
    for (const FakeWS2000Record& record : logged_)
      if (memory_.contains(record.line)) erased_.append(record);
    memory_.clear();
    ++clears_;
    answer("Z\r\n");
  } else if (command == ":D") {
    const FakeWS2000Reading& r = reading_;
    switch (fault_) {
      case Fault::SensorError:
        answer(">E\r\n");
        return;
      case Fault::SensorErrorWithField:
        answer(">E,07\r\n");
        return;
      default:
        break;
    }
    QList<QByteArray> fields = {">D",
                                "03/14",
                                "11:00",
                                n(r.temperature, 1),
                                QByteArray::number(r.humidity),
                                n(r.pressure, 2),
                                QByteArray::number(r.windDirection),
                                n(r.windSpeed, 1),
                                "12.0",
                                n(r.rain, 2),
                                n(r.stationBattery, 1),
                                n(r.windChill, 1)};
    if (fault_ == Fault::ShortLine) fields.removeLast();
    answer(fields.join(',') + "\r\n");
  }
}
