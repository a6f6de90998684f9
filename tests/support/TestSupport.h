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

// Runs the event loop for the given time and answers whether pred() stayed false all along
// (false as soon as it holds): a bounded wait for something that must NOT happen, where no event
// marks that it never will.
bool expectNothingWithin(std::chrono::milliseconds duration, const std::function<bool()>& pred);

// Runs the event loop until the work posted to the main thread before this call has run (work
// posted with MainThread::post runs in the order it was posted). A test that checks that a posted
// delivery did NOT reach someone waits for this instead of a fixed time.
bool waitForPostedWork(std::chrono::milliseconds timeout = std::chrono::seconds(10));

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
