#include "CXStationDrivers.h"

#include <typeinfo>

#include "AmbientWeather/AmbientWeatherAgent.h"
#include "Davis/DavisAgent.h"
#include "Maplin/MaplinAgent.h"
#include "NationalGeographic256NC/NG256NCAgent.h"
#include "OSWMR100/OSWMR100Agent.h"
#include "TyconPowerSystems/TyconAgent.h"
#include "Weatherwise/WeatherwiseAgent.h"

namespace CXStationDrivers {

namespace {

// Naming a driver's class makes the linker keep the file that registers it: its type information
// lives beside its virtual functions, which are defined there.
template <typename Agent>
QString built(const char* className) {
  return typeid(Agent).name() ? QString::fromLatin1(className) : QString();
}

}  // namespace

QStringList builtAgentClasses() {
  // Reading a constant of each driver's registering file keeps that file in the program.
  static const QStringList classes{
      DavisAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("DavisAgent"),
      built<AmbientWeatherAgent>("AmbientWeatherAgent"),
      built<WeatherwiseAgent>("WeatherwiseAgent"),
      built<MaplinAgent>("MaplinAgent"),
      built<TyconAgent>("TyconAgent"),
      built<NG256NCAgent>("NG256NCAgent"),
      built<OSWMR100Agent>("OSWMR100Agent"),
  };
  return classes;
}

}  // namespace CXStationDrivers
