#include "USBStationsUI.h"

#include <mutex>

// Resource initialisers are global functions; Q_INIT_RESOURCE cannot be used inside a namespace.
static void initUSBStationPictures() {
  Q_INIT_RESOURCE(FineOffsetImages);
  Q_INIT_RESOURCE(OSWMR100Images);
  Q_INIT_RESOURCE(AmbientWeatherImages);
  Q_INIT_RESOURCE(WeatherwiseImages);
  Q_INIT_RESOURCE(MaplinImages);
  Q_INIT_RESOURCE(TyconImages);
  Q_INIT_RESOURCE(NG256NCImages);
}

namespace USBStationsUI {

QStringList registeredClasses() {
  static std::once_flag once;
  std::call_once(once, initUSBStationPictures);
  // Reading each registering file's flag makes the linker keep that file.
  const std::pair<bool, const char*> classes[] = {
      {detail::kFineOffsetPaneLinked, "FineOffsetViewController"},
      {detail::kFineOffsetPanelLinked, "FineOffsetInstrumentViewController"},
      {detail::kFineOffsetWindowLinked, "FineOffsetInstrumentWindowController"},
      {detail::kWMR100PaneLinked, "OSWMR100ViewController"},
      {detail::kWMR100PanelLinked, "OSWMR100InstrumentViewController"},
      {detail::kWMR100WindowLinked, "OSWMR100InstrumentWindowController"},
      {detail::kAmbientWeatherPaneLinked, "AmbientWeatherViewController"},
      {detail::kWeatherwisePaneLinked, "WeatherwiseViewController"},
      {detail::kMaplinPaneLinked, "MaplinViewController"},
      {detail::kTyconPaneLinked, "TyconViewController"},
      {detail::kNG256NCPaneLinked, "NG256NCViewController"},
  };
  QStringList names;
  for (const auto& [linked, name] : classes)
    if (linked) names << QString::fromLatin1(name);
  return names;
}

}  // namespace USBStationsUI
