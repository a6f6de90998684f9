#include "KeyedArchiver.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
const QString kClassKey = QStringLiteral("$class");
const QString kRefKey = QStringLiteral("$ref");
const QString kDataKey = QStringLiteral("$data");
const QString kDateKey = QStringLiteral("$date");
const QString kMapKey = QStringLiteral("$map");
const QString kObjectsKey = QStringLiteral("$objects");
const QString kTopKey = QStringLiteral("$top");
const QString kArchiverName = QStringLiteral("CirroluxKeyedArchive");
constexpr int kArchiveVersion = 1;
// Object graphs of documents are a few levels deep; a chain much deeper than this comes from a
// damaged or hostile file and would otherwise exhaust the stack.
constexpr int kMaxDecodingDepth = 256;
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63, exact as a double

// Archived instants are seconds with millisecond fractions. Rounding (not truncating) gets the
// millisecond back that the binary fraction of a value like 1700000000.123 loses.
QJsonValue dateToJson(const QDateTime& date) {
  if (!date.isValid()) return QJsonValue::Null;
  return QJsonObject{{kDateKey, static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0}};
}

std::optional<QDateTime> dateFromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonValue seconds = value.toObject().value(kDateKey);
  if (!seconds.isDouble()) return std::nullopt;
  const double milliseconds = std::round(seconds.toDouble() * 1000.0);
  // Beyond some 146 million years QDateTime has no answer; such a value is damage, not a date.
  if (!std::isfinite(milliseconds) || std::abs(milliseconds) > 4.0e18) return std::nullopt;
  const QDateTime date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds));
  if (!date.isValid()) return std::nullopt;
  return date;
}

