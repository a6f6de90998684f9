#include "MaplinViewController.h"

#include <QLabel>

#include "Maplin/MaplinAgent.h"

MaplinViewController::MaplinViewController() = default;
MaplinViewController::~MaplinViewController() = default;

void MaplinViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
  // The class's own texts, whatever the agent: MaplinAgent answers them from its row.
  const MaplinAgent brand;
  stationNameBanner()->setText(brand.agentName());
  stationDescription()->setText(brand.agentDescription());
}
