#include "ServiceRequestQueue.h"

ServiceRequestQueue::ServiceRequestQueue() : RunLoopOperationQueue(1) {}

ServiceRequestQueue::~ServiceRequestQueue() = default;
