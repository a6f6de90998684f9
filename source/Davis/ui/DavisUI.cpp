#include "DavisUI.h"

namespace DavisUI {

QStringList registeredClasses() {
  // Reading each registering file's flag makes the linker keep that file.
  QStringList names;
  if (detail::kPaneLinked) names << QStringLiteral("DavisViewController");
  if (detail::kPanelLinked) names << QStringLiteral("DavisInstrumentViewController");
  if (detail::kWindowLinked) names << QStringLiteral("DavisInstrumentWindowController");
  return names;
}

}  // namespace DavisUI
