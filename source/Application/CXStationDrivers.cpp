#include "CXStationDrivers.h"

#include <typeinfo>

#include "AmbientWeather/AmbientWeatherAgent.h"
#include "CWSMicroServer/CWSMicroServerAgent.h"
#include "Davis/DavisAgent.h"
#include "Kestrel/KestrelAgent.h"
#include "Maplin/MaplinAgent.h"
#include "NationalGeographic256NC/NG256NCAgent.h"
#include "OSWMR100/OSWMR100Agent.h"
#include "PeetBros/PeetBrosAgent.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/TWIWRLWLSAgent.h"
#include "TyconPowerSystems/TyconAgent.h"
#include "WeatherHawk600/WeatherHawk600Agent.h"
#include "WeatherHawkSignatureSeries/WeatherHawkSignatureAgent.h"
#include "WeatherUnderground/WUAgent.h"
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
      RainWiseCC3000Agent::kAgentName.isEmpty() ? QString() : QStringLiteral("RainWiseCC3000Agent"),
      RainWiseWS2000Agent::kAgentName.isEmpty() ? QString() : QStringLiteral("RainWiseWS2000Agent"),
      PeetBrosAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("PeetBrosAgent"),
      KestrelAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("KestrelAgent"),
      WeatherHawk600Agent::kAgentName.isEmpty() ? QString() : QStringLiteral("WeatherHawk600Agent"),
      WeatherHawkSignatureAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("WeatherHawkSignatureAgent"),
      CWSMicroServerAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("CWSMicroServerAgent"),
      TWIAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("TWIAgent"),
      TWIWRLWLSAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("TWIWRLWLSAgent"),
      WUAgent::kAgentName.isEmpty() ? QString() : QStringLiteral("WUAgent"),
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
