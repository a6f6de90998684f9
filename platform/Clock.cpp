#include "Clock.h"

#include <time.h>

#include <QMutex>
#include <QMutexLocker>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {
QMutex clockMutex;
bool fixedClock = false;
qint64 fixedMSecs = 0;
// The last answer of this thread. Making a local QDateTime costs Qt a look-up of the time zone
// (tzset(), a stat of /etc/localtime when TZ is unset), and a station's record asks for now once
// per reading, all within a millisecond. The answer is kept for its millisecond while the TZ
// variable holds and for at most a second of the monotonic clock, so that a change of the zone is
// seen as soon as any other conversion sees it.
struct LastNow {
  bool known = false;
  qint64 msecs = 0;
  qint64 monotonicSecond = 0;
  bool zoneSet = false;
  std::string zone;
  QDateTime date;
};

QDateTime localTimeAt(qint64 msecs) {
  thread_local LastNow last;
  timespec monotonic{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &monotonic);
  const char* zone = std::getenv("TZ");
  if (last.known && last.msecs == msecs && last.monotonicSecond == monotonic.tv_sec &&
      last.zoneSet == (zone != nullptr) && (!zone || last.zone == zone))
    return last.date;
  last.known = true;
  last.msecs = msecs;
  last.monotonicSecond = monotonic.tv_sec;
  last.zoneSet = zone != nullptr;
  last.zone = zone ? zone : "";
  last.date = QDateTime::fromMSecsSinceEpoch(msecs);
  return last.date;
}

}  // namespace

QDateTime Clock::now() {
  qint64 msecs = 0;
  {
    QMutexLocker lock(&clockMutex);
    msecs = fixedClock ? fixedMSecs : QDateTime::currentMSecsSinceEpoch();
  }
  return localTimeAt(msecs);
}

double Clock::nowSeconds() {
  QMutexLocker lock(&clockMutex);
  const qint64 ms = fixedClock ? fixedMSecs : QDateTime::currentMSecsSinceEpoch();
  return static_cast<double>(ms) / 1000.0;
}

qint64 Clock::nowMSecs() {
  QMutexLocker lock(&clockMutex);
  return fixedClock ? fixedMSecs : QDateTime::currentMSecsSinceEpoch();
}

void Clock::setFixed(const QDateTime& instant) {
  QMutexLocker lock(&clockMutex);
  fixedClock = true;
  fixedMSecs = instant.toMSecsSinceEpoch();
}

void Clock::advance(double seconds) {
  QMutexLocker lock(&clockMutex);
  // Rounded to the millisecond: truncation would lose a millisecond on steps like 0.001 that
  // have no exact binary value.
  if (fixedClock && std::isfinite(seconds)) fixedMSecs += std::llround(seconds * 1000.0);
}

void Clock::reset() {
  QMutexLocker lock(&clockMutex);
  fixedClock = false;
}

bool Clock::isFixed() {
  QMutexLocker lock(&clockMutex);
  return fixedClock;
}
