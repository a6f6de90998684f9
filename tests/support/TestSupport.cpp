#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <ctime>
#include <memory>

#include "MainThread.h"

namespace testing_support {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(500);
  }
  return true;
}

void spinFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
}

bool expectNothingWithin(std::chrono::milliseconds duration, const std::function<bool()>& pred) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    if (pred()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return !pred();
}

bool waitForPostedWork(std::chrono::milliseconds timeout) {
  auto ran = std::make_shared<bool>(false);
  MainThread::post([ran] { *ran = true; });
  return waitUntil([&] { return *ran; }, timeout);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  hadPrevious_ = qEnvironmentVariableIsSet("TZ");
  previous_ = qgetenv("TZ");
  qputenv("TZ", zone);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadPrevious_)
    qputenv("TZ", previous_);
  else
    qunsetenv("TZ");
  tzset();
}

QString fixturesDir() {
  const QString source = qEnvironmentVariable("CIRROLUX_SOURCE_DIR", QStringLiteral(CIRROLUX_SOURCE_DIR_DEFAULT));
  return source + QStringLiteral("/tests/fixtures");
}

}  // namespace testing_support
