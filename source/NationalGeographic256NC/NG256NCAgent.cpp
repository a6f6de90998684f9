#include "NG256NCAgent.h"

namespace {

const ArchivableRegistration<NG256NCAgent> kRegistration(QStringLiteral("NG256NCAgent"));

}  // namespace

QString NG256NCAgent::agentName() const { return QStringLiteral("National Geographic 256NC"); }

QString NG256NCAgent::agentDescription() const {
  return QStringLiteral(
      "The National Geographic 256NC Wireless Weather Station connects to your directly to your computer via the USB port.");
}

QString NG256NCAgent::agentImage() const { return QStringLiteral("NG256NC"); }

QString NG256NCAgent::viewControllerClass() const { return QStringLiteral("NG256NCViewController"); }
