#include "CXStationDrivers.h"

#include "Davis/DavisAgent.h"
#include "Kestrel/KestrelAgent.h"
#include "PeetBros/PeetBrosAgent.h"

namespace CXStationDrivers {

QStringList builtAgentClasses() {
  // Reading a constant of each driver's registering file keeps that file in the program.
  static const QStringList classes{
      DavisAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("DavisAgent"),
      PeetBrosAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("PeetBrosAgent"),
      KestrelAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("KestrelAgent"),
  };
  return classes;
}

}  // namespace CXStationDrivers
