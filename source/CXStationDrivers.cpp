#include "CXStationDrivers.h"

#include "Davis/DavisAgent.h"

namespace CXStationDrivers {

QStringList builtAgentClasses() {
  // Reading a constant of each driver's registering file keeps that file in the program.
  static const QStringList classes{
      DavisAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("DavisAgent"),
  };
  return classes;
}

}  // namespace CXStationDrivers
