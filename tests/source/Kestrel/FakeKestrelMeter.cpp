#include "FakeKestrelMeter.h"

#include <QTimer>

#include "Clock.h"

namespace {

constexpr int kReplyPauseMs = 5;
// 2000-01-01 00:00:00 UTC, where the meter's clock counts from.
constexpr qint64 kMeterEpoch = 946684800;
const QByteArray kLogCodes = "DT,TP,RH";
const QByteArray kLogUnits =
    "s,\xB0"
    "F,%";

}  // namespace

FakeKestrelMeter::FakeKestrelMeter(QObject* parent) : QObject(parent) {
  connect(&pty_, &PseudoTerminalEndpoint::received, this, &FakeKestrelMeter::feed);
}

qint64 FakeKestrelMeter::meterSeconds() const {
  return Clock::now().toSecsSinceEpoch() - kMeterEpoch + clockOffsetSeconds_;
}

void FakeKestrelMeter::startLogging(int seconds, int recordsHeld) {
  loggingSeconds_ = seconds;
  lastLogged_ = meterSeconds() - qint64(recordsHeld) * seconds;
  logUntilNow();
}

void FakeKestrelMeter::logUntilNow() {
  if (loggingSeconds_ <= 0) return;
  for (qint64 moment = lastLogged_ + loggingSeconds_; moment <= meterSeconds(); moment += loggingSeconds_) {
    const int n = int(logged_.size());
    Record record{QDateTime::fromSecsSinceEpoch(kMeterEpoch + moment, Qt::UTC), 60.0 + n * 0.5};
    const QByteArray line = QByteArray::number(moment) + ',' + QByteArray::number(record.temperature, 'f', 1) + ',' +
                            QByteArray::number(20 + n % 70) + ".0";
    if (log_.isEmpty()) log_ = {kLogCodes, kLogUnits};
    // A full log records nothing more until it is cleared.
    if (log_.size() - 2 < capacity_) log_.append(line);
    logged_.append(record);
    loggedLines_.append(line);
    lastLogged_ = moment;
  }
}

void FakeKestrelMeter::feed(const QByteArray& bytes) {
  received_ += bytes;
  pending_ += bytes;
  for (qsizetype end = pending_.indexOf('\r'); end >= 0; end = pending_.indexOf('\r')) {
    const QByteArray command = pending_.left(end);
    pending_.remove(0, end + 1);
    commands_.append(command);
    if (onCommand) onCommand(command);
    handle(command);
  }
}

QByteArray FakeKestrelMeter::listing(const QByteArray& echo, const QList<QByteArray>& lines) const {
  QByteArray text = echo + "> ";
  for (const QByteArray& line : lines) text += line + "\r\n";
  return text + "> ";
}

void FakeKestrelMeter::handle(const QByteArray& command) {
  if (silent_) return;
  logUntilNow();
  if (command.startsWith('D') && command.size() > 1) {
    bool ok = false;
    const qint64 seconds = command.mid(1).toLongLong(&ok);
    if (!ok) return;
    clockSeconds_ = seconds;
    clockOffsetSeconds_ += seconds - meterSeconds();
    answer("ok\r\n> ");
  } else if (command == "S") {
    if (loggingSeconds_ > 0) {
      answer(listing("S\r\n", {"DT,TP,RH,MO",
                               "s,\xB0"
                               "F,%,-",
                               QByteArray::number(meterSeconds()) + ",71.5,33.0,0"}));
      return;
    }
    answer(listing("S\r\n", snapshot_));
  } else if (command == "B") {
    if (cutLogAfter_ >= 0) {
      QByteArray cut = "B\r\n> ";
      for (const QByteArray& line : log_.mid(0, cutLogAfter_)) cut += line + "\r\n";
      cutLogAfter_ = -1;
      answer(cut);
      return;
    }
    if (listingHoldsLoggedMeanwhile_ && listingSeconds_ > 0.0) {
      // It reads its log to the end, which has grown meanwhile.
      Clock::advance(listingSeconds_);
      logUntilNow();
    }
    const QByteArray text = listing("B\r\n", log_);
    // Otherwise what the meter logs while it sends the listing is not in it.
    if (!listingHoldsLoggedMeanwhile_ && listingSeconds_ > 0.0) Clock::advance(listingSeconds_);
    logUntilNow();
    answer(text);
  } else if (command == "A") {
    if (clearLost_) return;
    // The clear takes its time; what the meter logs meanwhile goes with the log.
    if (clearSeconds_ > 0.0) Clock::advance(clearSeconds_);
    logUntilNow();
    for (qsizetype i = 0; i < logged_.size(); ++i)
      if (log_.contains(loggedLines_.at(i))) erased_.append(logged_.at(i));
    log_.clear();
    ++clears_;
    answer("> ");
  }
}

void FakeKestrelMeter::answer(const QByteArray& bytes) {
  QTimer::singleShot(kReplyPauseMs, this, [this, bytes] { pty_.write(bytes); });
}
