#pragma once
// The serial bridge of the Kestrel agent. On a real port it relays like every bridge. On the
// emulation port it stands in for the meter as far as a first command: it reads the agent's
// first command line (up to CR, within 2 s) and answers "OK\r", and nothing after that, so the
// agent's wait for the command's echo runs into its time-out.

#include <QByteArray>

#include "Agents/SerialBridge.h"

class KestrelSerialBridge : public SerialBridge {
  Q_OBJECT

 public:
  static constexpr double kReadTimeoutSeconds = 2.0;
  static constexpr double kWriteTimeoutSeconds = 1.0;

  KestrelSerialBridge() = default;

  // The emulation's answer to the first command line.
  static QByteArray emulationAnswer() { return QByteArrayLiteral("OK\r"); }

  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  void didWriteData(AsyncSocket& sock, long tag) override;

 protected:
  // The emulation's client: read its first command line.
  void writePacketToSocket(AsyncSocket& socket) override;
};
