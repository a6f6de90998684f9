#include "NG256NCAgent.h"

#include "Agents/StationDriverDescriptor.h"

namespace {

const StationDriverRegistration<NG256NCAgent> kDriver({
    .className = QStringLiteral("NG256NCAgent"),
    .agentName = QStringLiteral("National Geographic 256NC"),
    .agentDescription = QStringLiteral("The National Geographic 256NC Wireless Weather Station connects to your directly to your computer via the USB port."),
    .agentImage = QStringLiteral("NG256NC"),
    .viewControllerClass = QStringLiteral("NG256NCViewController"),
    .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
    .cwopStationCode = QStringLiteral("2"),
    .chooserPosition = 60,
});

}  // namespace

