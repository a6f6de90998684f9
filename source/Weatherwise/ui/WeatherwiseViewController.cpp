#include "WeatherwiseViewController.h"

#include <QLabel>

WeatherwiseViewController::WeatherwiseViewController() = default;
WeatherwiseViewController::~WeatherwiseViewController() = default;

void WeatherwiseViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
  stationNameBanner()->setText(tr("WeatherWise Solar Pro"));
  stationDescription()->setText(tr("The Weatherwise Solar Pro family of weather stations connects to your computer via the USB port."));
}
