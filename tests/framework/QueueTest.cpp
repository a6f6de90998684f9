// The message queue with its real consumer thread, the random range and the debug object's
// trail in the shared log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "NotificationCenter.h"
#include "QVLog.h"
#include "QVObject.h"
#include "QVQueue.h"
#include "QVRandom.h"
#include "TestSupport.h"

// Records what the consumer performs; gate() holds the consumer until open() so that messages
// can pile up in a known state.
class QueueProbe : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void record(const QVariant& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    performed_ << value.toString();
    threads_.insert(QThread::currentThread());
  }

  Q_INVOKABLE void gate(const QVariant&) {
    std::unique_lock<std::mutex> lock(mutex_);
    inGate_ = true;
    opened_.wait(lock, [this] { return open_; });
  }

  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

  bool inGate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inGate_;
  }

  QStringList performed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return performed_;
  }

  std::set<QThread*> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool inGate_ = false;
  QStringList performed_;
  std::set<QThread*> threads_;
};

class QVObjectProbe : public QVObject {};

namespace {

using ::testing::ElementsAre;
using testing_support::waitUntil;

// Blocks the consumer of `queue` inside probe.gate() and answers once it is held there.
bool holdConsumer(QVQueue& queue, QueueProbe& probe) {
  queue.enqueueMessage(QStringLiteral("gate"), &probe, "gate");
  return waitUntil([&] { return probe.inGate(); });
}

TEST(QueueTest, PriorityMessagesGoFirstThenPostingOrder) {
  QueueProbe probe;
  QVQueue queue;
  ASSERT_TRUE(holdConsumer(queue, probe));
  queue.enqueueMessage(QStringLiteral("A"), &probe, "record");
  queue.enqueueMessage(QStringLiteral("B"), &probe, "record");
  queue.enqueuePriorityMessage(QStringLiteral("C"), &probe, "record");
  queue.enqueuePriorityMessage(QStringLiteral("D"), &probe, "record");
  probe.open();
  ASSERT_TRUE(waitUntil([&] { return probe.performed().size() == 4; }));
  EXPECT_THAT(probe.performed(), ElementsAre("C", "D", "A", "B"));
}

TEST(QueueTest, MessagesRunOnTheNamedConsumerThread) {
  QueueProbe probe;
  QVQueue queue;
  EXPECT_EQ(queue.consumerThread()->objectName(), QStringLiteral("QVQueueConsumer"));
  queue.enqueueMessage(1, &probe, "record");
  ASSERT_TRUE(waitUntil([&] { return probe.performed().size() == 1; }));
  EXPECT_EQ(probe.threads(), std::set<QThread*>{queue.consumerThread()});
}

TEST(QueueTest, CancelRemovesTheFirstWaitingMessageOfEachList) {
  QueueProbe probe;
  QueueProbe other;
  QVQueue queue;
  ASSERT_TRUE(holdConsumer(queue, probe));
  queue.enqueueMessage(QStringLiteral("normal 1"), &probe, "record");
  queue.enqueueMessage(QStringLiteral("other"), &other, "record");
  queue.enqueueMessage(QStringLiteral("normal 2"), &probe, "record");
  queue.enqueuePriorityMessage(QStringLiteral("priority"), &probe, "record");
  queue.cancel(&probe);
  queue.enqueueMessage(QStringLiteral("after"), &probe, "record");
  probe.open();
  ASSERT_TRUE(waitUntil([&] { return probe.performed().size() == 2 && other.performed().size() == 1; }));
  EXPECT_THAT(probe.performed(), ElementsAre("normal 2", "after"));
}

TEST(QueueTest, IncompleteMessagesAreSkipped) {
  QueueProbe probe;
  QVQueueImpl queue;
  {
    auto gone = std::make_unique<QueueProbe>();
    queue.enqueueMessage(QStringLiteral("to a destroyed target"), gone.get(), "record");
  }
  queue.enqueueMessage(QVariant(), &probe, "record");  // no argument: an empty message
  queue.enqueueMessage(QStringLiteral("no target"), nullptr, "record");
  queue.enqueueMessage(QStringLiteral("no selector"), &probe, nullptr);
  queue.enqueueMessage(QStringLiteral("kept"), &probe, "record");

  queue.cancel(&probe);  // finds the first message that has this target, not the empty one
  int taken = 0;
  while (std::optional<QVQueueMessage> message = queue.tryDequeue()) {
    QVQueueImpl::processMessage(*message);
    ++taken;
  }
  EXPECT_EQ(taken, 4);
  EXPECT_THAT(probe.performed(), ElementsAre("kept"));
}

TEST(QueueTest, EmptyQueueAnswersNothing) {
  QVQueueImpl queue;
  EXPECT_FALSE(queue.tryDequeue().has_value());
  // dequeue waits out the idle wake-up interval on the system's clock and then gives up; how long
  // that took is the machine's business, not the test's.
  EXPECT_FALSE(queue.dequeue().has_value());
}

TEST(QueueTest, IdleConsumerPerformsNothingAndStopsOnDestruction) {
  QueueProbe probe;
  auto queue = std::make_unique<QVQueue>();
  QThread* consumer = queue->consumerThread();
  // Past two idle wake-ups of the consumer, which must find nothing to perform: a bounded wait.
  testing_support::spinFor(std::chrono::milliseconds(2 * QVQueueImpl::kIdleWakeUpMs + 100));
  EXPECT_TRUE(consumer->isRunning());
  EXPECT_TRUE(probe.performed().isEmpty());
  queue.reset();  // returns once the consumer has noticed
}

TEST(QueueTest, DestroyingWithWaitingMessagesDropsThem) {
  QueueProbe probe;
  std::thread opener;
  {
    QVQueue queue;
    ASSERT_TRUE(holdConsumer(queue, probe));
    queue.enqueueMessage(QStringLiteral("dropped"), &probe, "record");
    queue.enqueuePriorityMessage(QStringLiteral("dropped too"), &probe, "record");
    // Opened once this thread waits in the destructor for the consumer.
    opener = std::thread([&probe, destroyer = testing_support::currentThreadId()] {
      testing_support::waitUntilBlocked(destroyer);
      probe.open();
    });
  }
  opener.join();
  // The consumer stopped after the gate: the waiting messages were never performed.
  EXPECT_TRUE(probe.performed().isEmpty());
}

TEST(RandomTest, StaysInsideTheInclusiveRange) {
  struct Row {
    std::optional<qint64> min;
    std::optional<qint64> max;
    qint64 low;
    qint64 high;
    bool everyValueSeen;
  };
  const Row rows[] = {
      {1, 6, 1, 6, true},
      {5, 5, 5, 5, true},
      {std::nullopt, std::nullopt, 0, 0, true},
      {-3, 3, -3, 3, true},
      {3, std::nullopt, 0, 3, true},  // the unset maximum counts as 0: bounds the wrong way round
      {6, 1, 1, 6, true},
      {LLONG_MIN, LLONG_MAX, LLONG_MIN, LLONG_MAX, false},
      {LLONG_MAX - 1, LLONG_MAX, LLONG_MAX - 1, LLONG_MAX, true},
  };
  for (const Row& row : rows) {
    QVRandom random(row.min, row.max);
    std::set<qint64> seen;
    for (int i = 0; i < 2000; ++i) {
      const qint64 value = i % 2 ? random.generate() : random.randomGenerator();
      ASSERT_GE(value, row.low);
      ASSERT_LE(value, row.high);
      seen.insert(value);
    }
    if (row.everyValueSeen) {
      EXPECT_EQ(static_cast<qint64>(seen.size()), row.high - row.low + 1) << row.low;
    }
  }
}

TEST(RandomTest, WideRangesReachBeyondThirtyTwoBits) {
  QVRandom random;
  random.setRangeMin(0, 1'000'000'000'000LL);
  EXPECT_EQ(random.rangeMin(), 0);
  EXPECT_EQ(random.rangeMax(), 1'000'000'000'000LL);
  qint64 largest = 0;
  for (int i = 0; i < 200; ++i) largest = std::max(largest, random.generate());
  EXPECT_GT(largest, qint64(UINT_MAX));
}

TEST(QVObjectTest, LogsItsWholeLife) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QVLog::resetSharedLogForTesting();
  QVLog* log = QVLog::createShared(0, dir.path());
  ASSERT_NE(log, nullptr);
  log->setLogLevel(7);

  QStringList messages;
  const auto id = NotificationCenter::defaultCenter().addObserver(QStringLiteral("QVLogNotification"), log,
                                                                  [&](const Notification& n) {
                                                                    EXPECT_EQ(n.userInfo.value("level").toInt(), 7);
                                                                    messages << n.userInfo.value("message").toString();
                                                                  });
  QVObjectProbe* object = QVObject::create<QVObjectProbe>();
  EXPECT_EQ(object->retain(), object);
  EXPECT_EQ(object->retainCount(), 2);
  object->release();
  object->release();
  NotificationCenter::defaultCenter().removeObserver(id);
  QVLog::resetSharedLogForTesting();

  EXPECT_THAT(
      messages,
      ElementsAre("[QVObjectProbe allocWithZone:(null)] #QVObject", "[QVObjectProbe init] (retainCount = 1) #QVObject",
                  "[QVObjectProbe retain] (retainCount = 2) #QVObject",
                  "[QVObjectProbe release] (retainCount = 1) #QVObject",
                  "[QVObjectProbe release] (retainCount = 0) #QVObject", "[QVObjectProbe dealloc] #QVObject"));
}

}  // namespace

#include "QueueTest.moc"
