#include "FakeUltimeter.h"

FakeUltimeter::FakeUltimeter(QObject* parent) : QObject(parent) {
  // An adapter serves one client; a new one replaces the old.
  connect(&listener_, &AdapterListener::clientConnected, this, &FakeUltimeter::clientConnected);
  connect(&listener_, &AdapterListener::received, this, [this](const QByteArray& bytes) { received_ += bytes; });
  ticker_.setInterval(10);
  connect(&ticker_, &QTimer::timeout, this, &FakeUltimeter::tick);
  ticker_.start();
  connect(&pty_, &PseudoTerminalEndpoint::received, this, [this](const QByteArray& bytes) { received_ += bytes; });
}

FakeUltimeter::~FakeUltimeter() = default;

bool FakeUltimeter::listen(quint16 port) {
  if (!listener_.listen(port)) return false;
  port_ = listener_.port();
  return true;
}

void FakeUltimeter::stopListening() { listener_.close(); }

void FakeUltimeter::dropClient() { listener_.dropClient(); }

bool FakeUltimeter::openPty() {
  ptyOpen_ = pty_.open();
  return ptyOpen_;
}

void FakeUltimeter::closePty() {
  pty_.close();
  ptyOpen_ = false;
}

void FakeUltimeter::send(const QList<QByteArray>& lines) {
  for (const QByteArray& l : lines) queue_.push_back(l);
}

void FakeUltimeter::tick() {
  if (queue_.empty() || (!listener_.hasClient() && !ptyOpen_)) return;
  const QByteArray next = queue_.front();
  queue_.pop_front();
  listener_.write(next);
  if (ptyOpen_) pty_.write(next);
}

QByteArray FakeUltimeter::line(const QByteArray& header, const QList<int>& fields) {
  QByteArray text = header;
  for (int value : fields) {
    if (value == kMissing) {
      text += "----";
      continue;
    }
    const int word = value < 0 ? 0x10000 + value : value;
    text += QByteArray::number(word & 0xFFFF, 16).rightJustified(4, '0').toUpper();
  }
  return text + "\r\n";
}
