#pragma once
// The Davis pane and instrument window register themselves by name from their own files. The UI
// library is static, and the linker keeps only files something refers to, so the program calls
// this once to keep them.

#include <QStringList>

namespace DavisUI {

// The class names of the Davis pane and instrument window, registered.
QStringList registeredClasses();

// One per registering file, defined there.
namespace detail {
extern const bool kPaneLinked;
extern const bool kPanelLinked;
extern const bool kWindowLinked;
}  // namespace detail

}  // namespace DavisUI
