#include "FakeKestrelMeter.h"

#include <QTimer>

namespace {

constexpr int kReplyPauseMs = 5;

}  // namespace

FakeKestrelMeter::FakeKestrelMeter(QObject* parent) : QObject(parent) {
  connect(&pty_, &PseudoTerminalEndpoint::received, this, &FakeKestrelMeter::feed);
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
  if (command.startsWith('D') && command.size() > 1) {
    bool ok = false;
    const qint64 seconds = command.mid(1).toLongLong(&ok);
    if (!ok) return;
    clockSeconds_ = seconds;
    answer("ok\r\n> ");
  } else if (command == "S") {
    answer(listing("S\r\n", snapshot_));
  } else if (command == "B") {
    if (cutLogAfter_ >= 0) {
      QByteArray cut = "B\r\n> ";
      for (const QByteArray& line : log_.mid(0, cutLogAfter_)) cut += line + "\r\n";
      cutLogAfter_ = -1;
      answer(cut);
      return;
    }
    answer(listing("B\r\n", log_));
  } else if (command == "A") {
    if (clearLost_) return;
    log_.clear();
    ++clears_;
    answer("> ");
  }
}

void FakeKestrelMeter::answer(const QByteArray& bytes) {
  QTimer::singleShot(kReplyPauseMs, this, [this, bytes] { pty_.write(bytes); });
}
