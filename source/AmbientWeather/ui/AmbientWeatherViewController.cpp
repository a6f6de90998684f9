#include "AmbientWeatherViewController.h"

#include <QLabel>

#include "USBPaneRegistry.h"
#include "USBStationsUI.h"

const bool USBStationsUI::detail::kAmbientWeatherPaneLinked = true;

namespace {
const USBPaneRegistration<AmbientWeatherViewController> kPane(QStringLiteral("AmbientWeatherViewController"));
}

AmbientWeatherViewController::AmbientWeatherViewController() = default;
AmbientWeatherViewController::~AmbientWeatherViewController() = default;

void AmbientWeatherViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
}
