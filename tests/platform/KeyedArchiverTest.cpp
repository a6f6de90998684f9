#include "KeyedArchiver.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

class Owner;

// Counts live objects so that a test sees leaks and objects deleted too early; ASan reports the
// double deletes.
template <typename T>
struct LiveCount {
  LiveCount() { ++live; }
  LiveCount(const LiveCount&) { ++live; }
  ~LiveCount() { --live; }
  static inline int live = 0;
};

class Child : public Archivable, public LiveCount<Child> {
 public:
  QString archiveClassName() const override { return QStringLiteral("Child"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QString name;
  qint64 serial = -1;
  Owner* owner = nullptr;  // back reference; the owner outlives its children
};

class Owner : public Archivable, public LiveCount<Owner> {
 public:
  QString archiveClassName() const override { return QStringLiteral("Owner"); }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeString(QStringLiteral("name"), name);
    coder.encodeInt(QStringLiteral("pollInterval"), pollInterval);
    coder.encodeBool(QStringLiteral("enabled"), enabled);
    coder.encodeDouble(QStringLiteral("ratio"), ratio);
    coder.encodeDate(QStringLiteral("stamp"), stamp);
    coder.encodeBytes(QStringLiteral("image"), image);
    coder.encodeValue(QStringLiteral("settings"), settings);
    // Written before the children on purpose: the archive's first copy of that child is then
    // this back reference, and the list refers to it.
    coder.encodeObject(QStringLiteral("favourite"), favourite);
    std::vector<const Archivable*> list;
    for (const auto& child : children) list.push_back(child.get());
    coder.encodeObjectList(QStringLiteral("children"), list);
    QMap<QString, const Archivable*> map;
    for (const auto& [key, child] : named) map.insert(key, child.get());
    coder.encodeObjectMap(QStringLiteral("named"), map);
    coder.encodeObject(QStringLiteral("next"), next.get());
  }
  void initWithCoder(KeyedUnarchiver& coder) override {
    name = coder.decodeString(QStringLiteral("name"), QStringLiteral("unnamed"));
    pollInterval = coder.decodeInt(QStringLiteral("pollInterval"), 10);
    enabled = coder.decodeBool(QStringLiteral("enabled"), true);
    ratio = coder.decodeDouble(QStringLiteral("ratio"), 0.5);
    stamp = coder.decodeDate(QStringLiteral("stamp"));
    image = coder.decodeBytes(QStringLiteral("image"));
    settings = coder.decodeValue(QStringLiteral("settings"));
    favourite = coder.decodeReferencedObject<Child>(QStringLiteral("favourite"));
    children = coder.decodeOwnedObjectList<Child>(QStringLiteral("children"));
    named = coder.decodeOwnedObjectMap<Child>(QStringLiteral("named"));
    next = coder.decodeOwnedObject<Owner>(QStringLiteral("next"));
  }

  Child* addChild(const QString& childName, qint64 serial) {
    auto child = std::make_unique<Child>();
    child->name = childName;
    child->serial = serial;
    child->owner = this;
    children.push_back(std::move(child));
    return children.back().get();
  }

  QString name;
  qint64 pollInterval = 10;
  bool enabled = true;
  double ratio = 0.5;
  std::optional<QDateTime> stamp;
  QByteArray image;
  QVariant settings;
  Child* favourite = nullptr;
  std::vector<std::unique_ptr<Child>> children;
  std::map<QString, std::unique_ptr<Child>> named;
  std::unique_ptr<Owner> next;
};

void Child::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeString(QStringLiteral("name"), name);
  coder.encodeInt(QStringLiteral("serial"), serial);
  coder.encodeObject(QStringLiteral("owner"), owner);
}

void Child::initWithCoder(KeyedUnarchiver& coder) {
  name = coder.decodeString(QStringLiteral("name"));
  serial = coder.decodeInt(QStringLiteral("serial"), -1);
  owner = coder.decodeReferencedObject<Owner>(QStringLiteral("owner"));
}

