#include "OperationQueue.h"

#include <algorithm>

OperationQueue::OperationQueue(int maxConcurrentOperationCount)
    : maxConcurrent_(std::max(1, maxConcurrentOperationCount)) {
  pool_.setMaxThreadCount(maxConcurrent_);
  pool_.setExpiryTimeout(30000);
}

OperationQueue::~OperationQueue() {
  {
    std::lock_guard lock(mutex_);
    dropWaitingLocked();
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
  // Running operations learn of it through isCancelled(); they finish in their own time.
  for (auto& op : running_) op->cancel();
  dropWaitingLocked();
  idle_.notify_all();
}

void OperationQueue::dropWaitingLocked() {
  for (auto& op : waiting_) {
    op->cancel();
    op->finished_ = true;
  }
  waiting_.clear();
}

void OperationQueue::startWaitingLocked() {
  while (!suspended_ && static_cast<int>(running_.size()) < maxConcurrent_ && !waiting_.empty()) {
    auto op = waiting_.front();
    waiting_.pop_front();
    if (op->isCancelled()) {
      op->finished_ = true;
      continue;
    }
    running_.push_back(op);
    pool_.start([this, op]() {
      // Executing from here on, so an operation seen executing always gets to run main(); one
      // cancelled while it waited for its thread is skipped.
      if (!op->isCancelled()) {
        op->executing_ = true;
        op->main();
      }
      finished(op);
    });
  }
}

void OperationQueue::finished(const std::shared_ptr<Operation>& operation) {
  std::lock_guard lock(mutex_);
  operation->executing_ = false;
  operation->finished_ = true;
  std::erase(running_, operation);
  startWaitingLocked();
  idle_.notify_all();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_.empty() && (waiting_.empty() || suspended_); });
}

int OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(running_.size() + waiting_.size());
}
