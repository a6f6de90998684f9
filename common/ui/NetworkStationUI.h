#pragma once
// The panes and instrument windows of the network stations register themselves by name from
// their own files. The UI library is static and the linker keeps only files something refers to,
// so the program calls this once to keep them.

#include <QStringList>

namespace NetworkStationUI {

// The class names of the network stations' panes, instrument panels and windows, registered.
QStringList registeredClasses();

// One per registering file, defined there.
namespace detail {
extern const bool kTWIPanesLinked;
extern const bool kTWIInstrumentsLinked;
extern const bool kCWSPaneLinked;
extern const bool kCWSInstrumentsLinked;
extern const bool kWeatherHawkPaneLinked;
extern const bool kWeatherHawkInstrumentsLinked;
extern const bool kWUPaneLinked;
extern const bool kWUInstrumentsLinked;
}  // namespace detail

}  // namespace NetworkStationUI
