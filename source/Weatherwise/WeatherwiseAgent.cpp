#include "WeatherwiseAgent.h"

#include "Agents/StationDriverDescriptor.h"

namespace {

const StationDriverRegistration<WeatherwiseAgent> kDriver({
    .className = QStringLiteral("WeatherwiseAgent"),
    .agentName = QStringLiteral("Weatherwise Solar Pro"),
    .agentDescription = QStringLiteral("The Solar Pro Weather Station is provided by Weatherwise Instruments, a leading marketer of high quality professional weather monitoring equipment."),
    .agentImage = QStringLiteral("FineOffset"),
    .viewControllerClass = QStringLiteral("WeatherwiseViewController"),
    .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
    .cwopStationCode = QStringLiteral("2"),
    .chooserPosition = 30,
});

}  // namespace

