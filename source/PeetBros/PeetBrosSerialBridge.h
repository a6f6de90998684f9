#pragma once
// The serial bridge of the ULTIMETER agent. On a real port it relays like every bridge. On the
// emulation port it plays a station in packet mode, so a site can be tried without one: it sends
// the same packet-mode record of zeros (PeetBrosProtocol::emulationLine()) once a second, as long
// as the agent stays connected. The first line goes out as the agent connects; each further line
// one second after the previous one was written, so the site database receives a reading a
// second and not as many as the link can carry.

#include <QPointer>

#include "Agents/SerialBridge.h"
#include "TimerClock.h"

class PeetBrosSerialBridge : public SerialBridge {
  Q_OBJECT

 public:
  static constexpr double kWriteTimeoutSeconds = 1.0;
  static constexpr int kLineIntervalMs = 1000;

  PeetBrosSerialBridge();

  void didWriteData(AsyncSocket& sock, long tag) override;

 protected:
  // The emulation's client: its first line at once.
  void writePacketToSocket(AsyncSocket& socket) override;

 private:
  void writeNextLine();

  ClockTimer pace_;
  QPointer<AsyncSocket> emulationClient_;
};
