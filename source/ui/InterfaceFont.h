#pragma once
// The interface's font. A desktop names its own (GNOME's, KDE's settings), which is kept. Without
// one Qt asks fontconfig for the generic "Sans Serif", which a machine with few fonts may answer
// with whatever it has, a monospace font included; the program then asks for the proportional
// sans families Debian's desktops use by name, the first one present winning.

#include <QStringList>

// The families asked for, in order (DejaVu Sans is what the package depends on).
QStringList interfaceFontFamilies();

// Sets the application's font to those families when the platform gave only the generic name.
// Called once, after the application object exists and before any window.
void chooseInterfaceFont();
