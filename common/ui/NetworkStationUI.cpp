#include "NetworkStationUI.h"

namespace NetworkStationUI {

QStringList registeredClasses() {
  // Reading each registering file's flag makes the linker keep that file.
  QStringList names;
  if (detail::kTWIPanesLinked) names << QStringLiteral("TWIViewController") << QStringLiteral("TWIWRLWLSViewController");
  if (detail::kTWIInstrumentsLinked)
    names << QStringLiteral("TWIInstrumentViewController") << QStringLiteral("TWIInstrumentWindowController")
          << QStringLiteral("TWIWRLWLSInstrumentViewController") << QStringLiteral("TWIWRLWLSInstrumentWindowController");
  if (detail::kCWSPaneLinked) names << QStringLiteral("CWSMicroServerViewController");
  if (detail::kCWSInstrumentsLinked)
    names << QStringLiteral("CWSMicroServerInstrumentViewController")
          << QStringLiteral("CWSMicroServerInstrumentWindowController");
  if (detail::kWeatherHawkPaneLinked) names << QStringLiteral("WeatherHawk600ViewController");
  if (detail::kWeatherHawkInstrumentsLinked)
    names << QStringLiteral("WeatherHawk600InstrumentViewController")
          << QStringLiteral("WeatherHawk600InstrumentWindowController");
  if (detail::kWUPaneLinked) names << QStringLiteral("WUViewController");
  if (detail::kWUInstrumentsLinked)
    names << QStringLiteral("WUInstrumentViewController") << QStringLiteral("WUInstrumentWindowController");
  return names;
}

}  // namespace NetworkStationUI
