#pragma once
// A message queue served by a thread of its own. Callers on any thread post messages (an
// argument, a target object and the name of one of its invokable methods taking a QVariant); the
// consumer thread "QVQueueConsumer" performs them one after the other, every waiting priority
// message before any normal one, each list in the order of posting.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

// One posted message. A message posted without an argument is kept empty: it performs nothing
// and no target's cancel() finds it.
struct QVQueueMessage {
  QVariant object;
  QPointer<QObject> target;            // a target destroyed before its turn is skipped
  const QObject* targetKey = nullptr;  // identity for cancel(), valid even once the target is gone
  QByteArray selector;
};

// The queue proper: two lists under one lock whose condition says whether a message waits.
class QVQueueImpl {
 public:
  QVQueueImpl() = default;
  ~QVQueueImpl();
  QVQueueImpl(const QVQueueImpl&) = delete;
  QVQueueImpl& operator=(const QVQueueImpl&) = delete;

  void enqueueMessage(const QVariant& object, QObject* target, const char* selector);
  void enqueuePriorityMessage(const QVariant& object, QObject* target, const char* selector);

  // Waits for a message no longer than the idle wake-up interval.
  std::optional<QVQueueMessage> dequeue();
  // Answers at once: the next message, or none when none waits or the lock is busy.
  std::optional<QVQueueMessage> tryDequeue();
  // Performs selector(object) on the target, on the calling thread; skips an incomplete message.
  static void processMessage(const QVQueueMessage& message);

  // The consumer thread's loop; it runs until cancel().
  void consumer();
  void cancel() { keepPunching_.store(false); }
  bool keepPunching() const { return keepPunching_.load(); }
  // Removes the first waiting priority message and the first waiting normal message for `target`;
  // later ones stay.
  void cancel(const QObject* target);

  static constexpr int kIdleWakeUpMs = 250;

 private:
  static QVQueueMessage makeMessage(const QVariant& object, QObject* target, const char* selector);
  void append(std::deque<QVQueueMessage>& list, QVQueueMessage message);
  std::optional<QVQueueMessage> processQVQueues();  // with the lock held
  bool hasMessages() const { return !messages_.empty() || !priorityMessages_.empty(); }

  std::deque<QVQueueMessage> messages_;
  std::deque<QVQueueMessage> priorityMessages_;
  std::mutex lock_;
  std::condition_variable condition_;
  std::atomic<bool> keepPunching_{true};
};

// The public face: owns the queue and its consumer thread. Destroying it stops the consumer (it
// notices within the idle wake-up interval, or after the message it is performing) and drops the
// messages still waiting with a warning in the system log.
class QVQueue {
 public:
  QVQueue();
  ~QVQueue();
  QVQueue(const QVQueue&) = delete;
  QVQueue& operator=(const QVQueue&) = delete;

  void enqueueMessage(const QVariant& object, QObject* target, const char* selector);
  void enqueuePriorityMessage(const QVariant& object, QObject* target, const char* selector);
  void cancel(const QObject* target);

  QThread* consumerThread() const { return consumerThread_; }

 private:
  std::shared_ptr<QVQueueImpl> q_;
  QThread* consumerThread_ = nullptr;
};
