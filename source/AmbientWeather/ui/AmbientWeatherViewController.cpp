/*
 * Puts the brand's logo on the Fine Offset pane once the base class has woken it.
 */
#include "AmbientWeatherViewController.h"

#include <QLabel>

AmbientWeatherViewController::AmbientWeatherViewController() = default;
AmbientWeatherViewController::~AmbientWeatherViewController() = default;

void AmbientWeatherViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
}
