#include "OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using testing_support::waitUntil;

// Holds operations inside main() until the test lets them go.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Counts operations running at once and the most that ever did.
struct Concurrency {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> completed{0};

  void enter() {
    const int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() {
    --running;
    ++completed;
  }
};

TEST(OperationQueue, SerialQueueRunsInTheOrderAdded) {
  OperationQueue queue(1);
  Concurrency concurrency;
  std::mutex orderMutex;
  std::vector<int> order;
  for (int i = 0; i < 30; ++i) {
    queue.addOperation([&, i] {
      concurrency.enter();
      {
        std::lock_guard lock(orderMutex);
        order.push_back(i);
      }
      concurrency.leave();
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  std::vector<int> expected(30);
  for (int i = 0; i < 30; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(concurrency.peak.load(), 1);
  EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueue, RunsUpToItsLimitAtOnceAndNeverMore) {
  constexpr int kLimit = 3;
  OperationQueue queue(kLimit);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), kLimit);
  Concurrency concurrency;
  Gate gate;
  for (int i = 0; i < 12; ++i) {
    queue.addOperation([&] {
      concurrency.enter();
      gate.wait();
      concurrency.leave();
    });
  }
  ASSERT_TRUE(waitUntil([&] { return concurrency.running.load() == kLimit; }));
  EXPECT_EQ(queue.operationCount(), 12);
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(concurrency.peak.load(), kLimit);
  EXPECT_EQ(concurrency.completed.load(), 12);
}

TEST(OperationQueue, RaisingTheLimitStartsWaitingOperations) {
  OperationQueue queue(1);
  Concurrency concurrency;
  Gate gate;
  for (int i = 0; i < 4; ++i) {
    queue.addOperation([&] {
      concurrency.enter();
      gate.wait();
      concurrency.leave();
    });
  }
  ASSERT_TRUE(waitUntil([&] { return concurrency.running.load() == 1; }));
  queue.setMaxConcurrentOperationCount(4);
  EXPECT_TRUE(waitUntil([&] { return concurrency.running.load() == 4; }));
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(concurrency.completed.load(), 4);
}

TEST(OperationQueue, LimitBelowOneMeansOne) {
  OperationQueue queue(0);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
  queue.setMaxConcurrentOperationCount(-5);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
}

TEST(OperationQueue, SuspendedQueueStartsNothingUntilResumed) {
  OperationQueue queue(2);
  queue.setSuspended(true);
  EXPECT_TRUE(queue.isSuspended());
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) queue.addOperation([&] { ++ran; });
  // A suspended queue's waiting operations do not hold up a wait.
  queue.waitUntilAllOperationsAreFinished();
  // Nothing must start: a bounded wait, since no event marks an operation that never starts.
  testing_support::spinFor(std::chrono::milliseconds(30));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(queue.operationCount(), 5);

  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueue, SuspendingLetsTheRunningOperationFinish) {
  OperationQueue queue(1);
  Gate gate;
  std::atomic<bool> firstDone{false};
  std::atomic<bool> secondRan{false};
  auto first = queue.addOperation([&] {
    gate.wait();
    firstDone = true;
  });
  queue.addOperation([&] { secondRan = true; });
  ASSERT_TRUE(waitUntil([&] { return first->isExecuting(); }));
  queue.setSuspended(true);
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return first->isFinished(); }));
  EXPECT_TRUE(firstDone);
  // The second must not start: a bounded wait, since no event marks an operation that never starts.
  testing_support::spinFor(std::chrono::milliseconds(30));
  EXPECT_FALSE(secondRan);
  EXPECT_EQ(queue.operationCount(), 1);

  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(secondRan);
}

