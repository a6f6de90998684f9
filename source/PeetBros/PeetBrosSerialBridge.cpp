#include "PeetBrosSerialBridge.h"

#include "PeetBrosProtocol.h"

namespace {

constexpr long kLineTag = 0;

}  // namespace

PeetBrosSerialBridge::PeetBrosSerialBridge() {
  pace_.setSingleShot(true);
  pace_.setInterval(kLineIntervalMs);
  connect(&pace_, &ClockTimer::timeout, this, &PeetBrosSerialBridge::writeNextLine);
}

void PeetBrosSerialBridge::writePacketToSocket(AsyncSocket& socket) {
  emulationClient_ = &socket;
  pace_.stop();
  socket.writeData(PeetBrosProtocol::emulationLine(), kWriteTimeoutSeconds, kLineTag);
}

void PeetBrosSerialBridge::didWriteData(AsyncSocket& sock, long tag) {
  if (!emulation()) {
    SerialBridge::didWriteData(sock, tag);
    return;
  }
  if (&sock == childSocket() && &sock == emulationClient_.data() && tag == kLineTag) pace_.start();
}

void PeetBrosSerialBridge::writeNextLine() {
  // The client may have gone (or been replaced) during the pause.
  AsyncSocket* client = childSocket();
  if (!emulation() || !client || client != emulationClient_.data()) return;
  client->writeData(PeetBrosProtocol::emulationLine(), kWriteTimeoutSeconds, kLineTag);
}
