#include "CXStationDrivers.h"

#include "Davis/DavisAgent.h"
#include "RainWiseCC3000/RainWiseCC3000Agent.h"
#include "RainWiseWS2000/RainWiseWS2000Agent.h"
#include "Kestrel/KestrelAgent.h"
#include "PeetBros/PeetBrosAgent.h"

namespace CXStationDrivers {

QStringList builtAgentClasses() {
  // Reading a constant of each driver's registering file keeps that file in the program.
  static const QStringList classes{
      DavisAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("DavisAgent"),
      RainWiseCC3000Agent::kAgentName.isEmpty() ? QString() : QStringLiteral("RainWiseCC3000Agent"),
      RainWiseWS2000Agent::kAgentName.isEmpty() ? QString() : QStringLiteral("RainWiseWS2000Agent"),
      PeetBrosAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("PeetBrosAgent"),
      KestrelAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("KestrelAgent"),
  };
  return classes;
}

}  // namespace CXStationDrivers
