#include "RunLoopOperation.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "Clock.h"
#include "MainThread.h"

Error RunLoopOperation::cancelledError() {
  return Error(QStringLiteral("NSCocoaErrorDomain"), 3072, QStringLiteral("The operation was cancelled."));
}

bool RunLoopOperation::isCancelledError(const OptionalError& error) {
  return error && error->domain == QLatin1String("NSCocoaErrorDomain") && error->code == 3072;
}

RunLoopOperation::RunLoopOperation(QObject* parent) : QObject(parent) {}

RunLoopOperation::~RunLoopOperation() = default;

void RunLoopOperation::start() {
  State expected = State::Ready;
  if (!state_.compare_exchange_strong(expected, State::Executing)) return;
  startDate_ = Clock::now();
  // Never run the work inside start(): a queue or a caller that starts an operation from inside
  // another operation's callback must not be re-entered by it.
  QMetaObject::invokeMethod(this, &RunLoopOperation::startOnOwnThread, Qt::QueuedConnection);
}

void RunLoopOperation::cancel() {
  if (cancelled_.exchange(true)) return;
  QPointer<RunLoopOperation> alive(this);
  emit cancelRequested();
  if (alive && isExecuting())
    QMetaObject::invokeMethod(this, &RunLoopOperation::cancelOnOwnThread, Qt::QueuedConnection);
}

void RunLoopOperation::startOnOwnThread() {
  if (!isExecuting()) return;
  if (isCancelled())
    finishWithError(cancelledError());
  else
    operationDidStart();
}

void RunLoopOperation::cancelOnOwnThread() {
  if (isExecuting()) finishWithError(cancelledError());
}

void RunLoopOperation::finishWithError(OptionalError error) {
  if (!isExecuting() || finishing_) return;
  finishing_ = true;
  error_ = isCancelled() ? OptionalError(cancelledError()) : std::move(error);

  // The hook tells the operation's delegate, which may drop the last reference to the operation.
  QPointer<RunLoopOperation> alive(this);
  operationWillFinish();
  if (!alive) return;
  state_ = State::Finished;
  emit finished();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Keeps an operation whose queue has gone until it has finished, then lets it go on a later turn
// (never inside its own finished() signal).
void keepUntilFinished(std::shared_ptr<RunLoopOperation> operation) {
  if (!operation || operation->isFinished()) return;
  RunLoopOperation* raw = operation.get();
  auto holder = std::make_shared<std::shared_ptr<RunLoopOperation>>(std::move(operation));
  QObject::connect(
      raw, &RunLoopOperation::finished, raw, [holder] { MainThread::post([released = std::move(*holder)] {}); },
      Qt::SingleShotConnection);
}

}  // namespace

RunLoopOperationQueue::RunLoopOperationQueue(int maxConcurrentOperationCount, QObject* parent)
    : QObject(parent), maxConcurrent_(std::max(1, maxConcurrentOperationCount)) {}

RunLoopOperationQueue::~RunLoopOperationQueue() {
  auto executing = std::move(executing_);
  auto waiting = std::move(waiting_);
  for (auto& operation : executing) {
    disconnect(operation.get(), nullptr, this, nullptr);
    operation->cancel();
    keepUntilFinished(std::move(operation));
  }
  for (auto& operation : waiting) {
    disconnect(operation.get(), nullptr, this, nullptr);
    operation->cancel();
    operation->start();  // finishes on a later turn, without doing its work
    keepUntilFinished(std::move(operation));
  }
}

void RunLoopOperationQueue::addOperation(std::shared_ptr<RunLoopOperation> operation) {
  if (!operation || !operation->isReady()) return;
  const auto queued = operations();
  if (std::find(queued.begin(), queued.end(), operation) != queued.end()) return;

  RunLoopOperation* raw = operation.get();
  connect(raw, &RunLoopOperation::finished, this, [this, raw] { operationFinished(raw); });
  connect(raw, &RunLoopOperation::cancelRequested, this, &RunLoopOperationQueue::startWaiting);
  waiting_.push_back(std::move(operation));
  startWaiting();
}

std::vector<std::shared_ptr<RunLoopOperation>> RunLoopOperationQueue::operations() const {
  std::vector<std::shared_ptr<RunLoopOperation>> all(executing_.begin(), executing_.end());
  all.insert(all.end(), waiting_.begin(), waiting_.end());
  return all;
}

int RunLoopOperationQueue::operationCount() const {
  return static_cast<int>(executing_.size() + waiting_.size());
}

void RunLoopOperationQueue::setMaxConcurrentOperationCount(int count) {
  maxConcurrent_ = std::max(1, count);
  startWaiting();
}

void RunLoopOperationQueue::cancelAllOperations() {
  for (const auto& operation : operations()) operation->cancel();
}

void RunLoopOperationQueue::startWaiting() {
  // Cancelled operations first, whatever the limit: they only finish.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if ((*it)->isCancelled()) {
      executing_.push_back(std::move(*it));
      it = waiting_.erase(it);
      executing_.back()->start();
    } else {
      ++it;
    }
  }
  auto working = [this] {
    return std::count_if(executing_.begin(), executing_.end(), [](const auto& op) { return !op->isCancelled(); });
  };
  while (!waiting_.empty() && working() < maxConcurrent_) {
    executing_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
    executing_.back()->start();
  }
}

void RunLoopOperationQueue::operationFinished(RunLoopOperation* operation) {
  std::shared_ptr<RunLoopOperation> released;
  auto it =
      std::find_if(executing_.begin(), executing_.end(), [operation](const auto& op) { return op.get() == operation; });
  if (it != executing_.end()) {
    released = std::move(*it);
    executing_.erase(it);
  } else {
    auto waitingIt =
        std::find_if(waiting_.begin(), waiting_.end(), [operation](const auto& op) { return op.get() == operation; });
    if (waitingIt == waiting_.end()) return;
    released = std::move(*waitingIt);
    waiting_.erase(waitingIt);
  }
  disconnect(operation, nullptr, this, nullptr);
  // We are inside the operation's finished() signal: release it on a later turn.
  MainThread::post([released = std::move(released)] {});
  startWaiting();
}
