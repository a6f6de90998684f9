#include "MaplinAgent.h"

namespace {

const ArchivableRegistration<MaplinAgent> kRegistration(QStringLiteral("MaplinAgent"));

}  // namespace

QString MaplinAgent::agentName() const { return QStringLiteral("Maplin N96GY/N96FY"); }

QString MaplinAgent::agentDescription() const {
  return QStringLiteral(
      "Maplin is an electronics company in the United Kingdom which sells the USB Wireless Touchscreen Weather Forecaster models N96GY and N96FY. These stations connect to your directly to your computer via the USB port.");
}

QString MaplinAgent::agentImage() const { return QStringLiteral("FineOffset"); }

QString MaplinAgent::viewControllerClass() const { return QStringLiteral("MaplinViewController"); }
