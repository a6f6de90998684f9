#include "MaplinViewController.h"

#include <QLabel>

#include "Maplin/MaplinAgent.h"
#include "ui/AgentViewControllerRegistry.h"


namespace {
const AgentViewControllerRegistration<MaplinViewController> kPane(QStringLiteral("MaplinViewController"));
}

MaplinViewController::MaplinViewController() = default;
MaplinViewController::~MaplinViewController() = default;

void MaplinViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
  // The class's own texts, whatever the agent: MaplinAgent answers them as class information.
  const MaplinAgent brand;
  stationNameBanner()->setText(brand.agentName());
  stationDescription()->setText(brand.agentDescription());
}
