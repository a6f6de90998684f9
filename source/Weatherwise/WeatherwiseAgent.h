#pragma once
// The Weatherwise Solar Pro: the Fine Offset console sold under its own brand. Everything but the class information and
// the settings pane is the Fine Offset agent's.

#include "FineOffset/FineOffsetAgent.h"

class WeatherwiseAgent : public FineOffsetAgent {
  Q_OBJECT

 public:
  QString archiveClassName() const override { return QStringLiteral("WeatherwiseAgent"); }
  QString agentName() const override;
  QString agentDescription() const override;
  QString agentImage() const override;
  QString viewControllerClass() const override;
};
