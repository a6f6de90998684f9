#pragma once
// The user's settings with registered defaults, over QSettings. A value set by the user wins over
// the registered one; registered defaults are never written to disk. Every change made through
// this object is announced with valueChanged(key, newValue) on the thread that made it.

#include <QObject>
#include <QReadWriteLock>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

class UserDefaults : public QObject {
  Q_OBJECT
 public:
  // The application's settings (QSettings of the organisation and application names).
  static UserDefaults& standard();

  // Settings kept in a file of their own (tests, tools).
  explicit UserDefaults(const QString& iniFilePath, QObject* parent = nullptr);
  ~UserDefaults() override;

  void registerDefaults(const QVariantMap& defaults);
  QVariantMap registeredDefaults() const;

  // The stored value, else the registered default, else an invalid QVariant.
  QVariant value(const QString& key) const;
  bool contains(const QString& key) const;                   // stored by the user (not only registered)
  void setValue(const QString& key, const QVariant& value);  // an invalid value removes the key
  void removeValue(const QString& key);

  // Typed readers in the manner of a property-list store: texts "YES"/"true"/non-zero numbers
  // read as true; a text that holds no number reads as 0.
  bool boolForKey(const QString& key) const;
  long long integerForKey(const QString& key) const;
  double doubleForKey(const QString& key) const;
  QString stringForKey(const QString& key) const;
  QStringList stringListForKey(const QString& key) const;

  // Calls `handler` with the new value whenever `key` changes, for as long as `context` lives
  // (without a context, as long as this object does). With `initial` it is also called at once
  // with the current value. The handler runs in the context's thread.
  QMetaObject::Connection observe(const QString& key, QObject* context, std::function<void(const QVariant&)> handler,
                                  bool initial = false);

  void synchronize();

  // While held, changes are kept but not written to the settings file on their own (synchronize()
  // still writes them); releasing writes what was kept back. The program holds the writes while it
  // makes its first window, which has no need to wait for the disk.
  void holdFileWrites();
  void releaseFileWrites();

 signals:
  void valueChanged(const QString& key, const QVariant& newValue);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  UserDefaults();
  std::unique_ptr<QSettings> settings_;
  bool writesHeld_ = false;
  bool writeKeptBack_ = false;
  QVariantMap registered_;
  mutable QReadWriteLock lock_;
};
