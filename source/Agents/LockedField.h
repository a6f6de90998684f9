#pragma once
// One field of the agent that a transport thread may read while the main thread writes it.

#include <QMutex>
#include <QString>
#include <utility>

namespace weather_agent_detail {

template <typename T>
class LockedField {
 public:
  LockedField() = default;
  explicit LockedField(T value) : value_(std::move(value)) {}
  T get() const {
    QMutexLocker lock(&mutex_);
    return value_;
  }
  // Answers whether the value changed. A null and an empty text count as different values:
  // "no report yet" and "an empty report" read differently.
  bool set(const T& value) {
    QMutexLocker lock(&mutex_);
    if (same(value_, value)) return false;
    value_ = value;
    return true;
  }

 private:
  static bool same(const QString& a, const QString& b) { return a == b && a.isNull() == b.isNull(); }
  template <typename U>
  static bool same(const U& a, const U& b) {
    return a == b;
  }
  mutable QMutex mutex_;
  T value_{};
};

}  // namespace weather_agent_detail
