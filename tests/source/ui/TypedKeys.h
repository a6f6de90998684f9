#pragma once
// Keys as the window system hands them over: through the shortcut map first, then to the focus
// widget, as a user's typing goes.

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

#include "TestSupport.h"

namespace typed_keys {

// Brings `widget`'s window to the front and waits until it is the active one.
inline bool activate(QWidget& widget) {
  QWidget* window = widget.window();
  window->show();
  window->raise();
  window->activateWindow();
  return testing_support::waitUntil([&] { return window->isActiveWindow(); });
}

// One key pressed and released in `widget`.
inline void press(QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(&widget, key, modifiers);
}

// `text` typed, one key at a time.
inline void type(QWidget& widget, const QString& text) {
  QTest::keyClicks(&widget, text);
}

}  // namespace typed_keys
