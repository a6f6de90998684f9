#pragma once
// The waits of the Davis tests for what must happen: the console's answers, the agent's steps and
// the store's commits come over real sockets and files, so a busy machine delays them by seconds.
// A deadline here is never a speed goal: it only ends a test that would otherwise hang. What must
// not happen is waited for with testing_support::expectNothingWithin (a bounded wait).

#include <chrono>
#include <functional>

#include "TestSupport.h"

namespace davis_test {

inline constexpr std::chrono::seconds kEventually{120};

inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kEventually) {
  return testing_support::waitUntil(pred, timeout);
}

inline bool waitForPostedWork(std::chrono::milliseconds timeout = kEventually) {
  return testing_support::waitForPostedWork(timeout);
}

}  // namespace davis_test
