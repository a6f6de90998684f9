#pragma once
// The request queue of an upload service. An upload request is asynchronous work on the main
// thread: it starts, returns, and later learns its outcome from a network callback. The queue
// keeps one such request in flight per service and starts the next when it has finished, so a
// slow server never sees two uploads of one service at once, and a cycle can tell that its
// predecessor is still out (operationCount() above 0).
//
// A service's requests are the platform's run-loop operations: HTTPOperation for the HTTP
// services, QFTPSendOperation for FTP. cancelAllOperations() cancels the running request and the
// waiting ones; they leave the queue on later turns of the event loop without running their work.
// A cancelled HTTPOperation sends its delegate no completion. A cancelled QFTPSendOperation still
// tells its delegate connectionDidClose, with RunLoopOperation::cancelledError(), which the FTP
// service must not count as a failed upload.
//
// Main thread only.

#include "RunLoopOperation.h"

using ServiceRequest = RunLoopOperation;

class ServiceRequestQueue : public RunLoopOperationQueue {
 public:
  ServiceRequestQueue();
  ~ServiceRequestQueue() override;
};
