// The run-loop operation's life (start, finish, cancel) and the main-thread queue that runs such
// operations a limited number at a time.

#include "RunLoopOperation.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <memory>

#include "Clock.h"
#include "MainThread.h"
#include "TestSupport.h"

using testing_support::waitForPostedWork;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// Does nothing until the test finishes it; records its hooks into a shared journal.
class ProbeOperation : public RunLoopOperation {
 public:
  ProbeOperation(QString name, QStringList& journal) : name_(std::move(name)), journal_(journal) {}

  void finish(OptionalError error = std::nullopt) { finishWithError(std::move(error)); }

  int didStartCalls = 0;
  int willFinishCalls = 0;
  bool didStartOnMainThread = false;
  std::function<void()> whileFinishing = [] {};

 protected:
  void operationDidStart() override {
    ++didStartCalls;
    didStartOnMainThread = MainThread::isMainThread();
    journal_ << name_ + QStringLiteral(" started");
  }
  void operationWillFinish() override {
    ++willFinishCalls;
    journal_ << name_ + QStringLiteral(" finishing");
    const auto hook = whileFinishing;  // a copy: the hook may destroy this operation
    hook();
  }

 private:
  QString name_;
  QStringList& journal_;
};

class RunLoopOperationTest : public ::testing::Test {
 protected:
  std::shared_ptr<ProbeOperation> make(const QString& name) { return std::make_shared<ProbeOperation>(name, journal); }
  QStringList journal;
};

TEST_F(RunLoopOperationTest, StartRecordsTheDateAndStartsTheWorkOnALaterTurnOfTheMainLoop) {
  const QDateTime fixed = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  Clock::setFixed(fixed);
  auto operation = make(QStringLiteral("a"));
  EXPECT_TRUE(operation->isReady());

  operation->start();
  Clock::reset();
  EXPECT_TRUE(operation->isExecuting());
  EXPECT_EQ(operation->startDate(), fixed);
  EXPECT_EQ(operation->didStartCalls, 0) << "the work must not run inside start()";

  ASSERT_TRUE(waitUntil([&] { return operation->didStartCalls == 1; }));
  EXPECT_TRUE(operation->didStartOnMainThread);

  operation->start();  // a second start is ignored
  // The queued call a second start would have made runs before work posted after it.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(operation->didStartCalls, 1);
}

TEST_F(RunLoopOperationTest, TheFirstFinishCountsAndLaterOnesAreIgnored) {
  auto operation = make(QStringLiteral("a"));
  int finishedSignals = 0;
  QObject::connect(operation.get(), &RunLoopOperation::finished, [&] { ++finishedSignals; });
  operation->start();
  ASSERT_TRUE(waitUntil([&] { return operation->didStartCalls == 1; }));

  const Error first(QStringLiteral("Test"), -1, QStringLiteral("first"));
  operation->finish(first);
  operation->finish(Error(QStringLiteral("Test"), -2, QStringLiteral("second")));
  operation->finish();

  EXPECT_TRUE(operation->isFinished());
  EXPECT_EQ(operation->error(), first);
  EXPECT_EQ(operation->willFinishCalls, 1);
  EXPECT_EQ(finishedSignals, 1);
}

TEST_F(RunLoopOperationTest, CancellingAnExecutingOperationFinishesItWithTheUserCancelledError) {
  auto operation = make(QStringLiteral("a"));
  operation->start();
  ASSERT_TRUE(waitUntil([&] { return operation->didStartCalls == 1; }));

  operation->cancel();
  EXPECT_TRUE(operation->isCancelled());
  EXPECT_TRUE(operation->isExecuting()) << "the finish happens on a later turn, not inside cancel()";
  ASSERT_TRUE(waitUntil([&] { return operation->isFinished(); }));

  ASSERT_TRUE(operation->error());
  EXPECT_EQ(operation->error()->domain, QStringLiteral("NSCocoaErrorDomain"));
  EXPECT_EQ(operation->error()->code, 3072);
  EXPECT_EQ(operation->error()->description, QStringLiteral("The operation was cancelled."));
  EXPECT_TRUE(RunLoopOperation::isCancelledError(operation->error()));
  EXPECT_EQ(operation->willFinishCalls, 1);
}

TEST_F(RunLoopOperationTest, ACancelledOperationReportsTheCancelEvenWhenItsWorkEndsFirst) {
  auto operation = make(QStringLiteral("a"));
  operation->start();
  ASSERT_TRUE(waitUntil([&] { return operation->didStartCalls == 1; }));

  operation->cancel();
  operation->finish();  // the work ended before the cancel's turn came

  EXPECT_TRUE(RunLoopOperation::isCancelledError(operation->error()));
  // The cancel's queued turn has come and gone: it finished nothing a second time.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(operation->willFinishCalls, 1);
}

TEST_F(RunLoopOperationTest, AnOperationCancelledBeforeItsStartFinishesWithoutStartingItsWork) {
  auto operation = make(QStringLiteral("a"));
  operation->cancel();
  EXPECT_TRUE(operation->isReady());

  operation->start();
  ASSERT_TRUE(waitUntil([&] { return operation->isFinished(); }));
  EXPECT_EQ(operation->didStartCalls, 0);
  EXPECT_EQ(operation->willFinishCalls, 1);
  EXPECT_TRUE(RunLoopOperation::isCancelledError(operation->error()));
}

