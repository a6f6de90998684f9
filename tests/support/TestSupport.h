#pragma once
// Helpers shared by every test program: an event loop that runs until a condition holds, a
// pinned time zone, and the folder of the source tree's fixtures.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

namespace testing_support {

// Runs the Qt event loop until pred() holds or the time runs out; answers pred() at the end.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop for the given time.
void spinFor(std::chrono::milliseconds duration);

// Sets TZ for the life of the object (and restores it), so local-time texts are reproducible.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  QByteArray previous_;
  bool hadPrevious_ = false;
};

// The folder tests/fixtures of the source tree.
QString fixturesDir();

}  // namespace testing_support
