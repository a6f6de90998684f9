#include "AvahiServicePublisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <sys/time.h>
#include <mutex>
#include <thread>

#include "QVLog.h"

const char* const AvahiServicePublisher::kLogComponent = "HTTP Server";

namespace {

// Whether Avahi's thread may still post to the application: not once the application has gone.
// Avahi's thread can outlive the publisher (its teardown runs on a thread of its own, so that quitting
// never waits for the daemon), and then must not reach a log that the exit is taking down.
struct AvahiLogRoute {
  std::mutex mutex;
  bool open = false;
};

AvahiLogRoute& avahiLogRoute() {
  // Never destroyed: Avahi's thread may look at it during the exit.
  static auto* route = new AvahiLogRoute;
  return *route;
}

void closeAvahiLogRoute() {
  AvahiLogRoute& route = avahiLogRoute();
  const std::lock_guard lock(route.mutex);
  route.open = false;
}

// Called on the main thread, where the application is.
void openAvahiLogRoute() {
  AvahiLogRoute& route = avahiLogRoute();
  const std::lock_guard lock(route.mutex);
  if (route.open || !QCoreApplication::instance()) return;
  route.open = true;
  qAddPostRoutine(&closeAvahiLogRoute);
}

// From Avahi's thread to the log, on the main thread, so log observers see one thread only.
void logFromAvahi(int level, const QString& message) {
  AvahiLogRoute& route = avahiLogRoute();
  const std::lock_guard lock(route.mutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (!route.open || !app) return;
  QMetaObject::invokeMethod(
      app, [level, message] { QVLog::log(level, message, AvahiServicePublisher::kLogComponent); },
      Qt::QueuedConnection);
}

QString avahiText(int error) { return QString::fromUtf8(avahi_strerror(error)); }

}  // namespace

// Owned by the publisher and, while it is torn down, by the teardown thread; Avahi's callbacks
// reach it only while its event loop runs, and the loop is stopped before the session goes.
struct AvahiServicePublisher::Session {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  char* name = nullptr;  // Avahi's allocation: it may be replaced by an alternative name
  QByteArray type;
  quint16 port = 0;
  bool reportedWaiting = false;

  ~Session() { avahi_free(name); }

  static void startClient(AvahiTimeout* timeout, void* userdata) {
    auto* session = static_cast<Session*>(userdata);
    const AvahiPoll* api = avahi_threaded_poll_get(session->poll);
    api->timeout_free(timeout);
    int error = 0;
    // NO_FAIL: without a running daemon the client waits for one instead of failing.
    session->client = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &Session::clientChanged, session, &error);
    if (!session->client)
      logFromAvahi(5, QStringLiteral("Not published on the local network (%1); the server runs without it.")
                          .arg(avahiText(error)));
  }

  static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* session = static_cast<Session*>(userdata);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        session->addService(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The host name is changing; the service is added again once the daemon runs.
        if (session->group) avahi_entry_group_reset(session->group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        if (!session->reportedWaiting)
          logFromAvahi(5, QStringLiteral("No Avahi daemon is running; the server is published once one starts."));
        session->reportedWaiting = true;
        break;
      case AVAHI_CLIENT_FAILURE:
        logFromAvahi(5, QStringLiteral("Not published on the local network (%1); the server runs without it.")
                            .arg(avahiText(avahi_client_errno(client))));
        break;
    }
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* session = static_cast<Session*>(userdata);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        logFromAvahi(6, QStringLiteral("Published \"%1\" (%2) on port %3.")
                            .arg(QString::fromUtf8(session->name), QString::fromUtf8(session->type))
                            .arg(session->port));
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        session->rename();
        avahi_entry_group_reset(group);
        session->addService(avahi_entry_group_get_client(group));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        logFromAvahi(3, QStringLiteral("Publishing on the local network failed: %1")
                            .arg(avahiText(avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void rename() {
    char* alternative = avahi_alternative_service_name(name);
    avahi_free(name);
    name = alternative;
  }

  void addService(AvahiClient* avahiClient) {
    if (!group) group = avahi_entry_group_new(avahiClient, &Session::groupChanged, this);
    if (!group) {
      logFromAvahi(3, QStringLiteral("Publishing on the local network failed: %1")
                          .arg(avahiText(avahi_client_errno(avahiClient))));
      return;
    }
    if (!avahi_entry_group_is_empty(group)) return;
    for (int attempt = 0; attempt < 16; ++attempt) {
      int result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name,
                                                 type.constData(), nullptr, nullptr, port, nullptr);
      if (result == AVAHI_ERR_COLLISION) {
        rename();
        continue;
      }
      if (result >= 0) result = avahi_entry_group_commit(group);
      if (result < 0) logFromAvahi(3, QStringLiteral("Publishing on the local network failed: %1").arg(avahiText(result)));
      return;
    }
  }

  // Runs on the teardown thread: stopping the loop joins Avahi's thread, and freeing the client
  // withdraws the service.
  void tearDown() {
    if (!poll) return;
    avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    client = nullptr;
    group = nullptr;
    avahi_threaded_poll_free(poll);
    poll = nullptr;
  }
};

AvahiServicePublisher::AvahiServicePublisher(const QString& name, const QString& type, quint16 port)
    : session_(std::make_shared<Session>()) {
  openAvahiLogRoute();
  session_->name = avahi_strdup(name.toUtf8().constData());
  // Avahi writes service types without the final dot of a DNS name.
  QByteArray avahiType = type.toUtf8();
  if (avahiType.endsWith('.')) avahiType.chop(1);
  session_->type = avahiType;
  session_->port = port;

  session_->poll = avahi_threaded_poll_new();
  if (!session_->poll) {
    logFromAvahi(5, QStringLiteral("Not published on the local network (no event loop); the server runs without it."));
    return;
  }
  // The client is made on Avahi's thread: creating it talks to the daemon and may wait on it.
  const AvahiPoll* api = avahi_threaded_poll_get(session_->poll);
  const struct timeval now {};
  api->timeout_new(api, &now, &Session::startClient, session_.get());
  if (avahi_threaded_poll_start(session_->poll) < 0) {
    avahi_threaded_poll_free(session_->poll);
    session_->poll = nullptr;
    logFromAvahi(5, QStringLiteral("Not published on the local network (no thread); the server runs without it."));
  }
}

AvahiServicePublisher::~AvahiServicePublisher() {
  if (!session_ || !session_->poll) return;
  std::thread([session = std::move(session_)] { session->tearDown(); }).detach();
}
