#include "NG256NCViewController.h"

#include <QLabel>

#include "NationalGeographic256NC/NG256NCAgent.h"

NG256NCViewController::NG256NCViewController() = default;
NG256NCViewController::~NG256NCViewController() = default;

void NG256NCViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
  // The class's own texts, whatever the agent: NG256NCAgent answers them from its row.
  const NG256NCAgent brand;
  stationNameBanner()->setText(brand.agentName());
  stationDescription()->setText(brand.agentDescription());
}