// An owner that keeps a decoded child only when it has the name it wants (as an agent drops a
// property archived under another key), and then reads a back reference that may name it.
class Picky : public Archivable, public LiveCount<Picky> {
 public:
  QString archiveClassName() const override { return QStringLiteral("Picky"); }
  void encodeWithCoder(KeyedArchiver&) const override {}
  void initWithCoder(KeyedUnarchiver& coder) override {
    {
      std::unique_ptr<Child> candidate = coder.decodeOwnedObject<Child>(QStringLiteral("candidate"));
      if (candidate && candidate->name == QLatin1String("wanted")) kept = std::move(candidate);
    }
    favourite = coder.decodeReferencedObject<Child>(QStringLiteral("favourite"));
    if (favourite) favouriteName = favourite->name;  // reads the object the reference gave
    again = coder.decodeOwnedObject<Child>(QStringLiteral("again"));
  }

  std::unique_ptr<Child> kept;
  Child* favourite = nullptr;
  QString favouriteName;
  std::unique_ptr<Child> again;
};

const ArchivableRegistration<Owner> ownerRegistration(QStringLiteral("Owner"));
const ArchivableRegistration<Picky> pickyRegistration(QStringLiteral("Picky"));
const ArchivableRegistration<Child> childRegistration(QStringLiteral("Child"));
const bool renamedRegistration = [] {
  ClassRegistry::instance().registerRenamedClass(QStringLiteral("OldChild"), QStringLiteral("Child"));
  return true;
}();

QByteArray document(const QJsonArray& objects, const QJsonValue& root = QJsonObject{{"$ref", 0}}) {
  const QJsonObject top{{"$archiver", "CirroluxKeyedArchive"},
                        {"$version", 1},
                        {"$top", QJsonObject{{"root", root}}},
                        {"$objects", objects}};
  return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

QJsonObject ref(int index) {
  return QJsonObject{{"$ref", index}};
}

class KeyedArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ownersBefore_ = LiveCount<Owner>::live;
    childrenBefore_ = LiveCount<Child>::live;
  }
  // Whatever a test decoded must be gone once the test's own objects are.
  void expectNothingLeft() const {
    EXPECT_EQ(LiveCount<Owner>::live, ownersBefore_);
    EXPECT_EQ(LiveCount<Child>::live, childrenBefore_);
  }

  int ownersBefore_ = 0;
  int childrenBefore_ = 0;
};

TEST_F(KeyedArchiverTest, GraphWithBackReferencesRoundTrips) {
  Owner original;
  original.name = QStringLiteral("Backyard");
  original.pollInterval = 2;
  original.enabled = false;
  original.ratio = 0.1;
  original.addChild(QStringLiteral("wunderground"), 1);
  Child* cwop = original.addChild(QStringLiteral("cwop"), 2);
  original.addChild(QStringLiteral("ftp"), 3);
  original.favourite = cwop;
  auto keyed = std::make_unique<Child>();
  keyed->name = QStringLiteral("keyed");
  keyed->owner = &original;
  original.named.insert({QStringLiteral("wow"), std::move(keyed)});

  const QByteArray data = KeyedArchiver::archivedData(original);

  // Each archived object appears once.
  const QJsonObject json = QJsonDocument::fromJson(data).object();
  EXPECT_EQ(json.value("$objects").toArray().size(), 5);
  {
    KeyedUnarchiver unarchiver(data);
    ASSERT_TRUE(unarchiver.isValid()) << unarchiver.errorString().toStdString();
    auto decoded = unarchiver.decodeRoot<Owner>();
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->name, QStringLiteral("Backyard"));
    EXPECT_EQ(decoded->pollInterval, 2);
    EXPECT_FALSE(decoded->enabled);
    EXPECT_DOUBLE_EQ(decoded->ratio, 0.1);
    ASSERT_EQ(decoded->children.size(), 3u);
    const QStringList expectedNames{QStringLiteral("wunderground"), QStringLiteral("cwop"), QStringLiteral("ftp")};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(decoded->children[i]->name, expectedNames[static_cast<int>(i)]);
      EXPECT_EQ(decoded->children[i]->serial, static_cast<qint64>(i + 1));
      // One object for the owner and every back reference to it.
      EXPECT_EQ(decoded->children[i]->owner, decoded.get());
    }
    // The favourite is the second child itself, not a copy.
    EXPECT_EQ(decoded->favourite, decoded->children[1].get());
    ASSERT_EQ(decoded->named.size(), 1u);
    EXPECT_EQ(decoded->named.at(QStringLiteral("wow"))->owner, decoded.get());
    EXPECT_EQ(decoded->next, nullptr);

    // The root is handed out once.
    EXPECT_EQ(unarchiver.decodeRoot<Owner>(), nullptr);
  }
}

