/*
 * Reads and writes settings by key, with registered values as the fallback behind what QSettings
 * stores. value() does the lookup under the read lock, and the typed readers convert its result by
 * rules of their own. setValue() and removeValue() write under the write lock and then emit
 * valueChanged, which drives the handlers given to observe(). File writes are held by filtering
 * out the event that QSettings posts to itself.
 */
#include "UserDefaults.h"

#include "TextNumber.h"

#include <QEvent>
#include <QReadLocker>
#include <QWriteLocker>
#include <cmath>
#include <limits>

UserDefaults& UserDefaults::standard() {
  // QSettings takes the organisation and application names as it is constructed, so both must be
  // set before the first call.
  static UserDefaults* defaults = new UserDefaults();  // lives for the process
  return *defaults;
}

UserDefaults::UserDefaults() : settings_(std::make_unique<QSettings>()) {}

UserDefaults::UserDefaults(const QString& iniFilePath, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  QWriteLocker lock(&lock_);
  // A key registered again takes the new value; keys absent from `defaults` keep theirs.
  for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) registered_.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const {
  QReadLocker lock(&lock_);
  return registered_;
}

QVariant UserDefaults::value(const QString& key) const {
  QReadLocker lock(&lock_);
  if (settings_->contains(key)) return settings_->value(key);
  return registered_.value(key);
}

bool UserDefaults::contains(const QString& key) const {
  QReadLocker lock(&lock_);
  return settings_->contains(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& newValue) {
  // Setting "no value" removes the key, so the registered default shows again (QSettings would
  // otherwise store the text "@Invalid()").
  if (!newValue.isValid()) {
    removeValue(key);
    return;
  }
  {
    // The lock is released before the signal goes out. It is not recursive, so a directly called
    // handler that reads a setting would otherwise hang on it.
    QWriteLocker lock(&lock_);
    settings_->setValue(key, newValue);
  }
  emit valueChanged(key, newValue);
}

void UserDefaults::removeValue(const QString& key) {
  {
    QWriteLocker lock(&lock_);
    settings_->remove(key);
  }
  // Announces what readers get from now on: the registered default, or an invalid QVariant where
  // there is none.
  emit valueChanged(key, value(key));
}

bool UserDefaults::boolForKey(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return false;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
    // After trimming, a first letter y or t in either case is enough, so "Yellow" reads as true
    // too.
    const QString text = v.toString().trimmed();
    if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
      return true;
    if (!text.isEmpty() && (text[0] == QLatin1Char('y') || text[0] == QLatin1Char('Y') || text[0] == QLatin1Char('t') ||
                            text[0] == QLatin1Char('T')))
      return true;
    return leadingInteger(text) != 0;
  }
  // Compared as a double so that a fraction counts: 0.25 is true, though it would round to 0.
  return v.toDouble() != 0.0;
}

long long UserDefaults::integerForKey(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return 0;
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) return leadingInteger(v.toString());
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
    // Truncated like the text "7.9" is, not rounded as QVariant would.
    const double d = v.toDouble();
    // The bounds are tested before the cast, because casting a double outside the range of long
    // long is undefined. 2^63 is one more than the largest long long, so it is clamped too (>=),
    // while -2^63 fits and passes (<). Thus -7.9 gives -7 and 1e30 gives the maximum.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // NaN fails both comparisons below and would reach the cast.
    if (std::isnan(d)) return 0;
    if (d >= kLimit) return std::numeric_limits<long long>::max();
    if (d < -kLimit) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
  }
  return v.toLongLong();
}

double UserDefaults::doubleForKey(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return 0.0;
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
  if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) return leadingDouble(v.toString());
  return v.toDouble();
}

QString UserDefaults::stringForKey(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return {};
  return v.toString();
}

QStringList UserDefaults::stringListForKey(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return {};
  // A lone text becomes a list of one; an empty text becomes an empty list, not a list holding one
  // empty text.
  if (v.typeId() == QMetaType::QString) return v.toString().isEmpty() ? QStringList{} : QStringList{v.toString()};
  return v.toStringList();
}

QMetaObject::Connection UserDefaults::observe(const QString& key, QObject* context,
                                              std::function<void(const QVariant&)> handler, bool initial) {
  if (!handler) return {};
  if (initial) handler(value(key));
  // The signal goes out for changes of any key, so the lambda passes on only those of its own.
  return connect(this, &UserDefaults::valueChanged, context ? context : this,
                 [key, handler](const QString& changedKey, const QVariant& v) {
                   if (changedKey == key) handler(v);
                 });
}

void UserDefaults::synchronize() {
  QWriteLocker lock(&lock_);
  settings_->sync();
}

void UserDefaults::holdFileWrites() {
  // Holds are not counted: a second call changes nothing, and one release ends the hold.
  if (writesHeld_) return;
  writesHeld_ = true;
  settings_->installEventFilter(this);
}

void UserDefaults::releaseFileWrites() {
  if (!writesHeld_) return;
  writesHeld_ = false;
  settings_->removeEventFilter(this);
  // QSettings asks for no second write while the first one it asked for is still to come.
  if (writeKeptBack_) synchronize();
  // Cleared after the write, so that a later hold starts with nothing kept back.
  writeKeptBack_ = false;
}

bool UserDefaults::eventFilter(QObject* watched, QEvent* event) {
  // QSettings writes its changes when it receives the update it posts itself at the first change.
  if (writesHeld_ && watched == settings_.get() && event->type() == QEvent::UpdateRequest) {
    // Returning true stops the event before QSettings handles it; the flag tells
    // releaseFileWrites() that a write is owed.
    writeKeptBack_ = true;
    return true;
  }
  return QObject::eventFilter(watched, event);
}
