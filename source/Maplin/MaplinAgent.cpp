#include "MaplinAgent.h"

#include "Agents/StationDriverDescriptor.h"

namespace {

const StationDriverRegistration<MaplinAgent> kDriver({
    .className = QStringLiteral("MaplinAgent"),
    .agentName = QStringLiteral("Maplin N96GY/N96FY"),
    .agentDescription = QStringLiteral("Maplin is an electronics company in the United Kingdom which sells the USB Wireless Touchscreen Weather Forecaster models N96GY and N96FY. These stations connect to your directly to your computer via the USB port."),
    .agentImage = QStringLiteral("FineOffset"),
    .viewControllerClass = QStringLiteral("MaplinViewController"),
    .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
    .cwopStationCode = QStringLiteral("2"),
    .chooserPosition = 40,
});

}  // namespace

