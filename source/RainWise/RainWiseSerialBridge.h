#pragma once
// The serial bridge both RainWise loggers use. On a real port it relays like every bridge. On the
// emulation port it stands in for a logger only as far as the first acknowledgement: a new client
// receives "OK" and then CR LF, and nothing else; no command is read or answered, so an agent on
// the emulation port runs into its own read time-out at the next step.

#include "Agents/SerialBridge.h"

class RainWiseSerialBridge : public SerialBridge {
  Q_OBJECT

 public:
  static constexpr double kEmulationWriteTimeoutSeconds = 1.0;

 protected:
  void writePacketToSocket(AsyncSocket& socket) override;
};

class RainWiseCC3000SerialBridge : public RainWiseSerialBridge {
  Q_OBJECT
};
