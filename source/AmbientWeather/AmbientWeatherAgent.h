#pragma once
// The Ambient Weather WS-1080 family: the Fine Offset console sold under its own brand. Everything but its row (name,
// description, picture, settings pane) is the Fine Offset agent's.

#include "FineOffset/FineOffsetAgent.h"

class AmbientWeatherAgent : public FineOffsetAgent {
  Q_OBJECT
};
