#pragma once
// The Maplin N96GY and N96FY: the Fine Offset console sold under its own brand. Everything but the class information and
// the settings pane is the Fine Offset agent's.

#include "FineOffset/FineOffsetAgent.h"

class MaplinAgent : public FineOffsetAgent {
  Q_OBJECT

 public:
  QString archiveClassName() const override { return QStringLiteral("MaplinAgent"); }
  QString agentName() const override;
  QString agentDescription() const override;
  QString agentImage() const override;
  QString viewControllerClass() const override;
};