TEST(OperationQueue, CancelAllDropsWaitingAndMarksRunning) {
  OperationQueue queue(1);
  Gate gate;
  std::atomic<bool> runningSawCancel{false};
  auto running = queue.addOperation([&](const Operation& self) {
    gate.wait();
    runningSawCancel = self.isCancelled();
  });
  std::atomic<int> waitingRan{0};
  std::vector<std::shared_ptr<Operation>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(queue.addOperation([&] { ++waitingRan; }));
  ASSERT_TRUE(waitUntil([&] { return running->isExecuting(); }));

  queue.cancelAllOperations();
  EXPECT_TRUE(running->isCancelled());
  EXPECT_EQ(queue.operationCount(), 1);  // only the running one is left
  for (const auto& op : waiting) {
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
  }

  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(runningSawCancel);
  EXPECT_TRUE(running->isFinished());
  EXPECT_FALSE(running->isExecuting());
  EXPECT_EQ(queue.operationCount(), 0);

  // The queue keeps working after a cancel; this one-at-a-time queue runs the later operation
  // after any that were still waiting, so none of the cancelled ones ran.
  std::atomic<bool> later{false};
  queue.addOperation([&] { later = true; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(later);
  EXPECT_EQ(waitingRan.load(), 0);
}

TEST(OperationQueue, OperationCancelledBeforeItStartsNeverRuns) {
  OperationQueue queue(1);
  queue.setSuspended(true);
  std::atomic<bool> ran{false};
  auto op = queue.addOperation([&] { ran = true; });
  op->cancel();
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(op->isFinished());
}

class CountingOperation : public Operation {
 public:
  void main() override {
    executingInside = isExecuting();
    finishedInside = isFinished();
  }
  std::atomic<bool> executingInside{false};
  std::atomic<bool> finishedInside{true};
};

TEST(OperationQueue, OperationStatesAroundMain) {
  OperationQueue queue(1);
  auto op = std::make_shared<CountingOperation>();
  EXPECT_FALSE(op->isExecuting());
  EXPECT_FALSE(op->isFinished());
  queue.addOperation(op);
  queue.addOperation(std::shared_ptr<Operation>());  // ignored
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(op->executingInside);
  EXPECT_FALSE(op->finishedInside);
  EXPECT_FALSE(op->isExecuting());
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueue, WaitReturnsWhenEverythingHasRun) {
  OperationQueue queue(2);
  std::atomic<int> done{0};
  Gate gate;
  for (int i = 0; i < 8; ++i) {
    queue.addOperation([&] {
      gate.wait();
      ++done;
    });
  }
  // The operations end only once this thread waits for them.
  const pid_t waiter = testing_support::currentThreadId();
  std::atomic<bool> aboutToWait{false};
  std::thread opener([&] {
    while (!aboutToWait.load()) std::this_thread::yield();
    testing_support::waitUntilBlocked(waiter);
    gate.open();
  });
  aboutToWait = true;
  queue.waitUntilAllOperationsAreFinished();
  opener.join();
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(queue.operationCount(), 0);
  queue.waitUntilAllOperationsAreFinished();  // an idle queue returns at once
}

TEST(OperationQueue, DestructorCancelsWaitingAndWaitsForRunning) {
  auto queue = std::make_unique<OperationQueue>(1);
  Gate gate;
  std::atomic<bool> runningDone{false};
  auto running = queue->addOperation([&] {
    gate.wait();
    runningDone = true;
  });
  std::atomic<int> waitingRan{0};
  std::vector<std::shared_ptr<Operation>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(queue->addOperation([&] { ++waitingRan; }));
  ASSERT_TRUE(waitUntil([&] { return running->isExecuting(); }));

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    queue.reset();
    destroyed = true;
  });
  // Once the waiting operations are cancelled the destructor is waiting for the running one.
  ASSERT_TRUE(waitUntil([&] { return waiting.back()->isCancelled(); }));
  EXPECT_FALSE(destroyed);
  gate.open();
  destroyer.join();
  EXPECT_TRUE(runningDone);
  EXPECT_TRUE(running->isFinished());
  EXPECT_EQ(waitingRan.load(), 0);
  for (const auto& op : waiting) EXPECT_TRUE(op->isFinished());
}

}  // namespace
