#include "DavisSerialBridge.h"

#include "DavisProtocol.h"

namespace {

// The emulation's LOOP answer: a LOOP2-layout packet (type byte 1) with "\n\r" at 95 and the
// CRC 0xA8B0 (high byte first) over the rest.
constexpr unsigned char kCannedLoopRecord[DavisProtocol::kLoopPacketSize] = {
    0x4C, 0x4F, 0x4F, 0x00, 0x01, 0xFF, 0x7F, 0x69, 0x75, 0x36, 0x03, 0x2A, 0x0F, 0x03, 0x02, 0xFF,  //
    0xAE, 0x00, 0x10, 0x00, 0x11, 0x00, 0x03, 0x00, 0xB3, 0x00, 0xFF, 0x7F, 0xFF, 0x7F, 0x3F, 0x00,  //
    0xFF, 0x3B, 0xFF, 0x4F, 0x00, 0x4E, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00,  //
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0xE1,  //
    0xFF, 0x25, 0x75, 0x25, 0x75, 0x6D, 0x75, 0xFF, 0x05, 0x0A, 0x02, 0x13, 0x0E, 0x01, 0x02, 0x19,  //
    0x06, 0x02, 0x02, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0x0A,  //
    0x0D, 0xA8, 0xB0,
};

// The emulation's EEPROM setup (EEBRD 2B 03): a 0.01 in collector, a rain season from January and
// the console's factory archive period of 30 minutes, after the ACK and followed by their CRC.
QByteArray cannedConsoleSetup() {
  QByteArray setup("\x00\x01\x1e", 3);
  const std::uint16_t crc = DavisProtocol::crc16(setup);
  setup.append(static_cast<char>(crc >> 8)).append(static_cast<char>(crc & 0xFF));
  return QByteArray(1, DavisProtocol::kAck) + setup;
}

}  // namespace

QByteArray DavisSerialBridge::cannedLoopRecord() {
  return QByteArray(reinterpret_cast<const char*>(kCannedLoopRecord), sizeof kCannedLoopRecord);
}

void DavisSerialBridge::writePacketToSocket(AsyncSocket& socket) { readLine(socket); }

void DavisSerialBridge::readLine(AsyncSocket& socket) {
  socket.readDataToData(QByteArrayLiteral("\n"), kLineTimeoutSeconds, kLineRead);
}

void DavisSerialBridge::reply(AsyncSocket& socket, const QList<QByteArray>& parts) {
  for (qsizetype i = 0; i < parts.size(); ++i)
    socket.writeData(parts[i], kLineTimeoutSeconds, i + 1 == parts.size() ? kReplyEnd : kReplyPart);
}

void DavisSerialBridge::didReadData(AsyncSocket& sock, const QByteArray& data, long tag) {
  if (!emulation()) {
    SerialBridge::didReadData(sock, data, tag);
    return;
  }
  if (&sock != childSocket()) return;
  const QByteArray line = data.chopped(1);
  if (line == QByteArray(1, DavisProtocol::kEscape)) {
    reply(sock, {QByteArrayLiteral("\n\r")});
  } else if (line == "NVER") {
    reply(sock, {QByteArrayLiteral("\n\r"), QByteArrayLiteral("OK\n\r"), QByteArrayLiteral("1.80\n\r")});
  } else if (line == "VER") {
    reply(sock, {QByteArrayLiteral("\n\r"), QByteArrayLiteral("OK\n\r"), QByteArrayLiteral("Apr 24 2002\n\r")});
  } else if (line.startsWith("SETPER")) {
    reply(sock, {QByteArrayLiteral("OK\n\r")});
  } else if (line == "EEBRD 2B 03") {
    reply(sock, {cannedConsoleSetup()});
  } else if (line.startsWith("LOOP")) {
    reply(sock, {QByteArray(1, DavisProtocol::kAck), cannedLoopRecord()});
  }
  // Anything else goes unanswered.
}

void DavisSerialBridge::didWriteData(AsyncSocket& sock, long tag) {
  if (!emulation()) {
    SerialBridge::didWriteData(sock, tag);
    return;
  }
  if (&sock == childSocket() && tag == kReplyEnd) readLine(sock);
}
