#include "PseudoTerminalEndpoint.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

PseudoTerminalEndpoint::PseudoTerminalEndpoint(QObject* parent) : QObject(parent) {}

PseudoTerminalEndpoint::~PseudoTerminalEndpoint() { close(); }

bool PseudoTerminalEndpoint::open() {
  close();
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
  termios settings{};
  if (::tcgetattr(slave_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  slavePath_ = QString::fromLocal8Bit(name);
  readNotifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
  connect(readNotifier_.get(), &QSocketNotifier::activated, this, &PseudoTerminalEndpoint::readMaster);
  writeNotifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
  writeNotifier_->setEnabled(false);
  connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &PseudoTerminalEndpoint::flushMaster);
  return true;
}

void PseudoTerminalEndpoint::close() {
  readNotifier_.reset();
  writeNotifier_.reset();
  pendingOutput_.clear();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = -1;
  slave_ = -1;
  slavePath_.clear();
}

void PseudoTerminalEndpoint::write(const QByteArray& bytes) {
  if (master_ < 0) return;
  pendingOutput_ += bytes;
  flushMaster();
}

void PseudoTerminalEndpoint::readMaster() {
  char chunk[512];
  for (;;) {
    const ssize_t count = ::read(master_, chunk, sizeof chunk);
    if (count > 0) {
      emit received(QByteArray(chunk, static_cast<qsizetype>(count)));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return;
  }
}

void PseudoTerminalEndpoint::flushMaster() {
  while (!pendingOutput_.isEmpty()) {
    const ssize_t count = ::write(master_, pendingOutput_.constData(), static_cast<size_t>(pendingOutput_.size()));
    if (count > 0) {
      pendingOutput_.remove(0, static_cast<qsizetype>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && errno == EAGAIN) {
      if (writeNotifier_) writeNotifier_->setEnabled(true);
      return;
    } else {
      pendingOutput_.clear();
    }
  }
  if (writeNotifier_) writeNotifier_->setEnabled(false);
}
