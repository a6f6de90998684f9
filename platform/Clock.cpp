#include "Clock.h"

#include <QMutex>
#include <QMutexLocker>
#include <cmath>

namespace {
QMutex clockMutex;
bool fixedClock = false;
qint64 fixedMSecs = 0;
}  // namespace

QDateTime Clock::now() {
  QMutexLocker lock(&clockMutex);
  if (fixedClock) return QDateTime::fromMSecsSinceEpoch(fixedMSecs);
  return QDateTime::currentDateTime();
}

double Clock::nowSeconds() {
  QMutexLocker lock(&clockMutex);
  const qint64 ms = fixedClock ? fixedMSecs : QDateTime::currentMSecsSinceEpoch();
  return static_cast<double>(ms) / 1000.0;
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
