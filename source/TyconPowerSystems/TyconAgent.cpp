#include "TyconAgent.h"

namespace {

const ArchivableRegistration<TyconAgent> kRegistration(QStringLiteral("TyconAgent"));

}  // namespace

QString TyconAgent::agentName() const { return QStringLiteral("Tycon TP1080WC"); }

QString TyconAgent::agentDescription() const {
  return QStringLiteral(
      "The ProWeatherStation TP1080WC from Tycon Power Systems connects to your directly to your computer via the USB port.");
}

QString TyconAgent::agentImage() const { return QStringLiteral("FineOffset"); }

QString TyconAgent::viewControllerClass() const { return QStringLiteral("TyconViewController"); }
