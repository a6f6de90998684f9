#pragma once
// The Tycon Power Systems TP1080WC: the Fine Offset console sold under its own brand. Everything but its row (name,
// description, picture, settings pane) is the Fine Offset agent's.

#include "FineOffset/FineOffsetAgent.h"

class TyconAgent : public FineOffsetAgent {
  Q_OBJECT
};
