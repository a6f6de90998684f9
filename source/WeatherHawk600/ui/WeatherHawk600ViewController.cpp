#include "WeatherHawk600ViewController.h"

#include "ui/AgentViewControllerRegistry.h"

namespace {
const AgentViewControllerRegistration<WeatherHawk600ViewController> kPane(QStringLiteral("WeatherHawk600ViewController"));
}
