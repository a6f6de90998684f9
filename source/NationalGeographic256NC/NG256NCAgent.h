#pragma once
// The National Geographic 256NC: the Fine Offset console sold under its own brand. Everything but its row (name,
// description, picture, settings pane) is the Fine Offset agent's.

#include "FineOffset/FineOffsetAgent.h"

class NG256NCAgent : public FineOffsetAgent {
  Q_OBJECT
};
