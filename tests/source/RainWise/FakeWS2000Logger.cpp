#include "FakeWS2000Logger.h"

#include <QTimer>

FakeWS2000Logger::FakeWS2000Logger(QObject* parent) : FakeLoggerEngine(parent) {}

void FakeWS2000Logger::resetConversation() {
  ++generation_;
  buffer_.clear();
}

void FakeWS2000Logger::answer(const QByteArray& bytes) {
  const quint64 generation = generation_;
  QTimer::singleShot(0, this, [this, bytes, generation] {
    if (generation == generation_) emit output(bytes);
  });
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
      buffer_.append(byte);
    }
  }
}

void FakeWS2000Logger::handleCommand(const QByteArray& command) {
  const auto n = [](double value, int decimals) { return QByteArray::number(value, 'f', decimals); };
  if (command.startsWith(":K") && command.size() == 12) {
    clockSetTo_ = command.mid(2);
    answer("K\r\n");
  } else if (command == ":Q") {
    answer(countReply_.value_or(">" + QByteArray::number(memory_.size())) + "\r\n");
  } else if (command == ":O") {
    QByteArray listing;
    for (const QByteArray& line : memory_) listing += line + "\r\n";
    answer(listing + "OK\r\n");
  } else if (command == ":Z") {
    if (clearLost_) {
      const quint64 generation = generation_;
      QTimer::singleShot(20, this, [this, generation] {
        if (generation == generation_) emit disconnectRequested();
      });
      return;
    }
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
    QList<QByteArray> fields = {">D",           "03/14",          "11:00",       n(r.temperature, 1),
                                QByteArray::number(r.humidity), n(r.pressure, 2), QByteArray::number(r.windDirection),
                                n(r.windSpeed, 1), "12.0",        n(r.rain, 2),  n(r.stationBattery, 1),
                                n(r.windChill, 1)};
    if (fault_ == Fault::ShortLine) fields.removeLast();
    answer(fields.join(',') + "\r\n");
  }
}
