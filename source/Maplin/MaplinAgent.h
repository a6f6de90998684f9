#pragma once
// The Maplin N96GY and N96FY: the Fine Offset console sold under its own brand. Everything but its row (name,
// description, picture, settings pane) is the Fine Offset agent's.

#include "FineOffset/FineOffsetAgent.h"

class MaplinAgent : public FineOffsetAgent {
  Q_OBJECT
};
