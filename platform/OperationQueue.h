#pragma once
// A queue of background operations on threads of its own, started in the order they were added,
// at most maxConcurrentOperationCount at a time. A suspended queue starts nothing new (running
// operations finish); cancelling marks every waiting and running operation cancelled, and a
// cancelled operation that has not started is dropped without running.

#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Operation {
 public:
  virtual ~Operation() = default;
  virtual void main() = 0;

  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool isExecuting() const { return executing_; }
  bool isFinished() const { return finished_; }

 private:
  friend class OperationQueue;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
};

// An operation made of one function; the function may ask the operation whether it was cancelled.
class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void(const Operation&)> block) : block_(std::move(block)) {}
  void main() override { block_(*this); }

 private:
  std::function<void(const Operation&)> block_;
};

class OperationQueue {
 public:
  explicit OperationQueue(int maxConcurrentOperationCount = 1);
  ~OperationQueue();  // cancels what waits and waits for what runs
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(std::shared_ptr<Operation> operation);
  std::shared_ptr<Operation> addOperation(std::function<void(const Operation&)> block);
  std::shared_ptr<Operation> addOperation(std::function<void()> block);

  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;

  void setSuspended(bool suspended);
  bool isSuspended() const;

  void cancelAllOperations();
  // Blocks until nothing waits or runs. Never call it from a thread that a waiting operation
  // needs (an operation that waits for the main thread must not be waited for on the main
  // thread); while the queue is suspended, waiting operations do not count.
  void waitUntilAllOperationsAreFinished();
  int operationCount() const;  // waiting and running

 private:
  void startWaitingLocked();
  void dropWaitingLocked();
  void finished(const std::shared_ptr<Operation>& operation);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::vector<std::shared_ptr<Operation>> running_;
  int maxConcurrent_;
  bool suspended_ = false;
  QThreadPool pool_;
};
