#include "QVQueue.h"

#include <syslog.h>
#include <QMetaObject>
#include <QThread>
#include <chrono>

QVQueueImpl::~QVQueueImpl() {
  if (!priorityMessages_.empty()) syslog(LOG_WARNING, "%s", "Warning! priority QVQueue being destroyed when not empty");
  if (!messages_.empty()) syslog(LOG_WARNING, "%s", "Warning! QVQueue being destroyed when not empty");
}

QVQueueMessage QVQueueImpl::makeMessage(const QVariant& object, QObject* target, const char* selector) {
  QVQueueMessage message;
  if (!object.isValid()) return message;
  message.object = object;
  if (!target) return message;
  message.target = target;
  message.targetKey = target;
  if (selector) message.selector = selector;
  return message;
}

void QVQueueImpl::append(std::deque<QVQueueMessage>& list, QVQueueMessage message) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    list.push_back(std::move(message));
  }
  condition_.notify_one();
}

void QVQueueImpl::enqueueMessage(const QVariant& object, QObject* target, const char* selector) {
  append(messages_, makeMessage(object, target, selector));
}

void QVQueueImpl::enqueuePriorityMessage(const QVariant& object, QObject* target, const char* selector) {
  append(priorityMessages_, makeMessage(object, target, selector));
}

std::optional<QVQueueMessage> QVQueueImpl::dequeue() {
  std::unique_lock<std::mutex> lock(lock_);
  if (!condition_.wait_for(lock, std::chrono::milliseconds(kIdleWakeUpMs), [this] { return hasMessages(); }))
    return std::nullopt;
  return processQVQueues();
}

std::optional<QVQueueMessage> QVQueueImpl::tryDequeue() {
  std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
  if (!lock.owns_lock() || !hasMessages()) return std::nullopt;
  return processQVQueues();
}

std::optional<QVQueueMessage> QVQueueImpl::processQVQueues() {
  std::deque<QVQueueMessage>& list = !priorityMessages_.empty() ? priorityMessages_ : messages_;
  if (list.empty()) return std::nullopt;
  QVQueueMessage message = std::move(list.front());
  list.pop_front();
  return message;
}

void QVQueueImpl::processMessage(const QVQueueMessage& message) {
  QObject* target = message.target.data();
  if (!target || message.selector.isEmpty()) return;
  QMetaObject::invokeMethod(target, message.selector.constData(), Qt::DirectConnection,
                            Q_ARG(QVariant, message.object));
}

void QVQueueImpl::consumer() {
  while (keepPunching_.load()) {
    if (std::optional<QVQueueMessage> message = dequeue()) processMessage(*message);
  }
}

void QVQueueImpl::cancel(const QObject* target) {
  if (!target) return;
  std::lock_guard<std::mutex> lock(lock_);
  for (std::deque<QVQueueMessage>* list : {&priorityMessages_, &messages_}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->targetKey == target) {
        list->erase(it);
        break;
      }
    }
  }
}

QVQueue::QVQueue() : q_(std::make_shared<QVQueueImpl>()) {
  std::shared_ptr<QVQueueImpl> queue = q_;
  consumerThread_ = QThread::create([queue] { queue->consumer(); });
  consumerThread_->setObjectName(QStringLiteral("QVQueueConsumer"));
  consumerThread_->start();
}

QVQueue::~QVQueue() {
  q_->cancel();
  if (QThread::currentThread() == consumerThread_) {
    // Destroyed by one of its own messages: the loop ends when that message returns, and the
    // thread object goes with the thread.
    QObject::connect(consumerThread_, &QThread::finished, consumerThread_, &QObject::deleteLater);
    return;
  }
  consumerThread_->wait();
  delete consumerThread_;
}

void QVQueue::enqueueMessage(const QVariant& object, QObject* target, const char* selector) {
  q_->enqueueMessage(object, target, selector);
}

void QVQueue::enqueuePriorityMessage(const QVariant& object, QObject* target, const char* selector) {
  q_->enqueuePriorityMessage(object, target, selector);
}

void QVQueue::cancel(const QObject* target) {
  q_->cancel(target);
}
