#include "AmbientWeatherAgent.h"

#include "Agents/StationDriverDescriptor.h"

namespace {

const StationDriverRegistration<AmbientWeatherAgent> kDriver({
    .className = QStringLiteral("AmbientWeatherAgent"),
    .agentName = QStringLiteral("Ambient Weather Station Family"),
    .agentDescription = QStringLiteral("The Ambient Weather family of weather stations includes the WS-1080, WS-1090, WS-2080 and WS-2090. These stations connect directly to your computer via the USB port."),
    .agentImage = QStringLiteral("FineOffset"),
    .viewControllerClass = QStringLiteral("AmbientWeatherViewController"),
    .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
    .cwopStationCode = QStringLiteral("2"),
    .chooserPosition = 20,
});

}  // namespace

