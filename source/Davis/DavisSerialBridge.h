#pragma once
// The serial bridge of the Davis agent. On a real port it relays like every bridge. On the
// emulation port it plays a console itself, so a site can be tried without a station: it answers
// the wake-up, NVER ("1.80", older than LOOP2), VER ("Apr 24 2002"), SETPER ("OK") and LOOP (ACK
// and one fixed packet) line by line, and leaves every other command unanswered, so the agent
// runs into its own time-outs there.
//
//   line read        replies written
//   ESC              "\n\r"
//   "NVER"           "\n\r", "OK\n\r", "1.80\n\r"
//   "VER"            "\n\r", "OK\n\r", "Apr 24 2002\n\r"
//   "SETPER ..."     "OK\n\r"
//   "LOOP ..."       ACK, the canned 99-byte record
//   anything else    nothing
//
// Each reply, once written, starts the read of the next line (time-out 1.0 s); a line that gets
// no reply starts none, so the emulation then waits without a time-out for the agent to go.

#include <QByteArray>

#include "Agents/SerialBridge.h"

class DavisSerialBridge : public SerialBridge {
  Q_OBJECT

 public:
  static constexpr double kLineTimeoutSeconds = 1.0;

  DavisSerialBridge() = default;

  // The 99 bytes the emulation answers LOOP with: a LOOP2-layout packet of 30.057 inHg, 82.2 F
  // and 42 % inside, 78.3 F and 59 % outside and 2 mph from 174 degrees, with its CRC.
  static QByteArray cannedLoopRecord();

  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  void didWriteData(AsyncSocket& sock, long tag) override;

 protected:
  // The emulation's client: read its first line.
  void writePacketToSocket(AsyncSocket& socket) override;

 private:
  // Tags of the emulation's writes: the last write of a reply starts the next line read.
  enum : long { kLineRead = 0, kReplyPart = 10, kReplyEnd = 11 };

  void readLine(AsyncSocket& socket);
  void reply(AsyncSocket& socket, const QList<QByteArray>& parts);
};
