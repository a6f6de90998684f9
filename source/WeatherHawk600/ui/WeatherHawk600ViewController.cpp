#include "WeatherHawk600ViewController.h"

#include "NetworkPaneRegistration.h"
#include "NetworkStationUI.h"

const bool NetworkStationUI::detail::kWeatherHawkPaneLinked = true;

namespace {
const NetworkPaneRegistration<WeatherHawk600ViewController> kPane(QStringLiteral("WeatherHawk600ViewController"));
}
