#pragma once
// Keyed archiving of object graphs. An archive is a JSON document holding a list of objects; each
// archived object appears once, with its class name and its keys, and every further reference to
// it (a service's back reference to its agent, say) is a reference to its index. Decoding finds
// the class by its archived name in one registry, which also maps older class names to today's
// classes. Missing keys decode to the caller's default, unknown keys are ignored, unknown classes
// decode to none. Binary data is kept as Base64.
//
// Documents come from other people, so decoding never trusts the graph they describe: an object
// that its owner discarded while decoding (a property under the wrong key, say) is gone for every
// later reference to it, which then decodes to none instead of to freed memory.
//
// Document layout:
//   {"$archiver": "CirroluxKeyedArchive", "$version": 1, "$top": {"root": {"$ref": 0}},
//    "$objects": [{"$class": "WeatherAgent", "key": value, ...}, ...]}
// Values: numbers, texts, booleans, null; {"$ref": n} for an object; {"$data": "<base64>"} for
// bytes; {"$date": seconds since 1970} for an instant; arrays and {"$map": {...}} for lists and
// dictionaries of values or object references.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <vector>

class KeyedArchiver;
class KeyedUnarchiver;

// Every archivable class implements these. initWithCoder runs on an object made by the class's
// registered factory; it decodes its base class's keys first, then its own.
class Archivable {
 public:
  Archivable() = default;
  // A copy is an object of its own: it never shares the original's life token.
  Archivable(const Archivable&) noexcept {}
  Archivable& operator=(const Archivable&) noexcept { return *this; }
  virtual ~Archivable() = default;
  virtual QString archiveClassName() const = 0;
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
  virtual void initWithCoder(KeyedUnarchiver& coder) = 0;

 private:
  friend class KeyedUnarchiver;
  // Given by the unarchiver that made the object and gone with the object, so that the
  // unarchiver can tell whether an owner has destroyed it since.
  std::shared_ptr<const bool> lifeToken_;
};

// Names an archivable class's archived name once, inside the class: it gives archiveClassName()
// and the static name that the class's row in a class table reads.
//
//   class DavisViewController : public AgentViewController {
//    public:
//     CX_ARCHIVED_AS("DavisViewController")
//
// The name is what stored documents hold: it never changes once documents are stored.
#define CX_ARCHIVED_AS(name)                                                       \
  static QString staticArchiveClassName() { return QStringLiteral(name); }      \
  QString archiveClassName() const override { return staticArchiveClassName(); }

// One row of a class table: an archived name and how to make an object of the class.
struct ArchivableClass {
  QString name;
  Archivable* (*make)();
};

// The row of T, under the name T archives itself as (CX_ARCHIVED_AS). T must name itself: a
// class that only inherits its base's name would decode as its base.
template <typename T>
ArchivableClass archivableClass() {
  static_assert(std::is_same_v<decltype(&T::archiveClassName), QString (T::*)() const>,
                "the class names its archived name itself (CX_ARCHIVED_AS)");
  return {T::staticArchiveClassName(), [] { return static_cast<Archivable*>(new T()); }};
}

class ClassRegistry {
 public:
  using Factory = std::function<Archivable*()>;

  static ClassRegistry& instance();

  void registerClass(const QString& name, Factory factory);
  // Every row of a class table.
  void registerClasses(const std::vector<ArchivableClass>& table);
  // An older archived name that now decodes as `currentName`.
  void registerRenamedClass(const QString& oldName, const QString& currentName);
  bool isRegistered(const QString& name) const;
  // The class an archived name stands for today (the name itself when it was never renamed).
  QString resolvedName(const QString& name) const;
  // A new object of the named class, or nullptr for an unknown name.
  Archivable* create(const QString& name) const;
  QStringList registeredNames() const;

 private:
  QString resolvedNameLocked(const QString& name) const;

