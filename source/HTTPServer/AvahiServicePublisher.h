#pragma once
// Publishes one service (name, type, port) on the local network through the Avahi daemon for as
// long as the object lives. Everything that talks to the daemon runs on Avahi's own event-loop
// thread, and withdrawing hands the teardown to a thread of its own, so neither publishing nor
// withdrawing ever waits on the daemon in the caller's thread. Without a daemon (or a system
// bus) the publication is skipped with a log line, and the caller's service goes on regardless;
// a daemon that starts later is picked up. A name already taken on the network is replaced by
// Avahi's alternative ("Name #2").
//
// Log lines go out on the main thread, tagged like the server's.

#include <QString>
#include <memory>

class AvahiServicePublisher {
 public:
  static const char* const kLogComponent;

  AvahiServicePublisher(const QString& name, const QString& type, quint16 port);
  ~AvahiServicePublisher();
  AvahiServicePublisher(const AvahiServicePublisher&) = delete;
  AvahiServicePublisher& operator=(const AvahiServicePublisher&) = delete;

  struct Session;

 private:
  std::shared_ptr<Session> session_;
};
