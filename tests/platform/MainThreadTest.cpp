#include "MainThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using testing_support::waitUntil;

QThread* mainThread() {
  return QCoreApplication::instance()->thread();
}

TEST(MainThread, KnowsWhichThreadIsMain) {
  EXPECT_TRUE(MainThread::isMainThread());
  bool workerIsMain = true;
  std::thread worker([&] { workerIsMain = MainThread::isMainThread(); });
  worker.join();
  EXPECT_FALSE(workerIsMain);
}

TEST(MainThread, PostRunsLaterOnTheMainThreadInOrder) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) MainThread::post([&order, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());  // not before the event loop runs
  ASSERT_TRUE(waitUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, std::vector<int>({0, 1, 2, 3, 4}));
}

TEST(MainThread, PostFromAWorkerRunsOnTheMainThread) {
  std::atomic<QThread*> ranOn{nullptr};
  std::thread worker([&] { MainThread::post([&] { ranOn = QThread::currentThread(); }); });
  worker.join();
  ASSERT_TRUE(waitUntil([&] { return ranOn.load() != nullptr; }));
  EXPECT_EQ(ranOn.load(), mainThread());
}

TEST(MainThread, RunAndWaitOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  MainThread::runAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainThread, RunAndWaitFromAWorkerBlocksUntilTheMainThreadIsDone) {
  std::atomic<QThread*> ranOn{nullptr};
  std::atomic<bool> workDone{false};
  std::atomic<bool> workDoneWhenReturned{false};
  std::atomic<bool> workerFinished{false};
  std::atomic<pid_t> workerId{0};
  std::thread worker([&] {
    workerId = testing_support::currentThreadId();
    MainThread::runAndWait([&] {
      ranOn = QThread::currentThread();
      // The work ends only once the worker sleeps in the call, or has returned from it, as a
      // call that did not wait would.
      testing_support::waitUntilBlocked(workerId.load(), [&] { return workerFinished.load(); });
      workDone = true;
    });
    workDoneWhenReturned = workDone.load();
    workerFinished = true;
  });
  // The main thread must keep its event loop turning for the call to arrive.
  const bool finished = waitUntil([&] { return workerFinished.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(ranOn.load(), mainThread());
  EXPECT_TRUE(workDoneWhenReturned);
}

TEST(MainThread, EmptyWorkIsIgnored) {
  // Empty work posted first, then real work: the real work runs, so the empty work before it was
  // dropped rather than called (calling an empty function throws and ends the program).
  bool laterWorkRan = false;
  MainThread::post({});
  MainThread::post([&] { laterWorkRan = true; });
  MainThread::runAndWait({});
  // A worker's empty call returns without the main thread's event loop: the main thread only
  // joins it here, so a call that waited for the main thread would never return.
  std::atomic<bool> workerReturned{false};
  std::thread worker([&] {
    MainThread::runAndWait({});
    workerReturned = true;
  });
  worker.join();
  EXPECT_TRUE(workerReturned);
  EXPECT_FALSE(laterWorkRan);  // not before the event loop runs
  EXPECT_TRUE(waitUntil([&] { return laterWorkRan; }));
}

}  // namespace
