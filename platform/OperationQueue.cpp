#include "OperationQueue.h"

#include <QRunnable>

OperationQueue::OperationQueue(int maxConcurrentOperationCount) : maxConcurrent_(std::max(1, maxConcurrentOperationCount)) {
  pool_.setMaxThreadCount(maxConcurrent_);
  pool_.setExpiryTimeout(30000);
}

OperationQueue::~OperationQueue() {
  {
    std::lock_guard lock(mutex_);
    for (auto& op : waiting_) op->cancel();
    waiting_.clear();
  }
  pool_.waitForDone();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(operation));
  startWaitingLocked();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void(const Operation&)> block) {
  auto op = std::make_shared<BlockOperation>(std::move(block));
  addOperation(op);
  return op;
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
  return addOperation([block = std::move(block)](const Operation&) { block(); });
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(mutex_);
  maxConcurrent_ = std::max(1, count);
  pool_.setMaxThreadCount(maxConcurrent_);
  startWaitingLocked();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(mutex_);
  return maxConcurrent_;
}

void OperationQueue::setSuspended(bool suspended) {
  std::lock_guard lock(mutex_);
  suspended_ = suspended;
  if (!suspended_) startWaitingLocked();
  idle_.notify_all();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(mutex_);
  for (auto& op : waiting_) op->cancel();
  waiting_.clear();
  idle_.notify_all();
}

void OperationQueue::startWaitingLocked() {
  while (!suspended_ && running_ < maxConcurrent_ && !waiting_.empty()) {
    auto op = waiting_.front();
    waiting_.pop_front();
    if (op->isCancelled()) {
      op->finished_ = true;
      continue;
    }
    ++running_;
    op->executing_ = true;
    pool_.start([this, op]() {
      if (!op->isCancelled()) op->main();
      finished(op);
    });
  }
}

void OperationQueue::finished(const std::shared_ptr<Operation>& operation) {
  std::lock_guard lock(mutex_);
  operation->executing_ = false;
  operation->finished_ = true;
  --running_;
  startWaitingLocked();
  idle_.notify_all();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0 && (waiting_.empty() || suspended_); });
}

int OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return running_ + static_cast<int>(waiting_.size());
}
