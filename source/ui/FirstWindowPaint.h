#pragma once
// Work that the first window's making and first paint need not wait for.

#include <QObject>
#include <functional>

// Runs `action` once, from the main loop, after the first window of the application has been
// painted (a window painted already does not count: only paints from now on do). Nothing runs if
// `context` is gone by then.
void runAfterFirstWindowPaint(QObject* context, std::function<void()> action);
