#include "AmbientWeatherAgent.h"

namespace {

const ArchivableRegistration<AmbientWeatherAgent> kRegistration(QStringLiteral("AmbientWeatherAgent"));

}  // namespace

QString AmbientWeatherAgent::agentName() const { return QStringLiteral("Ambient Weather Station Family"); }

QString AmbientWeatherAgent::agentDescription() const {
  return QStringLiteral(
      "The Ambient Weather family of weather stations includes the WS-1080, WS-1090, WS-2080 and WS-2090. These stations connect directly to your computer via the USB port.");
}

QString AmbientWeatherAgent::agentImage() const { return QStringLiteral("FineOffset"); }

QString AmbientWeatherAgent::viewControllerClass() const { return QStringLiteral("AmbientWeatherViewController"); }
