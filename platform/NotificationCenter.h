#pragma once
// Process-wide notifications by name: a poster names the notification, its sender and a
// dictionary of user information; every observer of that name (and of that sender, or of any
// sender) is called synchronously on the posting thread, in the order it was added.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct Notification {
  QString name;
  const void* sender = nullptr;
  QVariantMap userInfo;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using ObserverId = quint64;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes `name` (empty: every name) from `sender` (nullptr: every sender). When `context`
  // is given, the observer goes away by itself when that object is destroyed, and
  // removeObservers(context) removes all of its observers at once.
  ObserverId addObserver(const QString& name, const void* sender, Handler handler, QObject* context = nullptr);
  void removeObserver(ObserverId id);
  void removeObservers(const QObject* context);
  // Removes every observer of `context` for that name (empty: every name) and sender (nullptr:
  // every sender).
  void removeObservers(const QObject* context, const QString& name, const void* sender = nullptr);

  void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});
  void post(const Notification& notification);

  int observerCount() const;
  // Whether a post of `name` from `sender` would reach anyone (for a sender that would otherwise
  // build its user info for nobody).
  bool hasObservers(const QString& name, const void* sender = nullptr) const;

 private:
  struct Entry {
    ObserverId id;
    QString name;
    const void* sender;
    std::shared_ptr<Handler> handler;
    const QObject* contextKey;
    QPointer<QObject> context;
    std::shared_ptr<std::atomic<bool>> alive;  // read by posts under way on other threads
    QMetaObject::Connection contextConnection;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  ObserverId nextId_ = 1;
};
