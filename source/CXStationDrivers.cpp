#include "CXStationDrivers.h"

#include "CWSMicroServer/CWSMicroServerAgent.h"
#include "Davis/DavisAgent.h"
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