  // Plug-ins register their classes while documents may be decoding on other threads.
  mutable QMutex mutex_;
  QHash<QString, Factory> factories_;
  QHash<QString, QString> renamed_;
};

// Registers a class at load time: `static ArchivableRegistration<MyClass> reg("MyClass");`. Only for
// a library loaded at run time (a plug-in) and for the tests' own classes; the program's classes
// are rows of its class tables, which the program registers when it starts.
template <typename T>
struct ArchivableRegistration {
  explicit ArchivableRegistration(const QString& name) {
    ClassRegistry::instance().registerClass(name, [] { return static_cast<Archivable*>(new T()); });
  }
};

class KeyedArchiver {
 public:
  KeyedArchiver();

  // Whole archive of one root object.
  static QByteArray archivedData(const Archivable& root);

  void encodeBool(const QString& key, bool value);
  void encodeInt(const QString& key, qint64 value);
  void encodeDouble(const QString& key, double value);
  void encodeString(const QString& key, const QString& value);
  void encodeBytes(const QString& key, const QByteArray& value);
  void encodeDate(const QString& key, const std::optional<QDateTime>& value);
  // Plain property-list values: texts, numbers, booleans, bytes, dates, lists and maps of them.
  void encodeValue(const QString& key, const QVariant& value);
  // An object (nullptr archives as null); a second reference to the same object becomes a
  // reference to its first archived copy.
  void encodeObject(const QString& key, const Archivable* object);
  void encodeObjectList(const QString& key, const std::vector<const Archivable*>& objects);
  void encodeObjectMap(const QString& key, const QMap<QString, const Archivable*>& objects);

  // The finished document with `root` as its top object.
  QByteArray finish(const Archivable& root);

 private:
  QJsonValue referenceTo(const Archivable* object);
  QJsonValue valueToJson(const QVariant& value);
  QJsonObject& current();

  QJsonArray objects_;
  std::vector<QJsonObject> pending_;  // one per object being encoded (depth-first)
  std::vector<int> pendingIndex_;
  QHash<const Archivable*, int> indexOf_;
};

class KeyedUnarchiver {
 public:
  // Reads a document; isValid() tells whether it was one.
  explicit KeyedUnarchiver(const QByteArray& data);
  bool isValid() const { return valid_; }
  QString errorString() const { return error_; }

  // The decoded root object, owned by the caller; nullptr when the document is not valid, the
  // root's class is unknown or not a T, or the root was handed out already, and errorString()
  // then says which (naming the class the document gives). Objects reached only through
  // references are owned by whoever decoded them with decodeOwnedObject(); see there.
  template <typename T>
  std::unique_ptr<T> decodeRoot() {
    const QJsonValue reference = topRootReference();
    Archivable* root = decodeReference(reference);
    if (!root) {
      noteMissingRoot(reference);
      return nullptr;
    }
    if (!dynamic_cast<T*>(root)) {
      noteRootOfWrongClass(*root, typeid(T));
      return nullptr;
    }
    std::unique_ptr<T> adopted = adopt<T>(reference);
    if (!adopted) noteRootHandedOut();
    return adopted;
  }

  bool containsKey(const QString& key) const;
  bool decodeBool(const QString& key, bool defaultValue = false) const;
  qint64 decodeInt(const QString& key, qint64 defaultValue = 0) const;
  double decodeDouble(const QString& key, double defaultValue = 0.0) const;
  QString decodeString(const QString& key, const QString& defaultValue = {}) const;
  QByteArray decodeBytes(const QString& key) const;
  std::optional<QDateTime> decodeDate(const QString& key) const;
  QVariant decodeValue(const QString& key) const;

