#include "TyconViewController.h"

#include <QLabel>

#include "TyconPowerSystems/TyconAgent.h"
#include "USBPaneRegistry.h"
#include "USBStationsUI.h"

const bool USBStationsUI::detail::kTyconPaneLinked = true;

namespace {
const USBPaneRegistration<TyconViewController> kPane(QStringLiteral("TyconViewController"));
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
