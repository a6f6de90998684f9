#include "AmbientWeatherViewController.h"

#include <QLabel>

#include "ui/AgentViewControllerRegistry.h"


namespace {
const AgentViewControllerRegistration<AmbientWeatherViewController> kPane(QStringLiteral("AmbientWeatherViewController"));
}

AmbientWeatherViewController::AmbientWeatherViewController() = default;
AmbientWeatherViewController::~AmbientWeatherViewController() = default;

void AmbientWeatherViewController::awakeFromNib() {
  FineOffsetViewController::awakeFromNib();
  setLogoImage(logoImageName());
}
