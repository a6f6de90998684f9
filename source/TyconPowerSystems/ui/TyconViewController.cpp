#include "TyconViewController.h"

#include <QLabel>

#include "TyconPowerSystems/TyconAgent.h"
#include "ui/AgentViewControllerRegistry.h"


namespace {
const AgentViewControllerRegistration<TyconViewController> kPane(QStringLiteral("TyconViewController"));
}

TyconViewController::TyconViewController() = default;
TyconViewController::~TyconViewController() = default;

void TyconViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
  // The class's own texts, whatever the agent: TyconAgent answers them as class information.
  const TyconAgent brand;
  stationNameBanner()->setText(brand.agentName());
  stationDescription()->setText(brand.agentDescription());
}
