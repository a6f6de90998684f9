#pragma once
// The Weatherwise Solar Pro: the Fine Offset console sold under its own brand. Everything but its row (name,
// description, picture, settings pane) is the Fine Offset agent's.

#include "FineOffset/FineOffsetAgent.h"

class WeatherwiseAgent : public FineOffsetAgent {
  Q_OBJECT
};
