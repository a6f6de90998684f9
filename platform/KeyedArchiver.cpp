#include "KeyedArchiver.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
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

void ClassRegistry::registerClasses(const std::vector<ArchivableClass>& table) {
  for (const ArchivableClass& row : table) {
    Archivable* (*make)() = row.make;
    registerClass(row.name, [make] { return make(); });
  }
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
  // The last made first: an object usually refers to those made while its keys were read.
  for (auto it = decodeOrder_.rbegin(); it != decodeOrder_.rend(); ++it) {
    const Decoded entry = decoded_.value(*it);
    // An object that an owner took, or that went with another object meanwhile, is not ours.
    if (entry.object && !entry.owned && !entry.life.expired()) delete entry.object;
  }
}

bool KeyedUnarchiver::mayAdopt(int index) const {
  const auto found = decoded_.constFind(index);
  if (found == decoded_.constEnd() || !found->object || found->owned || found->life.expired()) return false;
  // An object whose keys are still being read contains the caller; owning it would make a cycle
  // of owners that deletes itself twice or never.
  return std::find(decoding_.begin(), decoding_.end(), index) == decoding_.end();
}

QJsonValue KeyedUnarchiver::topRootReference() const {
  return top_.value(QStringLiteral("root"));
}

QJsonValue KeyedUnarchiver::currentValue(const QString& key) const {
  if (decoding_.empty()) return top_.value(key);
  return objects_.at(decoding_.back()).toObject().value(key);
}

namespace {

// The index a reference names, or -1 when it is not a reference into `objects`.
int referencedIndex(const QJsonValue& reference, qsizetype objectCount) {
  if (!reference.isObject()) return -1;
  const QJsonValue indexValue = reference.toObject().value(kRefKey);
  if (!indexValue.isDouble()) return -1;
  const int index = indexValue.toInt(-1);
  if (index < 0 || index >= objectCount) return -1;
  return index;
}

// "DavisAgent" for the class DavisAgent, whatever namespace it is declared in.
QString readableClassName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
  if (!name.contains(QLatin1Char('<'))) {
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    if (colons >= 0) name = name.mid(colons + 2);
  }
  return name;
}

}  // namespace

int KeyedUnarchiver::decodeIndex(const QJsonValue& reference) {
  if (!valid_) return -1;
  const int index = referencedIndex(reference, objects_.size());
  if (index < 0) return -1;
  if (auto found = decoded_.constFind(index); found != decoded_.constEnd()) {
    // An owner may have destroyed the object since (a property it did not want, say); every
    // later reference to it then decodes to none.
    return found->object && !found->life.expired() ? index : -1;
  }
  if (decoding_.size() >= static_cast<size_t>(kMaxDecodingDepth)) {
    noteProblem(QStringLiteral("objects nested more than %1 levels deep").arg(kMaxDecodingDepth));
    return -1;
  }
  const QJsonValue className = objects_.at(index).toObject().value(kClassKey);
  Archivable* object = className.isString() ? ClassRegistry::instance().create(className.toString()) : nullptr;
  if (!object) {
    decoded_.insert(index, Decoded{});
    noteProblem(className.isString()
                    ? QStringLiteral("the archive names the unknown class \"%1\"").arg(className.toString())
                    : QStringLiteral("object %1 of the archive names no class").arg(index));
    return -1;
  }
  auto life = std::make_shared<const bool>(true);
  object->lifeToken_ = life;
  // Registered before its keys are read, so a back reference inside it finds this object.
  decoded_.insert(index, Decoded{object, life, false});
  decodeOrder_.push_back(index);
  decoding_.push_back(index);
  object->initWithCoder(*this);
  decoding_.pop_back();
  return index;
}

Archivable* KeyedUnarchiver::decodeReference(const QJsonValue& reference) {
  const int index = decodeIndex(reference);
  return index < 0 ? nullptr : decoded_.value(index).object;
}

void KeyedUnarchiver::noteProblem(const QString& problem) {
  // The first problem met is the one that explains the others.
  if (error_.isEmpty()) error_ = problem;
}

void KeyedUnarchiver::noteMissingRoot(const QJsonValue& reference) {
  if (!valid_) return;  // the reason the document was refused stands
  const int index = referencedIndex(reference, objects_.size());
  if (index < 0) {
    error_ = QStringLiteral("the archive has no root object");
    return;
  }
  if (decoded_.value(index).object) {  // decoded once, and destroyed by its owner since
    noteRootHandedOut();
    return;
  }
  const QJsonValue className = objects_.at(index).toObject().value(kClassKey);
  if (!className.isString())
    error_ = QStringLiteral("the archive's root object names no class");
  else if (!ClassRegistry::instance().isRegistered(className.toString()))
    error_ = QStringLiteral("the archive's root object has the unknown class \"%1\"").arg(className.toString());
}

void KeyedUnarchiver::noteRootOfWrongClass(const Archivable& root, const std::type_info& expected) {
  error_ = QStringLiteral("the archive's root object has the class \"%1\", not %2")
               .arg(root.archiveClassName(), readableClassName(expected));
}

void KeyedUnarchiver::noteRootHandedOut() {
  error_ = QStringLiteral("the archive's root object was handed out already");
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
