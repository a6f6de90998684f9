#include "TyconAgent.h"

#include "Agents/StationDriverDescriptor.h"

namespace {

const StationDriverRegistration<TyconAgent> kDriver({
    .className = QStringLiteral("TyconAgent"),
    .agentName = QStringLiteral("Tycon TP1080WC"),
    .agentDescription = QStringLiteral("The ProWeatherStation TP1080WC from Tycon Power Systems connects to your directly to your computer via the USB port."),
    .agentImage = QStringLiteral("FineOffset"),
    .viewControllerClass = QStringLiteral("TyconViewController"),
    .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
    .cwopStationCode = QStringLiteral("2"),
    .chooserPosition = 50,
});

}  // namespace

