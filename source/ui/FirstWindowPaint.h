#pragma once
// Work that the first window's making and first paint need not wait for.

#include <QObject>
#include <functional>

// Runs `action` once, from the main loop, after the first window of the application has been
// painted (a window painted already does not count: only paints from now on do). Nothing runs if
// `context` is gone by then.
void runAfterFirstWindowPaint(QObject* context, std::function<void()> action);

// Keeps the application's global thread pool to one thread until the first window has been
// painted, or `mostHoldMs` have passed, whichever comes first; then the pool has the size it had
// again. The raster painter hands each long run of a fill (a frame's edge as tall as the window)
// to that pool in pieces, and starts a thread for every piece no idle thread can take: the first
// window's paint would otherwise start about one thread per processor, each costing more to start
// than the few pixels it draws.
void holdThreadPoolUntilFirstWindowPaint(QObject* context, int mostHoldMs);