  // An object that the caller will own: the first decodeOwnedObject() of an archived object
  // hands it over; the caller must take it into a unique_ptr (or a parent). nullptr for null,
  // missing, unknown class, an object that is already owned elsewhere, and an object whose own
  // keys are still being read (a malformed archive where an object would own itself or one of
  // the objects that contain it).
  template <typename T>
  std::unique_ptr<T> decodeOwnedObject(const QString& key) {
    return adopt<T>(currentValue(key));
  }
  template <typename T>
  std::vector<std::unique_ptr<T>> decodeOwnedObjectList(const QString& key) {
    std::vector<std::unique_ptr<T>> result;
    const QJsonValue list = currentValue(key);
    if (!list.isArray()) return result;
    for (const QJsonValue& ref : list.toArray()) {
      if (auto object = adopt<T>(ref)) result.push_back(std::move(object));
    }
    return result;
  }
  // A std::map: QMap copies its values when it detaches, which unique_ptr cannot be.
  template <typename T>
  std::map<QString, std::unique_ptr<T>> decodeOwnedObjectMap(const QString& key);

  // A back reference (not owned): the object the archive refers to, decoded when it was not yet,
  // and the same object for every reference to one archived object; nullptr when that object has
  // been destroyed meanwhile. The object may be deleted with the unarchiver (when nobody took
  // it), so a holder that keeps it keeps a guarded pointer (QPointer) or lets its owner replace
  // it once decoding is done.
  template <typename T>
  T* decodeReferencedObject(const QString& key) {
    return dynamic_cast<T*>(decodeReference(currentValue(key)));
  }

  template <typename T>
  std::vector<T*> decodeReferencedObjectList(const QString& key) {
    std::vector<T*> result;
    const QJsonValue list = currentValue(key);
    if (!list.isArray()) return result;
    for (const QJsonValue& ref : list.toArray())
      if (T* object = dynamic_cast<T*>(decodeReference(ref))) result.push_back(object);
    return result;
  }

  // Objects decoded through references only and never taken by an owner are deleted with the
  // unarchiver, the last decoded first.
  ~KeyedUnarchiver();
  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

 private:
  // One archived object once it has been looked at.
  struct Decoded {
    Archivable* object = nullptr;  // nullptr: the class is unknown
    std::weak_ptr<const bool> life;
    bool owned = false;  // handed to an owner, who deletes it
  };

  template <typename T>
  std::unique_ptr<T> adopt(const QJsonValue& reference) {
    const int index = decodeIndex(reference);
    if (index < 0 || !mayAdopt(index)) return nullptr;
    T* typed = dynamic_cast<T*>(decoded_[index].object);
    if (!typed) return nullptr;
    decoded_[index].owned = true;
    return std::unique_ptr<T>(typed);
  }
  bool mayAdopt(int index) const;
  QJsonValue topRootReference() const;
  QJsonValue currentValue(const QString& key) const;
  // The index of the live object the reference names, decoding it when it was not yet; -1 when
  // there is none (no reference, out of range, unknown class, destroyed, too deep).
  int decodeIndex(const QJsonValue& reference);
  Archivable* decodeReference(const QJsonValue& reference);
  QVariant jsonToValue(const QJsonValue& value) const;
  void noteProblem(const QString& problem);
  void noteMissingRoot(const QJsonValue& reference);
  void noteRootOfWrongClass(const Archivable& root, const std::type_info& expected);
  void noteRootHandedOut();

  bool valid_ = false;
  QString error_;
  QJsonObject top_;
  QJsonArray objects_;
  QHash<int, Decoded> decoded_;
  std::vector<int> decodeOrder_;  // indexes of the objects made, in the order they were made
  std::vector<int> decoding_;     // indexes of the objects whose keys are being read
};

template <typename T>
std::map<QString, std::unique_ptr<T>> KeyedUnarchiver::decodeOwnedObjectMap(const QString& key) {
  std::map<QString, std::unique_ptr<T>> result;
  const QJsonValue map = currentValue(key);
  if (!map.isObject()) return result;
  const QJsonObject entries = map.toObject().value(QStringLiteral("$map")).toObject();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (auto object = adopt<T>(it.value())) result.emplace(it.key(), std::move(object));
  }
  return result;
}
