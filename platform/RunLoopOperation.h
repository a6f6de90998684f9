#pragma once
// An operation whose work happens on an event loop instead of on a thread of its own: network
// requests and uploads that start something, wait for callbacks and then finish. It is the base of
// HTTPOperation and of the framework's FTP upload.
//
// Life of an operation: ready, then executing from start() until it finishes, then finished.
// - start() records startDate() and switches to executing; operationDidStart() then runs on a
//   later turn of the event loop of the operation's thread (the thread it lives in, the main
//   thread for every operation of this program), never inside start().
// - A subclass ends its work with finishWithError(): the first call counts (later ones are
//   ignored), operationWillFinish() runs, then the operation is finished and says so with the
//   finished() signal.
// - cancel() of an executing operation finishes it on a later turn of its thread with
//   cancelledError(). Once cancelled, an operation always finishes with that error, even when its
//   work ended between the cancel and that turn, so that callers can rely on what they asked for.
// - An operation cancelled before it started finishes with cancelledError() as soon as it is
//   started, without operationDidStart(); a queue starts such operations at once, so a cancelled
//   upload never holds up the ones behind it.
//
// Operations are shared: a queue, and whoever else wants to look at the result, hold a
// std::shared_ptr. Releasing the last reference from inside one of the operation's own callbacks
// is safe; the operation touches nothing of itself afterwards.

#include <QDateTime>
#include <QObject>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "Error.h"

class RunLoopOperation : public QObject {
  Q_OBJECT

 public:
  enum class State { Ready, Executing, Finished };

  // The platform's "user cancelled" error: domain "NSCocoaErrorDomain", code 3072, described as
  // "The operation was cancelled.". Upload services and alerts recognise cancellations by it.
  static Error cancelledError();
  static bool isCancelledError(const OptionalError& error);

  explicit RunLoopOperation(QObject* parent = nullptr);
  ~RunLoopOperation() override;

  RunLoopOperation(const RunLoopOperation&) = delete;
  RunLoopOperation& operator=(const RunLoopOperation&) = delete;

  // Starts a ready operation; ignored in any other state.
  void start();
  // Safe from any thread; the finish itself always happens on the operation's thread.
  void cancel();

  State state() const { return state_.load(); }
  bool isReady() const { return state() == State::Ready; }
  bool isExecuting() const { return state() == State::Executing; }
  bool isFinished() const { return state() == State::Finished; }
  bool isCancelled() const { return cancelled_.load(); }

  // Invalid until start().
  QDateTime startDate() const { return startDate_; }
  // The outcome once finished: none for success.
  const OptionalError& error() const { return error_; }

 signals:
  // Emitted once, when the operation has finished (after operationWillFinish()).
  void finished();
  // Emitted by the first cancel(), in whatever state the operation is.
  void cancelRequested();

 protected:
  // Runs on the operation's thread once the operation executes: begin the work here.
  virtual void operationDidStart() {}
  // Runs on the operation's thread inside finishWithError(), with error() already set: release
  // what the work held and tell whoever waits for the outcome.
  virtual void operationWillFinish() {}

  // Call on the operation's thread. Ignored unless the operation executes and is not already
  // finishing.
  void finishWithError(OptionalError error);

 private:
  void startOnOwnThread();
  void cancelOnOwnThread();

  std::atomic<State> state_{State::Ready};
  std::atomic<bool> cancelled_{false};
  bool finishing_ = false;
  QDateTime startDate_;
  OptionalError error_;
};

// Runs run-loop operations in the order they were added, at most maxConcurrentOperationCount at a
// time (an upload service uses one, so that one request is out at a time). Everything happens on
// the thread the queue lives in (the main thread); the queue itself never blocks.
//
// An operation counts from addOperation() until it has finished. A cancelled operation no longer
// counts against the limit: one that waits is started at once so that it finishes and leaves, and
// the next one may start beside one that is finishing its cancellation. Destroying the queue cancels
// what it holds; the operations still finish (each passing finishWithError() and its hooks once)
// and are released afterwards.
class RunLoopOperationQueue : public QObject {
  Q_OBJECT

 public:
  explicit RunLoopOperationQueue(int maxConcurrentOperationCount = 1, QObject* parent = nullptr);
  ~RunLoopOperationQueue() override;

  RunLoopOperationQueue(const RunLoopOperationQueue&) = delete;
  RunLoopOperationQueue& operator=(const RunLoopOperationQueue&) = delete;

  // Takes a ready operation; a null one, one that was started already or one already queued here
  // is ignored.
  void addOperation(std::shared_ptr<RunLoopOperation> operation);

  // The executing operations, then the waiting ones in the order they were added.
  std::vector<std::shared_ptr<RunLoopOperation>> operations() const;
  int operationCount() const;

  int maxConcurrentOperationCount() const { return maxConcurrent_; }
  // At least 1; a larger limit starts waiting operations at once.
  void setMaxConcurrentOperationCount(int count);

  void cancelAllOperations();

 private:
  void startWaiting();
  void operationFinished(RunLoopOperation* operation);

  std::deque<std::shared_ptr<RunLoopOperation>> waiting_;
  std::vector<std::shared_ptr<RunLoopOperation>> executing_;
  int maxConcurrent_;
};