QByteArray bytesFromJson(const QJsonValue& value) {
  const QJsonValue text = value.toObject().value(kDataKey);
  if (!text.isString()) return {};
  auto decoded = QByteArray::fromBase64Encoding(text.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  return std::move(*decoded);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// ClassRegistry

ClassRegistry& ClassRegistry::instance() {
  static ClassRegistry registry;
  return registry;
}

void ClassRegistry::registerClass(const QString& name, Factory factory) {
  if (!factory) return;
  QMutexLocker lock(&mutex_);
  factories_.insert(name, std::move(factory));
}

void ClassRegistry::registerRenamedClass(const QString& oldName, const QString& currentName) {
  QMutexLocker lock(&mutex_);
  renamed_.insert(oldName, currentName);
}

bool ClassRegistry::isRegistered(const QString& name) const {
  QMutexLocker lock(&mutex_);
  return factories_.contains(resolvedNameLocked(name));
}

QString ClassRegistry::resolvedName(const QString& name) const {
  QMutexLocker lock(&mutex_);
  return resolvedNameLocked(name);
}

QString ClassRegistry::resolvedNameLocked(const QString& name) const {
  QString resolved = name;
  // Follow chains of renames, guarding against a loop in the table.
  for (int i = 0; i < 16 && renamed_.contains(resolved); ++i) resolved = renamed_.value(resolved);
  return resolved;
}

Archivable* ClassRegistry::create(const QString& name) const {
  Factory factory;
  {
    QMutexLocker lock(&mutex_);
    const auto it = factories_.constFind(resolvedNameLocked(name));
    if (it == factories_.constEnd()) return nullptr;
    factory = *it;
  }
  // Called outside the lock: a constructor may itself look at the registry.
  return factory();
}

QStringList ClassRegistry::registeredNames() const {
  QMutexLocker lock(&mutex_);
  return factories_.keys();
}

// ---------------------------------------------------------------------------------------------
// KeyedArchiver

KeyedArchiver::KeyedArchiver() = default;

QByteArray KeyedArchiver::archivedData(const Archivable& root) {
  KeyedArchiver archiver;
  return archiver.finish(root);
}

QJsonObject& KeyedArchiver::current() {
  Q_ASSERT(!pending_.empty());
  return pending_.back();
}

void KeyedArchiver::encodeBool(const QString& key, bool value) {
  current().insert(key, value);
}
void KeyedArchiver::encodeInt(const QString& key, qint64 value) {
  current().insert(key, value);
}
void KeyedArchiver::encodeDouble(const QString& key, double value) {
  current().insert(key, value);
}
void KeyedArchiver::encodeString(const QString& key, const QString& value) {
  current().insert(key, value);
}
void KeyedArchiver::encodeBytes(const QString& key, const QByteArray& value) {
  current().insert(key, QJsonObject{{kDataKey, QString::fromLatin1(value.toBase64())}});
}
void KeyedArchiver::encodeDate(const QString& key, const std::optional<QDateTime>& value) {
  current().insert(key, value ? dateToJson(*value) : QJsonValue(QJsonValue::Null));
}
void KeyedArchiver::encodeValue(const QString& key, const QVariant& value) {
  current().insert(key, valueToJson(value));
}

QJsonValue KeyedArchiver::valueToJson(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QJsonValue::Null;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
      return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QString:
      return value.toString();
    case QMetaType::QByteArray:
      return QJsonObject{{kDataKey, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
      return dateToJson(value.toDateTime());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QJsonArray array;
      for (const QVariant& item : value.toList()) array.append(valueToJson(item));
      return array;
    }
    case QMetaType::QVariantMap: {
      QJsonObject map;
      const QVariantMap source = value.toMap();
      for (auto it = source.cbegin(); it != source.cend(); ++it) map.insert(it.key(), valueToJson(it.value()));
      return QJsonObject{{kMapKey, map}};
    }
    default:
      return value.toString();
  }
}

QJsonValue KeyedArchiver::referenceTo(const Archivable* object) {
  if (!object) return QJsonValue::Null;
  const auto found = indexOf_.constFind(object);
  if (found != indexOf_.constEnd()) return QJsonObject{{kRefKey, *found}};
  const int index = static_cast<int>(objects_.size());
  indexOf_.insert(object, index);
  objects_.append(QJsonValue::Null);  // reserve the slot; filled when its keys are done
  pending_.push_back(QJsonObject{{kClassKey, object->archiveClassName()}});
  pendingIndex_.push_back(index);
  object->encodeWithCoder(*this);
  objects_[index] = pending_.back();
  pending_.pop_back();
  pendingIndex_.pop_back();
  return QJsonObject{{kRefKey, index}};
}

void KeyedArchiver::encodeObject(const QString& key, const Archivable* object) {
  const QJsonValue ref = referenceTo(object);
  current().insert(key, ref);
}

void KeyedArchiver::encodeObjectList(const QString& key, const std::vector<const Archivable*>& objects) {
  QJsonArray array;
  for (const Archivable* object : objects) array.append(referenceTo(object));
  current().insert(key, array);
}

void KeyedArchiver::encodeObjectMap(const QString& key, const QMap<QString, const Archivable*>& objects) {
  QJsonObject map;
  for (auto it = objects.cbegin(); it != objects.cend(); ++it) map.insert(it.key(), referenceTo(it.value()));
  current().insert(key, QJsonObject{{kMapKey, map}});
}

QByteArray KeyedArchiver::finish(const Archivable& root) {
  pending_.push_back(QJsonObject{});  // the top dictionary
  encodeObject(QStringLiteral("root"), &root);
  const QJsonObject top = pending_.back();
  pending_.pop_back();
  QJsonObject document{{QStringLiteral("$archiver"), kArchiverName},
                       {QStringLiteral("$version"), kArchiveVersion},
                       {kTopKey, top},
                       {kObjectsKey, objects_}};
  return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// ---------------------------------------------------------------------------------------------
// KeyedUnarchiver

KeyedUnarchiver::KeyedUnarchiver(const QByteArray& data) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    error_ = parseError.errorString();
    if (error_.isEmpty()) error_ = QStringLiteral("not an archive");
    return;
  }
  const QJsonObject root = document.object();
  if (root.value(QStringLiteral("$archiver")).toString() != kArchiverName || !root.value(kObjectsKey).isArray()) {
    error_ = QStringLiteral("not a keyed archive");
    return;
  }
  top_ = root.value(kTopKey).toObject();
  objects_ = root.value(kObjectsKey).toArray();
  valid_ = true;
}

KeyedUnarchiver::~KeyedUnarchiver() {
  for (auto it = owned_.cbegin(); it != owned_.cend(); ++it)
    if (!it.value()) delete it.key();
}

bool KeyedUnarchiver::mayAdopt(Archivable* object) const {
  if (!object || owned_.value(object, true)) return false;
  // An object whose keys are still being read contains the caller; owning it would make a cycle
  // of owners that deletes itself twice or never.
  return std::none_of(decoding_.begin(), decoding_.end(),
                      [&](int index) { return decoded_.value(index, nullptr) == object; });
}

void KeyedUnarchiver::takeOwnership(Archivable* object) {
  owned_.insert(object, true);
}

QJsonValue KeyedUnarchiver::topRootReference() const {
  return top_.value(QStringLiteral("root"));
}

QJsonValue KeyedUnarchiver::currentValue(const QString& key) const {
  if (decoding_.empty()) return top_.value(key);
  return objects_.at(decoding_.back()).toObject().value(key);
}

Archivable* KeyedUnarchiver::decodeReference(const QJsonValue& reference) {
  if (!valid_ || !reference.isObject()) return nullptr;
  const QJsonValue indexValue = reference.toObject().value(kRefKey);
  if (!indexValue.isDouble()) return nullptr;
  const int index = indexValue.toInt(-1);
  if (index < 0 || index >= objects_.size()) return nullptr;
  if (auto found = decoded_.constFind(index); found != decoded_.constEnd()) return *found;
  if (decoding_.size() >= static_cast<size_t>(kMaxDecodingDepth)) {
    error_ = QStringLiteral("objects nested more than %1 levels deep").arg(kMaxDecodingDepth);
    return nullptr;
  }
  const QJsonObject entry = objects_.at(index).toObject();
  Archivable* object = ClassRegistry::instance().create(entry.value(kClassKey).toString());
  if (!object) {
    decoded_.insert(index, nullptr);
    return nullptr;
  }
  // Registered before its keys are read, so a back reference inside it finds this object.
  decoded_.insert(index, object);
  owned_.insert(object, false);
  decoding_.push_back(index);
  object->initWithCoder(*this);
  decoding_.pop_back();
  return object;
}

bool KeyedUnarchiver::containsKey(const QString& key) const {
  return currentValue(key) != QJsonValue::Undefined;
}

bool KeyedUnarchiver::decodeBool(const QString& key, bool defaultValue) const {
  const QJsonValue v = currentValue(key);
  if (v.isBool()) return v.toBool();
  if (v.isDouble()) return v.toDouble() != 0.0;
  return defaultValue;
}

qint64 KeyedUnarchiver::decodeInt(const QString& key, qint64 defaultValue) const {
  const QJsonValue v = currentValue(key);
  if (v.isDouble()) {
    // Whole numbers come back exactly (all 64 bits); fractions are truncated, and a number out
    // of range saturates instead of overflowing the conversion.
    const double d = v.toDouble();
    if (std::isnan(d)) return defaultValue;
    if (d >= kInt64Limit) return std::numeric_limits<qint64>::max();
    if (d < -kInt64Limit) return std::numeric_limits<qint64>::min();
    return v.toInteger(static_cast<qint64>(d));
  }
  if (v.isBool()) return v.toBool() ? 1 : 0;
  return defaultValue;
}

double KeyedUnarchiver::decodeDouble(const QString& key, double defaultValue) const {
  const QJsonValue v = currentValue(key);
  if (v.isDouble()) return v.toDouble();
  if (v.isBool()) return v.toBool() ? 1.0 : 0.0;
  return defaultValue;
}

QString KeyedUnarchiver::decodeString(const QString& key, const QString& defaultValue) const {
  const QJsonValue v = currentValue(key);
  if (v.isString()) return v.toString();
  return defaultValue;
}

QByteArray KeyedUnarchiver::decodeBytes(const QString& key) const {
  return bytesFromJson(currentValue(key));
}

std::optional<QDateTime> KeyedUnarchiver::decodeDate(const QString& key) const {
  return dateFromJson(currentValue(key));
}

QVariant KeyedUnarchiver::decodeValue(const QString& key) const {
  return jsonToValue(currentValue(key));
}

QVariant KeyedUnarchiver::jsonToValue(const QJsonValue& value) const {
  switch (value.type()) {
    case QJsonValue::Bool:
      return value.toBool();
    case QJsonValue::Double:
      // The writer prints whole numbers without a fraction, and the reader keeps those as
      // integers of all 64 bits; everything else is a double.
      if (QCborValue::fromJsonValue(value).isInteger()) return value.toInteger();
      return value.toDouble();
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Array: {
      QVariantList list;
      for (const QJsonValue& item : value.toArray()) list.append(jsonToValue(item));
      return list;
    }
    case QJsonValue::Object: {
      const QJsonObject object = value.toObject();
      if (object.contains(kDataKey)) return bytesFromJson(object);
      if (object.contains(kDateKey)) {
        const auto date = dateFromJson(object);
        return date ? QVariant(*date) : QVariant();
      }
      if (object.contains(kMapKey)) {
        QVariantMap map;
        const QJsonObject entries = object.value(kMapKey).toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) map.insert(it.key(), jsonToValue(it.value()));
        return map;
      }
      return {};
    }
    default:
      return {};
  }
}
