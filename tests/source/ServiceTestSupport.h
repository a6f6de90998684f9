#pragma once
// Test doubles shared by the upload-service tests: an in-memory credential store that answers on
// a later turn of the event loop (as the real stores do), and a recorder of log lines.

#include <QCoreApplication>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "NotificationCenter.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"

class MemoryCredentialStore : public CredentialStore {
 public:
  using Key = QPair<QString, QString>;  // service, account

  void read(const QString& service, const QString& account, ReadHandler handler) override {
    ++reads;
    const std::optional<QString> secret =
        secrets.contains({service, account}) ? std::optional<QString>(secrets.value({service, account})) : std::nullopt;
    later([handler = std::move(handler), secret] {
      if (handler) handler(secret);
    });
  }
  void write(const QString& service, const QString& account, const QString& secret, WriteHandler handler) override {
    ++writes;
    secrets.insert({service, account}, secret);
    later([handler = std::move(handler)] {
      if (handler) handler(true);
    });
  }
  void remove(const QString& service, const QString& account, WriteHandler handler) override {
    ++removals;
    secrets.remove({service, account});
    later([handler = std::move(handler)] {
      if (handler) handler(true);
    });
  }

  // Installs a fresh store as the shared one and answers it (owned by CredentialStore).
  static MemoryCredentialStore* install() {
    auto store = std::make_unique<MemoryCredentialStore>();
    MemoryCredentialStore* raw = store.get();
    CredentialStore::setShared(std::move(store));
    return raw;
  }

  QMap<Key, QString> secrets;
  int reads = 0;
  int writes = 0;
  int removals = 0;

 private:
  void later(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
  }
};

// Every line logged while it lives, as level and message (the message ends with " #component").
class LogRecorder {
 public:
  struct Line {
    int level;
    QString message;
  };

  LogRecorder() {
    // Every level, the traffic at Debug too, whatever the log's default.
    previousLevel_ = QVLog::sharedLog()->logLevel();
    QVLog::sharedLog()->setLogLevel(QVLog::kDebug);
    id_ = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("QVLogNotification"), nullptr, [this](const Notification& note) {
          // Posted on the thread that logs, which for an upload's transfer may be its own.
          const std::lock_guard<std::mutex> lock(mutex_);
          lines.push_back({note.userInfo.value("level").toInt(), note.userInfo.value("message").toString()});
        });
  }
  ~LogRecorder() {
    NotificationCenter::defaultCenter().removeObserver(id_);
    QVLog::sharedLog()->setLogLevel(previousLevel_);
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  QStringList messages() const {
    QStringList result;
    for (const Line& line : lines) result << line.message;
    return result;
  }
  bool contains(const QString& text) const {
    for (const Line& line : lines)
      if (line.message.contains(text)) return true;
    return false;
  }

  std::vector<Line> lines;

 private:
  NotificationCenter::ObserverId id_ = 0;
  int previousLevel_ = QVLog::kDebug;
  std::mutex mutex_;
};
