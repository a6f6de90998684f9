#include "CXStationDrivers.h"

#include "CWSMicroServer/CWSMicroServerAgent.h"
#include "Davis/DavisAgent.h"
#include "RainWiseCC3000/RainWiseCC3000Agent.h"
#include "RainWiseWS2000/RainWiseWS2000Agent.h"
#include "Kestrel/KestrelAgent.h"
#include "PeetBros/PeetBrosAgent.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/TWIWRLWLSAgent.h"
#include "WeatherHawk600/WeatherHawk600Agent.h"
#include "WeatherHawkSignatureSeries/WeatherHawkSignatureAgent.h"
#include "WeatherUnderground/WUAgent.h"

namespace CXStationDrivers {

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
  };
  return classes;
}

}  // namespace CXStationDrivers
