#include "NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::~NotificationCenter() {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    *e.alive = false;
    QObject::disconnect(e.contextConnection);
  }
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name, const void* sender, Handler handler,
                                                               QObject* context) {
  std::lock_guard lock(mutex_);
  Entry entry{nextId_++,
              name,
              sender,
              std::make_shared<Handler>(std::move(handler)),
              context,
              QPointer<QObject>(context),
              std::make_shared<std::atomic<bool>>(true),
              {}};
  const ObserverId id = entry.id;
  if (context) {
    // The observer goes with its context; the QPointer also guards a post already under way.
    entry.contextConnection = QObject::connect(context, &QObject::destroyed, [this, id]() { removeObserver(id); });
  }
  entries_.push_back(std::move(entry));
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (it != entries_.end()) {
    *it->alive = false;
    QObject::disconnect(it->contextConnection);
    entries_.erase(it);
  }
}

void NotificationCenter::removeObservers(const QObject* context) {
  if (!context) return;
  std::lock_guard lock(mutex_);
  for (auto& e : entries_)
    if (e.contextKey == context) {
      *e.alive = false;
      QObject::disconnect(e.contextConnection);
    }
  std::erase_if(entries_, [context](const Entry& e) { return e.contextKey == context; });
}

void NotificationCenter::removeObservers(const QObject* context, const QString& name, const void* sender) {
  if (!context) return;
  std::lock_guard lock(mutex_);
  auto matches = [&](const Entry& e) {
    return e.contextKey == context && (name.isEmpty() || e.name == name) && (sender == nullptr || e.sender == sender);
  };
  for (auto& e : entries_)
    if (matches(e)) {
      *e.alive = false;
      QObject::disconnect(e.contextConnection);
    }
  std::erase_if(entries_, matches);
}

void NotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo) {
  post(Notification{name, sender, userInfo});
}

void NotificationCenter::post(const Notification& notification) {
  struct Call {
    std::shared_ptr<Handler> handler;
    std::shared_ptr<std::atomic<bool>> alive;
    QPointer<QObject> context;
    bool hadContext;
  };
  std::vector<Call> calls;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (!e.name.isEmpty() && e.name != notification.name) continue;
      if (e.sender && e.sender != notification.sender) continue;
      calls.push_back({e.handler, e.alive, e.context, e.contextKey != nullptr});
    }
  }
  // Called outside the lock, so a handler may post, add or remove observers; one removed by an
  // earlier handler of this same post is skipped.
  for (const auto& call : calls) {
    if (!*call.alive) continue;
    if (call.hadContext && call.context.isNull()) continue;
    if (*call.handler) (*call.handler)(notification);
  }
}

int NotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(entries_.size());
}

bool NotificationCenter::hasObservers(const QString& name, const void* sender) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.cbegin(), entries_.cend(), [&](const auto& e) {
    return (e.name.isEmpty() || e.name == name) && (!e.sender || e.sender == sender);
  });
}
