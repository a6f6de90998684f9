#pragma once
// The panes and instrument windows of the USB stations (the Fine Offset family, its five brands
// and the Oregon Scientific WMR100) register themselves by name from their own files, and their
// pictures (station pictures for the new-site list, brand logos) are built-in resources. The UI
// library is static and the linker keeps only what something refers to, so the program calls
// registeredClasses() once, before the first new site or open.

#include <QStringList>

namespace USBStationsUI {

// Makes sure every pane and instrument window class of the USB stations is registered and
// their pictures are loaded; answers the class names.
QStringList registeredClasses();

// One per registering file, defined there.
namespace detail {
extern const bool kFineOffsetPaneLinked;
extern const bool kFineOffsetPanelLinked;
extern const bool kFineOffsetWindowLinked;
extern const bool kWMR100PaneLinked;
extern const bool kWMR100PanelLinked;
extern const bool kWMR100WindowLinked;
extern const bool kAmbientWeatherPaneLinked;
extern const bool kWeatherwisePaneLinked;
extern const bool kMaplinPaneLinked;
extern const bool kTyconPaneLinked;
extern const bool kNG256NCPaneLinked;
}  // namespace detail

}  // namespace USBStationsUI
