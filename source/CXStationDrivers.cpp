#include "CXStationDrivers.h"

#include "Davis/DavisAgent.h"
#include "RainWiseCC3000/RainWiseCC3000Agent.h"
#include "RainWiseWS2000/RainWiseWS2000Agent.h"

namespace CXStationDrivers {

QStringList builtAgentClasses() {
  // Reading a constant of each driver's registering file keeps that file in the program.
  static const QStringList classes{
      DavisAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("DavisAgent"),
      RainWiseCC3000Agent::kAgentName.isEmpty() ? QString() : QStringLiteral("RainWiseCC3000Agent"),
      RainWiseWS2000Agent::kAgentName.isEmpty() ? QString() : QStringLiteral("RainWiseWS2000Agent"),
  };
  return classes;
}

}  // namespace CXStationDrivers