TEST_F(KeyedArchiverTest, AllDecodedObjectsGoWithTheRoot) {
  {
    Owner original;
    original.addChild(QStringLiteral("a"), 1);
    original.addChild(QStringLiteral("b"), 2);
    const QByteArray data = KeyedArchiver::archivedData(original);
    std::unique_ptr<Owner> decoded;
    {
      KeyedUnarchiver unarchiver(data);
      decoded = unarchiver.decodeRoot<Owner>();
    }
    // Outlives the unarchiver with all its children.
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->children.size(), 2u);
    EXPECT_EQ(decoded->children[0]->owner, decoded.get());
  }
  expectNothingLeft();
}

TEST_F(KeyedArchiverTest, RenamedClassDecodesAsTodaysClass) {
  const QByteArray data = document({QJsonObject{{"$class", "Owner"}, {"children", QJsonArray{ref(1)}}},
                                    QJsonObject{{"$class", "OldChild"}, {"name", "legacy"}, {"owner", ref(0)}}});
  {
    KeyedUnarchiver unarchiver(data);
    auto decoded = unarchiver.decodeRoot<Owner>();
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->children.size(), 1u);
    EXPECT_EQ(decoded->children[0]->name, QStringLiteral("legacy"));
    EXPECT_EQ(decoded->children[0]->archiveClassName(), QStringLiteral("Child"));
    EXPECT_EQ(decoded->children[0]->owner, decoded.get());
  }
  expectNothingLeft();
}

TEST_F(KeyedArchiverTest, MissingKeysGiveDefaultsAndUnknownKeysAreIgnored) {
  const QByteArray data = document({QJsonObject{{"$class", "Owner"}, {"keyOfANewerVersion", 42}, {"name", "Roof"}}});
  KeyedUnarchiver unarchiver(data);
  auto decoded = unarchiver.decodeRoot<Owner>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->name, QStringLiteral("Roof"));
  EXPECT_EQ(decoded->pollInterval, 10);
  EXPECT_TRUE(decoded->enabled);
  EXPECT_DOUBLE_EQ(decoded->ratio, 0.5);
  EXPECT_FALSE(decoded->stamp.has_value());
  EXPECT_TRUE(decoded->image.isEmpty());
  EXPECT_FALSE(decoded->settings.isValid());
  EXPECT_TRUE(decoded->children.empty());
  EXPECT_EQ(decoded->favourite, nullptr);
}

TEST_F(KeyedArchiverTest, UnknownClassesDecodeToNothing) {
  {
    const QByteArray unknownRoot = document({QJsonObject{{"$class", "RemovedAgent"}, {"name", "x"}}});
    KeyedUnarchiver unarchiver(unknownRoot);
    EXPECT_TRUE(unarchiver.isValid());
    EXPECT_EQ(unarchiver.decodeRoot<Owner>(), nullptr);
  }
  {
    const QByteArray unknownChild =
        document({QJsonObject{{"$class", "Owner"}, {"children", QJsonArray{ref(1), ref(2), ref(3)}}},
                  QJsonObject{{"$class", "Child"}, {"name", "kept"}}, QJsonObject{{"$class", "RemovedService"}},
                  QJsonObject{{"name", "no class at all"}}});
    KeyedUnarchiver unarchiver(unknownChild);
    auto decoded = unarchiver.decodeRoot<Owner>();
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->children.size(), 1u);
    EXPECT_EQ(decoded->children[0]->name, QStringLiteral("kept"));
  }
  expectNothingLeft();
}

TEST_F(KeyedArchiverTest, RootOfAnotherClassIsNotHandedOutAndNotLeaked) {
  {
    const QByteArray data = document({QJsonObject{{"$class", "Child"}, {"name", "alone"}}});
    KeyedUnarchiver unarchiver(data);
    EXPECT_EQ(unarchiver.decodeRoot<Owner>(), nullptr);
    // Still there to be taken as what it is.
    auto child = unarchiver.decodeRoot<Child>();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->name, QStringLiteral("alone"));
  }
  {
    const QByteArray data = document({QJsonObject{{"$class", "Owner"}, {"children", QJsonArray{ref(1)}}},
                                      QJsonObject{{"$class", "Child"}, {"owner", ref(0)}}});
    KeyedUnarchiver unarchiver(data);
    EXPECT_EQ(unarchiver.decodeRoot<Child>(), nullptr);
  }
  expectNothingLeft();
}

