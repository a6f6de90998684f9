#include "KestrelSerialBridge.h"

namespace {

constexpr long kCommandTag = 0;

}  // namespace

void KestrelSerialBridge::writePacketToSocket(AsyncSocket& socket) {
  socket.readDataToData(QByteArrayLiteral("\r"), kReadTimeoutSeconds, kCommandTag);
}

void KestrelSerialBridge::didReadData(AsyncSocket& sock, const QByteArray& data, long tag) {
  if (!emulation()) {
    SerialBridge::didReadData(sock, data, tag);
    return;
  }
  if (&sock != childSocket() || tag != kCommandTag) return;
  // Only the first command is answered; no further read is made.
  sock.writeData(emulationAnswer(), kWriteTimeoutSeconds, kCommandTag);
}

void KestrelSerialBridge::didWriteData(AsyncSocket& sock, long tag) {
  if (!emulation()) SerialBridge::didWriteData(sock, tag);
}
