#pragma once

#include <QtGlobal>

// A loopback listener whose accept queue is full: Linux drops further SYNs, so a connect to it
// neither completes nor fails until the client gives up.
class SaturatedListener {
 public:
  SaturatedListener();
  ~SaturatedListener();
  SaturatedListener(const SaturatedListener&) = delete;
  SaturatedListener& operator=(const SaturatedListener&) = delete;
  // 0 when the queue could not be filled.
  quint16 port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  quint16 port_ = 0;
};
