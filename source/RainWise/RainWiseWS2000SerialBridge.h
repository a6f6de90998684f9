#pragma once
// The WS-2000's serial bridge: the RainWise bridge (its emulation answers "OK" CR LF once).

#include "RainWiseSerialBridge.h"

class RainWiseWS2000SerialBridge : public RainWiseSerialBridge {
  Q_OBJECT
};
