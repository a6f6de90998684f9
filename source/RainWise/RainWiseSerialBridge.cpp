/*
 * Sends an emulation client one acknowledgement line as two writes, text before terminator.
 */
#include "RainWiseSerialBridge.h"

void RainWiseSerialBridge::writePacketToSocket(AsyncSocket& socket) {
  socket.writeData(QByteArrayLiteral("OK"), kEmulationWriteTimeoutSeconds, 0);
  socket.writeData(QByteArrayLiteral("\r\n"), kEmulationWriteTimeoutSeconds, 0);
}