TEST_F(KeyedArchiverTest, ObjectsOnlyReferencedBackAreDeletedWithTheUnarchiver) {
  // The favourite is in nobody's list: only the unarchiver holds it.
  const QByteArray data =
      document({QJsonObject{{"$class", "Owner"}, {"favourite", ref(1)}, {"children", QJsonArray{ref(2)}}},
                QJsonObject{{"$class", "Child"}, {"name", "orphan"}, {"owner", ref(0)}},
                QJsonObject{{"$class", "Child"}, {"name", "owned"}, {"owner", ref(0)}}});
  std::unique_ptr<Owner> decoded;
  {
    KeyedUnarchiver unarchiver(data);
    decoded = unarchiver.decodeRoot<Owner>();
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->favourite, nullptr);
    EXPECT_EQ(decoded->favourite->name, QStringLiteral("orphan"));
    EXPECT_EQ(LiveCount<Child>::live, childrenBefore_ + 2);
  }
  EXPECT_EQ(LiveCount<Child>::live, childrenBefore_ + 1);
  ASSERT_EQ(decoded->children.size(), 1u);
  EXPECT_EQ(decoded->children[0]->name, QStringLiteral("owned"));
  decoded.reset();
  expectNothingLeft();
}

TEST_F(KeyedArchiverTest, AnObjectIsAdoptedOnce) {
  // The same child in the list twice and in the map: the first taker owns it.
  const QByteArray data = document(
      {QJsonObject{{"$class", "Owner"},
                   {"children", QJsonArray{ref(1), ref(1), ref(2)}},
                   {"named", QJsonObject{{"$map", QJsonObject{{"again", ref(1)}, {"other", ref(2)}}}}}},
       QJsonObject{{"$class", "Child"}, {"name", "shared"}}, QJsonObject{{"$class", "Child"}, {"name", "second"}}});
  {
    KeyedUnarchiver unarchiver(data);
    auto decoded = unarchiver.decodeRoot<Owner>();
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->children.size(), 2u);
    EXPECT_EQ(decoded->children[0]->name, QStringLiteral("shared"));
    EXPECT_EQ(decoded->children[1]->name, QStringLiteral("second"));
    EXPECT_TRUE(decoded->named.empty());
  }
  expectNothingLeft();
}

