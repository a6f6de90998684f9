#include "CXGaugeMotion.h"

#include <algorithm>
#include <cmath>

namespace {
int toMilliseconds(double seconds) {
  return std::max(0, static_cast<int>(std::lround(seconds * 1000.0)));
}
}  // namespace

CXPreciseMotionTimer::CXPreciseMotionTimer() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { fired(); });
}

void CXPreciseMotionTimer::start(double intervalSeconds) {
  intervalMs_ = toMilliseconds(intervalSeconds);
  movedMs_ = -1;
  active_ = true;
  timer_.start(intervalMs_);
}

void CXPreciseMotionTimer::stop() {
  active_ = false;
  movedMs_ = -1;
  timer_.stop();
}

void CXPreciseMotionTimer::setNextFireIn(double seconds) {
  if (!active_) return;
  movedMs_ = toMilliseconds(seconds);
  // Called from outside a firing: the pending firing moves at once.
  if (timer_.isActive()) timer_.start(movedMs_);
}

void CXPreciseMotionTimer::fired() {
  // The next firing is scheduled after the handler ran, so that a handler that moves it (or
  // stops or restarts the timer) is obeyed.
  movedMs_ = -1;
  if (onFire) onFire();
  if (!active_ || timer_.isActive()) return;
  timer_.start(movedMs_ >= 0 ? movedMs_ : intervalMs_);
  movedMs_ = -1;
}

CXGaugeMotion::CXGaugeMotion() { setTimer(std::make_unique<CXPreciseMotionTimer>()); }

CXGaugeMotion::~CXGaugeMotion() { stop(); }

void CXGaugeMotion::setTimer(std::unique_ptr<CXMotionTimer> timer) {
  if (timer_) timer_->stop();
  moving_ = false;
  timer_ = std::move(timer);
  timer_->onFire = [this] { step(); };
}

void CXGaugeMotion::stop() {
  if (timer_) timer_->stop();
  moving_ = false;
}

void CXGaugeMotion::setValue(bool valid, double displayValue) {
  double target = valid ? displayValue : minimum;
  if (!(target >= minimum)) target = minimum;  // NaN too
  if (target > maximum) target = maximum;
  targetValue = target;
  if (moving_) moveDelay = kFastDelaySeconds;
  if (transitionValue == targetValue) return;
  if (instantMovement) {
    transitionValue = targetValue;
    if (onMove) onMove();
    return;
  }
  direction = targetValue > transitionValue ? increment : -increment;
  moveDelay = kFastDelaySeconds;
  timer_->stop();
  moving_ = true;
  timer_->start(moveDelay);
  if (onStartedMoving) onStartedMoving();
  slowdownValue = targetValue - 5.0 * direction;
}

void CXGaugeMotion::step() {
  if (!moving_) return;
  transitionValue += direction;
  const bool arrived = (direction > 0 && transitionValue >= targetValue) ||
                       (direction < 0 && transitionValue < targetValue) || direction == 0;
  if (arrived) {
    timer_->stop();
    moving_ = false;
    transitionValue = targetValue;
    if (onStoppedMoving) onStoppedMoving();
  } else if ((direction > 0 && transitionValue >= slowdownValue) ||
             (direction < 0 && transitionValue <= slowdownValue)) {
    moveDelay += kSlowdownStepSeconds;
    timer_->setNextFireIn(moveDelay);
  }
  if (onMove) onMove();
}
