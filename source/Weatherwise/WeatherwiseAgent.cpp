#include "WeatherwiseAgent.h"

namespace {

const ArchivableRegistration<WeatherwiseAgent> kRegistration(QStringLiteral("WeatherwiseAgent"));

}  // namespace

QString WeatherwiseAgent::agentName() const { return QStringLiteral("Weatherwise Solar Pro"); }

QString WeatherwiseAgent::agentDescription() const {
  return QStringLiteral(
      "The Solar Pro Weather Station is provided by Weatherwise Instruments, a leading marketer of high quality professional weather monitoring equipment.");
}

QString WeatherwiseAgent::agentImage() const { return QStringLiteral("FineOffset"); }

QString WeatherwiseAgent::viewControllerClass() const { return QStringLiteral("WeatherwiseViewController"); }