TEST_F(KeyedArchiverTest, ValuesRoundTrip) {
  QByteArray allBytes;
  for (int i = 0; i < 256; ++i) allBytes.append(static_cast<char>(i));
  const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc());
  // Instants whose seconds, times 1000, fall just short of the whole millisecond.
  const QDateTime justAfterEpoch = QDateTime::fromMSecsSinceEpoch(1001, QTimeZone::utc());
  const QDateTime beforeEpoch = QDateTime::fromMSecsSinceEpoch(-65526, QTimeZone::utc());
  const QVariantMap settings{
      {QStringLiteral("text"), QStringLiteral("Grüße \"quoted\" \\ $ref")},
      {QStringLiteral("flag"), true},
      {QStringLiteral("count"), 42},
      {QStringLiteral("big"), std::numeric_limits<qint64>::max()},
      {QStringLiteral("small"), std::numeric_limits<qint64>::min()},
      {QStringLiteral("fraction"), 0.1},
      {QStringLiteral("bytes"), allBytes},
      {QStringLiteral("emptyBytes"), QByteArray()},
      {QStringLiteral("when"), stamp},
      {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantList{3.5}, QVariant()}},
      {QStringLiteral("keys"), QStringList{QStringLiteral("outdoorTemperature"), QStringLiteral("windSpeed")}},
      {QStringLiteral("nested"), QVariantMap{{QStringLiteral("$data"), QStringLiteral("not bytes")}}},
  };

  for (const QDateTime& date : {stamp, justAfterEpoch, beforeEpoch}) {
    Owner original;
    original.image = allBytes;
    original.stamp = date;
    original.pollInterval = std::numeric_limits<qint64>::min();
    original.ratio = -1.0e-300;
    original.settings = settings;
    KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(original));
    auto decoded = unarchiver.decodeRoot<Owner>();
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->image, allBytes);
    ASSERT_TRUE(decoded->stamp.has_value());
    EXPECT_EQ(decoded->stamp->toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    EXPECT_EQ(decoded->pollInterval, std::numeric_limits<qint64>::min());
    EXPECT_EQ(decoded->ratio, -1.0e-300);

    const QVariantMap map = decoded->settings.toMap();
    ASSERT_EQ(map.size(), settings.size());
    EXPECT_EQ(map.value("text").toString(), settings.value("text").toString());
    EXPECT_EQ(map.value("flag").typeId(), QMetaType::Bool);
    EXPECT_TRUE(map.value("flag").toBool());
    EXPECT_EQ(map.value("count").toLongLong(), 42);
    EXPECT_EQ(map.value("big").toLongLong(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(map.value("small").toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(map.value("fraction").typeId(), QMetaType::Double);
    EXPECT_EQ(map.value("fraction").toDouble(), 0.1);
    EXPECT_EQ(map.value("bytes").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(map.value("bytes").toByteArray(), allBytes);
    EXPECT_EQ(map.value("emptyBytes").typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(map.value("emptyBytes").toByteArray().isEmpty());
    EXPECT_EQ(map.value("when").toDateTime().toMSecsSinceEpoch(), stamp.toMSecsSinceEpoch());
    const QVariantList list = map.value("list").toList();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].toLongLong(), 1);
    EXPECT_EQ(list[1].toString(), QStringLiteral("two"));
    EXPECT_DOUBLE_EQ(list[2].toList().value(0).toDouble(), 3.5);
    EXPECT_FALSE(list[3].isValid());
    EXPECT_EQ(map.value("keys").toStringList(), settings.value("keys").toStringList());
    EXPECT_EQ(map.value("nested").toMap().value("$data").toString(), QStringLiteral("not bytes"));
  }
}

TEST_F(KeyedArchiverTest, AnInvalidDateArchivesAsNone) {
  Owner original;
  original.stamp = QDateTime();
  original.settings = QVariantMap{{QStringLiteral("when"), QDateTime()}};
  KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(original));
  auto decoded = unarchiver.decodeRoot<Owner>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_FALSE(decoded->stamp.has_value());
  EXPECT_FALSE(decoded->settings.toMap().value(QStringLiteral("when")).isValid());
}

TEST_F(KeyedArchiverTest, NotAnArchiveIsInvalid) {
  const QByteArray documents[] = {
      "",
      "not json at all",
      "{\"$archiver\": \"CirroluxKeyedArchive\", ",
      "[1, 2, 3]",
      "\"text\"",
      "{\"$archiver\": \"SomeOtherArchive\", \"$objects\": []}",
      "{\"$archiver\": \"CirroluxKeyedArchive\"}",
      "{\"$archiver\": \"CirroluxKeyedArchive\", \"$objects\": {}}",
      "{\"$archiver\": 7, \"$objects\": []}",
  };
  for (const QByteArray& data : documents) {
    SCOPED_TRACE(data.toStdString());
    KeyedUnarchiver unarchiver(data);
    EXPECT_FALSE(unarchiver.isValid());
    EXPECT_FALSE(unarchiver.errorString().isEmpty());
    EXPECT_EQ(unarchiver.decodeRoot<Owner>(), nullptr);
    EXPECT_EQ(unarchiver.decodeString(QStringLiteral("name"), QStringLiteral("fallback")), QStringLiteral("fallback"));
  }
}

// Damaged documents: each must decode without crashing, leaking or deleting twice.
TEST_F(KeyedArchiverTest, MalformedArchivesNeverCrash) {
  struct Case {
    const char* what;
    QByteArray data;
  };
  const QJsonObject owner{{"$class", "Owner"}};
  auto ownerWith = [&](const char* key, const QJsonValue& value) {
    QJsonObject o = owner;
    o.insert(QString::fromLatin1(key), value);
    return o;
  };
  const Case cases[] = {
      {"root out of range", document({owner}, ref(5))},
      {"root negative", document({owner}, ref(-1))},
      {"root fractional", document({owner}, QJsonObject{{"$ref", 0.5}})},
      {"root huge", document({owner}, QJsonObject{{"$ref", 1e300}})},
      {"root as text", document({owner}, QJsonObject{{"$ref", "0"}})},
      {"root null", document({owner}, QJsonValue())},
      {"root missing", QByteArray(R"({"$archiver":"CirroluxKeyedArchive","$objects":[{"$class":"Owner"}]})")},
      {"top not an object", QByteArray(R"({"$archiver":"CirroluxKeyedArchive","$top":[1],"$objects":[]})")},
      {"no objects", document({}, ref(0))},
      {"objects of wrong kinds", document({1, "Owner", QJsonValue(), QJsonArray{}})},
      {"class not a text", document({QJsonObject{{"$class", 5}}})},
      {"child ref out of range", document({ownerWith("children", QJsonArray{ref(99), ref(-3)})})},
      {"owns itself", document({ownerWith("next", ref(0))})},
      {"favourite is itself", document({ownerWith("favourite", ref(0))})},
      {"list holds itself", document({ownerWith("children", QJsonArray{ref(0)})})},
      {"cycle of owners", document({ownerWith("next", ref(1)), ownerWith("next", ref(0))})},
      {"three-owner cycle",
       document({ownerWith("next", ref(1)), ownerWith("next", ref(2)), ownerWith("next", ref(0))})},
      {"child owns root through map",
       document({ownerWith("next", ref(1)),
                 ownerWith("named", QJsonObject{{"$map", QJsonObject{{"x", ref(0)}, {"y", ref(1)}}}})})},
      {"children not a list", document({ownerWith("children", "text")})},
      {"children of wrong kinds",
       document({ownerWith("children", QJsonArray{1, "x", QJsonValue(), QJsonArray{}, ref(0)})})},
      {"map not a map", document({ownerWith("named", QJsonObject{{"$map", QJsonArray{ref(0)}}})})},
      {"map without marker", document({ownerWith("named", QJsonArray{1})})},
      {"name a number", document({ownerWith("name", 5)})},
      {"poll interval a text", document({ownerWith("pollInterval", "ten")})},
      {"poll interval huge", document({ownerWith("pollInterval", 1e300)})},
      {"poll interval tiny", document({ownerWith("pollInterval", -1e300)})},
      {"enabled a text", document({ownerWith("enabled", "yes")})},
      {"stamp a text", document({ownerWith("stamp", "2020-01-01")})},
      {"stamp not a number", document({ownerWith("stamp", QJsonObject{{"$date", "x"}})})},
      {"stamp huge", document({ownerWith("stamp", QJsonObject{{"$date", 1e300}})})},
      {"stamp tiny", document({ownerWith("stamp", QJsonObject{{"$date", -1e300}})})},
      {"image not a text", document({ownerWith("image", QJsonObject{{"$data", 5}})})},
      {"image not base64", document({ownerWith("image", QJsonObject{{"$data", "!!*not base64*"}})})},
      {"image a text", document({ownerWith("image", "AAEC")})},
      {"settings with bad entries",
       document({ownerWith("settings", QJsonObject{{"$map", QJsonObject{{"d", QJsonObject{{"$date", 1e300}}},
                                                                        {"b", QJsonObject{{"$data", 1}}},
                                                                        {"r", ref(0)},
                                                                        {"m", QJsonObject{{"$map", 3}}}}}})})},
      {"child with a child for an owner",
       document({ownerWith("children", QJsonArray{ref(1), ref(2)}), QJsonObject{{"$class", "Child"}, {"owner", ref(2)}},
                 QJsonObject{{"$class", "Child"}, {"owner", ref(1)}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      KeyedUnarchiver unarchiver(c.data);
      auto decoded = unarchiver.decodeRoot<Owner>();
      if (decoded) {
        // Whatever came out is a sound tree: walk it.
        int depth = 0;
        for (Owner* o = decoded.get(); o; o = o->next.get()) {
          ASSERT_LT(++depth, 10);
          for (const auto& child : o->children) EXPECT_NE(child.get(), nullptr);
        }
      }
    }
    expectNothingLeft();
  }
}

TEST_F(KeyedArchiverTest, MalformedValuesDecodeToDefaults) {
  const QByteArray data = document({QJsonObject{{"$class", "Owner"},
                                                {"name", 5},
                                                {"pollInterval", "ten"},
                                                {"enabled", "NO"},
                                                {"stamp", QJsonObject{{"$date", 1e300}}},
                                                {"image", QJsonObject{{"$data", "!!*not base64*"}}},
                                                {"next", ref(0)},
                                                {"favourite", ref(0)}}});
  KeyedUnarchiver unarchiver(data);
  auto decoded = unarchiver.decodeRoot<Owner>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->name, QStringLiteral("unnamed"));
  EXPECT_EQ(decoded->pollInterval, 10);
  EXPECT_TRUE(decoded->enabled);
  EXPECT_FALSE(decoded->stamp.has_value());
  EXPECT_TRUE(decoded->image.isEmpty());
  EXPECT_EQ(decoded->next, nullptr);       // would own itself
  EXPECT_EQ(decoded->favourite, nullptr);  // an Owner, not a Child
}

TEST_F(KeyedArchiverTest, NumbersAreReadSafely) {
  const QByteArray data =
      document({QJsonObject{{"$class", "Owner"}, {"pollInterval", 7.9}, {"enabled", 0}, {"ratio", true}},
                QJsonObject{{"$class", "Owner"}, {"pollInterval", 1e300}},
                QJsonObject{{"$class", "Owner"}, {"pollInterval", -1e300}}},
               ref(0));
  KeyedUnarchiver unarchiver(data);
  auto decoded = unarchiver.decodeRoot<Owner>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->pollInterval, 7);
  EXPECT_FALSE(decoded->enabled);
  EXPECT_DOUBLE_EQ(decoded->ratio, 1.0);

  for (int index : {1, 2}) {
    KeyedUnarchiver other(document(QJsonDocument::fromJson(data).object().value("$objects").toArray(), ref(index)));
    auto owner = other.decodeRoot<Owner>();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->pollInterval,
              index == 1 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min());
  }
}

TEST_F(KeyedArchiverTest, DeepChainsStopAtALimitInsteadOfOverflowingTheStack) {
  QJsonArray objects;
  constexpr int kChain = 5000;
  for (int i = 0; i < kChain; ++i) {
    QJsonObject o{{"$class", "Owner"}};
    if (i + 1 < kChain) o.insert("next", ref(i + 1));
    objects.append(o);
  }
  {
    KeyedUnarchiver unarchiver(document(objects));
    auto decoded = unarchiver.decodeRoot<Owner>();
    ASSERT_NE(decoded, nullptr);
    int length = 0;
    for (Owner* o = decoded.get(); o; o = o->next.get()) ++length;
    EXPECT_GE(length, 64);
    EXPECT_LT(length, kChain);
    EXPECT_FALSE(unarchiver.errorString().isEmpty());
    // Unwind the chain without one destructor calling the next five thousand deep.
    while (decoded) decoded = std::move(decoded->next);
  }
  expectNothingLeft();
}

// An object that its owner destroyed while decoding is gone for every later reference to it:
// they decode to none, never to the freed object.
TEST_F(KeyedArchiverTest, ReferencesToADiscardedObjectDecodeToNothing) {
  struct Case {
    const char* what;
    const char* candidateName;
    bool favouriteIsTheCandidate;
  };
  const Case cases[] = {
      {"discarded", "unwanted", false},
      {"kept", "wanted", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int pickyBefore = LiveCount<Picky>::live;
    {
      const QByteArray data = document({QJsonObject{{"$class", "Picky"},
                                                    {"candidate", ref(1)},
                                                    {"favourite", ref(1)},
                                                    {"again", ref(1)}},
                                        QJsonObject{{"$class", "Child"}, {"name", c.candidateName}}});
      KeyedUnarchiver unarchiver(data);
      auto decoded = unarchiver.decodeRoot<Picky>();
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(decoded->kept != nullptr, c.favouriteIsTheCandidate);
      EXPECT_EQ(decoded->favourite, decoded->kept.get());
      EXPECT_EQ(decoded->favouriteName, c.favouriteIsTheCandidate ? QString::fromLatin1(c.candidateName) : QString());
      EXPECT_EQ(decoded->again, nullptr);  // owned already, or gone
    }
    EXPECT_EQ(LiveCount<Picky>::live, pickyBefore);
    expectNothingLeft();
  }
}

// A document that cannot give the root asked for says why, and names the class it gives.
TEST_F(KeyedArchiverTest, ARefusedRootIsExplainedByItsClass) {
  struct Case {
    const char* what;
    QByteArray data;
    std::vector<const char*> mentioned;
  };
  const Case cases[] = {
      {"unknown class", document({QJsonObject{{"$class", "RemovedAgent"}}}), {"unknown class", "\"RemovedAgent\""}},
      {"another class", document({QJsonObject{{"$class", "Child"}, {"name", "alone"}}}), {"\"Child\"", "not Owner"}},
      {"an older name of another class", document({QJsonObject{{"$class", "OldChild"}}}), {"\"Child\"", "not Owner"}},
      {"no class", document({QJsonObject{{"name", "x"}}}), {"names no class"}},
      {"no root", document({QJsonObject{{"$class", "Owner"}}}, ref(3)), {"no root object"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      KeyedUnarchiver unarchiver(c.data);
      ASSERT_TRUE(unarchiver.isValid());
      EXPECT_EQ(unarchiver.decodeRoot<Owner>(), nullptr);
      for (const char* text : c.mentioned)
        EXPECT_TRUE(unarchiver.errorString().contains(QString::fromLatin1(text))) << unarchiver.errorString().toStdString();
    }
    expectNothingLeft();
  }

  // A root taken once is not handed out again, and the text says so.
  KeyedUnarchiver unarchiver(document({QJsonObject{{"$class", "Owner"}}}));
  auto first = unarchiver.decodeRoot<Owner>();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(unarchiver.errorString().isEmpty());
  EXPECT_EQ(unarchiver.decodeRoot<Owner>(), nullptr);
  EXPECT_TRUE(unarchiver.errorString().contains(QStringLiteral("handed out already")));
}

// An unknown class below the root decodes to nothing, as a plug-in that is no longer installed;
// the document still opens, and the text names what was left out.
TEST_F(KeyedArchiverTest, AnUnknownClassBelowTheRootIsNamed) {
  const QByteArray data = document({QJsonObject{{"$class", "Owner"}, {"children", QJsonArray{ref(1), ref(2)}}},
                                    QJsonObject{{"$class", "UninstalledPlugIn"}},
                                    QJsonObject{{"$class", "Child"}, {"name", "kept"}}});
  KeyedUnarchiver unarchiver(data);
  auto decoded = unarchiver.decodeRoot<Owner>();
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(decoded->children.size(), 1u);
  EXPECT_TRUE(unarchiver.errorString().contains(QStringLiteral("\"UninstalledPlugIn\"")))
      << unarchiver.errorString().toStdString();
}

TEST(ClassRegistry, ResolvesNamesAndRenames) {
  ClassRegistry& registry = ClassRegistry::instance();
  EXPECT_TRUE(registry.isRegistered(QStringLiteral("Child")));
  EXPECT_TRUE(registry.isRegistered(QStringLiteral("OldChild")));
  EXPECT_FALSE(registry.isRegistered(QStringLiteral("NoSuchClass")));
  EXPECT_EQ(registry.resolvedName(QStringLiteral("OldChild")), QStringLiteral("Child"));
  EXPECT_EQ(registry.resolvedName(QStringLiteral("Owner")), QStringLiteral("Owner"));
  EXPECT_TRUE(registry.registeredNames().contains(QStringLiteral("Owner")));
  EXPECT_FALSE(registry.registeredNames().contains(QStringLiteral("OldChild")));
  EXPECT_EQ(registry.create(QStringLiteral("NoSuchClass")), nullptr);

  std::unique_ptr<Archivable> made(registry.create(QStringLiteral("OldChild")));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<Child*>(made.get()), nullptr);

  // A chain of renames, and a loop in the table that must not hang.
  registry.registerRenamedClass(QStringLiteral("AncientChild"), QStringLiteral("OldChild"));
  EXPECT_EQ(registry.resolvedName(QStringLiteral("AncientChild")), QStringLiteral("Child"));
  registry.registerRenamedClass(QStringLiteral("LoopA"), QStringLiteral("LoopB"));
  registry.registerRenamedClass(QStringLiteral("LoopB"), QStringLiteral("LoopA"));
  EXPECT_FALSE(registry.isRegistered(QStringLiteral("LoopA")));
  EXPECT_EQ(registry.create(QStringLiteral("LoopB")), nullptr);
}

}  // namespace
