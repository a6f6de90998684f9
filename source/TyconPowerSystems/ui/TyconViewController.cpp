#include "TyconViewController.h"

#include <QLabel>

#include "TyconPowerSystems/TyconAgent.h"

TyconViewController::TyconViewController() = default;
TyconViewController::~TyconViewController() = default;

void TyconViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
  // The class's own texts, whatever the agent: TyconAgent answers them from its row.
  const TyconAgent brand;
  stationNameBanner()->setText(brand.agentName());
  stationDescription()->setText(brand.agentDescription());
}
