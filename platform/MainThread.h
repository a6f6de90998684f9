#pragma once
// Handing work to the main thread. post() queues and returns at once; runAndWait() runs the work
// on the main thread and returns when it is done, calling it directly when the caller is the
// main thread already (a blocking queued call from the main thread to itself would never end).

#include <functional>

namespace MainThread {

bool isMainThread();
void post(std::function<void()> work);
void runAndWait(const std::function<void()>& work);

}  // namespace MainThread
