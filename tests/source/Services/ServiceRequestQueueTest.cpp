// The upload services' request queue: one request in flight, in the order added; cancelled
// requests leave without running their work or completing.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Services/ServiceRequestQueue.h"
#include "TestSupport.h"

namespace {

using testing_support::waitForPostedWork;
using testing_support::waitUntil;
using namespace std::chrono_literals;

// A request whose work runs until the test completes it.
class ScriptedRequest : public ServiceRequest {
 public:
  ScriptedRequest(std::vector<int>& startOrder, int id) : startOrder_(startOrder), id_(id) {}

  void complete() { finishWithError(std::nullopt); }

  int starts = 0;
  int completions = 0;
  int cancellations = 0;

 protected:
  void operationDidStart() override {
    ++starts;
    startOrder_.push_back(id_);
  }
  void operationWillFinish() override {
    if (isCancelled())
      ++cancellations;
    else
      ++completions;
  }

 private:
  std::vector<int>& startOrder_;
  int id_;
};

TEST(ServiceRequestQueueTest, RunsOneRequestAtATimeInOrder) {
  ServiceRequestQueue queue;
  std::vector<int> order;
  auto first = std::make_shared<ScriptedRequest>(order, 1);
  auto second = std::make_shared<ScriptedRequest>(order, 2);
  auto third = std::make_shared<ScriptedRequest>(order, 3);
  queue.addOperation(first);
  queue.addOperation(second);
  queue.addOperation(third);
  EXPECT_EQ(queue.operationCount(), 3);
  // The work never runs inside addOperation: the caller finishes its own bookkeeping first.
  EXPECT_EQ(first->starts, 0);

  ASSERT_TRUE(waitUntil([&] { return first->starts == 1; }));
  // A started request's work runs on a posted turn, and everything posted so far has run.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(second->starts, 0);

  first->complete();
  EXPECT_EQ(first->completions, 1);
  EXPECT_EQ(queue.operationCount(), 2);
  ASSERT_TRUE(waitUntil([&] { return second->starts == 1; }));
  EXPECT_EQ(third->starts, 0);
  second->complete();
  ASSERT_TRUE(waitUntil([&] { return third->starts == 1; }));
  third->complete();

  EXPECT_EQ(queue.operationCount(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ServiceRequestQueueTest, CancelAllStopsTheRunningRequestAndDropsTheWaitingOnes) {
  ServiceRequestQueue queue;
  std::vector<int> order;
  auto running = std::make_shared<ScriptedRequest>(order, 1);
  auto waiting = std::make_shared<ScriptedRequest>(order, 2);
  queue.addOperation(running);
  queue.addOperation(waiting);
  ASSERT_TRUE(waitUntil([&] { return running->starts == 1; }));

  queue.cancelAllOperations();
  ASSERT_TRUE(waitUntil([&] { return queue.operationCount() == 0; }));
  EXPECT_EQ(running->cancellations, 1);
  EXPECT_EQ(waiting->starts, 0);

  // A late callback of the aborted work does not turn into a completion.
  running->complete();
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(running->completions, 0);
  EXPECT_EQ(waiting->completions, 0);
  EXPECT_EQ(order, (std::vector<int>{1}));
}

TEST(ServiceRequestQueueTest, RequestAddedAfterCancelAllRuns) {
  ServiceRequestQueue queue;
  std::vector<int> order;
  queue.addOperation(std::make_shared<ScriptedRequest>(order, 1));
  queue.cancelAllOperations();
  auto next = std::make_shared<ScriptedRequest>(order, 2);
  queue.addOperation(next);
  ASSERT_TRUE(waitUntil([&] { return next->starts == 1; }));
  next->complete();
  EXPECT_EQ(next->completions, 1);
  EXPECT_EQ(order, (std::vector<int>{2}));
}

}  // namespace