TEST_F(RunLoopOperationTest, ReleasingTheLastReferenceWhileFinishingIsSafe) {
  auto operation = make(QStringLiteral("a"));
  operation->start();
  ASSERT_TRUE(waitUntil([&] { return operation->didStartCalls == 1; }));

  // What a delegate does when it lets its request go as soon as it has the outcome.
  operation->whileFinishing = [&] { operation.reset(); };
  operation->cancel();
  ASSERT_TRUE(waitUntil([&] { return !operation; }));
  // Whatever the finish queued has run by now; the sanitizer reports any touch of the freed
  // operation.
  ASSERT_TRUE(waitForPostedWork());
}

// ---------------------------------------------------------------------------------------------

class RunLoopOperationQueueTest : public RunLoopOperationTest {};

TEST_F(RunLoopOperationQueueTest, ASerialQueueRunsOneOperationAtATimeInTheOrderAdded) {
  RunLoopOperationQueue queue(1);
  auto a = make(QStringLiteral("a"));
  auto b = make(QStringLiteral("b"));
  auto c = make(QStringLiteral("c"));
  queue.addOperation(a);
  queue.addOperation(b);
  queue.addOperation(c);
  queue.addOperation(a);  // already queued
  EXPECT_EQ(queue.operationCount(), 3);

  ASSERT_TRUE(waitUntil([&] { return a->didStartCalls == 1; }));
  // A start of b queued along with a's would have run before work posted now.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_TRUE(b->isReady());
  a->finish();
  ASSERT_TRUE(waitUntil([&] { return b->didStartCalls == 1; }));
  EXPECT_EQ(queue.operationCount(), 2);
  b->finish();
  ASSERT_TRUE(waitUntil([&] { return c->didStartCalls == 1; }));
  c->finish();

  EXPECT_EQ(queue.operationCount(), 0);
  EXPECT_EQ(journal, QStringList({"a started", "a finishing", "b started", "b finishing", "c started", "c finishing"}));
}

TEST_F(RunLoopOperationQueueTest, AWiderQueueRunsUpToItsLimitAtOnce) {
  RunLoopOperationQueue queue(2);
  auto a = make(QStringLiteral("a"));
  auto b = make(QStringLiteral("b"));
  auto c = make(QStringLiteral("c"));
  for (const auto& operation : {a, b, c}) queue.addOperation(operation);

  ASSERT_TRUE(waitUntil([&] { return a->didStartCalls == 1 && b->didStartCalls == 1; }));
  // A start of c queued along with theirs would have run before work posted now.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_TRUE(c->isReady());
  b->finish();
  ASSERT_TRUE(waitUntil([&] { return c->didStartCalls == 1; }));
  a->finish();
  c->finish();
  EXPECT_EQ(queue.operationCount(), 0);
}

TEST_F(RunLoopOperationQueueTest, AWaitingOperationThatIsCancelledLeavesAndTheQueueGoesOn) {
  RunLoopOperationQueue queue(1);
  auto a = make(QStringLiteral("a"));
  auto b = make(QStringLiteral("b"));
  auto c = make(QStringLiteral("c"));
  for (const auto& operation : {a, b, c}) queue.addOperation(operation);
  ASSERT_TRUE(waitUntil([&] { return a->didStartCalls == 1; }));

  b->cancel();
  ASSERT_TRUE(waitUntil([&] { return b->isFinished(); })) << "a cancelled operation must not wait for its turn";
  EXPECT_EQ(b->didStartCalls, 0);
  EXPECT_EQ(queue.operationCount(), 2);

  a->finish();
  ASSERT_TRUE(waitUntil([&] { return c->didStartCalls == 1; }));
  c->finish();
  EXPECT_EQ(queue.operationCount(), 0);
}

TEST_F(RunLoopOperationQueueTest, CancelAllFinishesEveryOperationAndOnlyTheRunningOneDidItsWork) {
  RunLoopOperationQueue queue(1);
  auto a = make(QStringLiteral("a"));
  auto b = make(QStringLiteral("b"));
  queue.addOperation(a);
  queue.addOperation(b);
  ASSERT_TRUE(waitUntil([&] { return a->didStartCalls == 1; }));

  queue.cancelAllOperations();
  ASSERT_TRUE(waitUntil([&] { return queue.operationCount() == 0; }));
  for (const auto& operation : {a, b}) {
    EXPECT_TRUE(operation->isFinished());
    EXPECT_TRUE(RunLoopOperation::isCancelledError(operation->error()));
    EXPECT_EQ(operation->willFinishCalls, 1);
  }
  EXPECT_EQ(b->didStartCalls, 0);
}

TEST_F(RunLoopOperationQueueTest, DestroyingTheQueueStillFinishesWhatItHeld) {
  std::weak_ptr<ProbeOperation> running;
  std::weak_ptr<ProbeOperation> waiting;
  {
    RunLoopOperationQueue queue(1);
    auto a = make(QStringLiteral("a"));
    auto b = make(QStringLiteral("b"));
    running = a;
    waiting = b;
    queue.addOperation(std::move(a));
    queue.addOperation(std::move(b));
    ASSERT_TRUE(waitUntil([&] { return running.lock()->didStartCalls == 1; }));
  }
  ASSERT_FALSE(running.expired()) << "the operations live on until they have finished";
  ASSERT_TRUE(waitUntil([&] { return running.expired() && waiting.expired(); }));
  EXPECT_EQ(journal, QStringList({"a started", "a finishing", "b finishing"}));
}

}  // namespace
