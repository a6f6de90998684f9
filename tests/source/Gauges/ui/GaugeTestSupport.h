#pragma once
// A motion timer whose firings the test drives, and helpers to grab and probe gauges.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "Gauges/ui/CXGaugeMotion.h"
#include "Gauges/ui/CXGaugeView.h"

class FakeMotionTimer final : public CXMotionTimer {
 public:
  void start(double intervalSeconds) override {
    interval = next = intervalSeconds;
    active = true;
    ++starts;
  }
  void stop() override { active = false; }
  bool isActive() const override { return active; }
  void setNextFireIn(double seconds) override { next = seconds; }
  // One firing; answers the wait that came before it, in seconds.
  double fire() {
    const double wait = next;
    next = interval;
    if (onFire) onFire();
    return wait;
  }
  double interval = 0.0;
  double next = 0.0;
  bool active = false;
  int starts = 0;
};

// Puts a fake timer into the gauge's motion; answers it (owned by the motion).
inline FakeMotionTimer* useFakeTimer(CXGaugeView& gauge) {
  auto timer = std::make_unique<FakeMotionTimer>();
  FakeMotionTimer* raw = timer.get();
  gauge.motion().setTimer(std::move(timer));
  return raw;
}

// Fires until the move ends; answers the number of firings.
inline int runToRest(FakeMotionTimer& timer, int limit = 100000) {
  int firings = 0;
  while (timer.active && firings < limit) {
    timer.fire();
    ++firings;
  }
  return firings;
}

inline QImage grabImage(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline bool isOrange(QColor c) { return c.red() > 200 && c.green() >= 110 && c.green() <= 210 && c.blue() < 130; }
inline bool isRed(QColor c) { return c.red() > 200 && c.green() < 100 && c.blue() < 100; }

// Degrees in [0, 360).
inline double normalizedDegrees(double radians) {
  double d = gauge_drawing::degrees(radians);
  d = std::fmod(d, 360.0);
  if (d < 0) d += 360.0;
  if (d > 359.9995) d = 0;
  return d;
}
