#include "PlugInSupport/CXPlugInManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>

#include <sys/stat.h>

#include "Agents/WeatherAgent.h"
#include "Agents/CirroluxErrors.h"
#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "KeyedArchiver.h"
#include "NotificationCenter.h"
#include "PlugInSupport/CXPlugIn.h"
#include "Services/WUServiceController.h"

#ifndef CIRROLUX_TEST_PLUGIN_LIBRARY
#error "CIRROLUX_TEST_PLUGIN_LIBRARY must name the test plug-in's library"
#endif

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

const QString kLibraryName = QStringLiteral("libCirroluxTestPlugIn.so");
const QString kIdentifier = QStringLiteral("org.cirrolux.test.Almanac");

// The smallest agent a manager can work for; it archives its plug-in manager as drivers do.
class PlugInTestAgent : public WeatherAgent {
 public:
  using WeatherAgent::createPlugInManager;

  QString archiveClassName() const override { return QStringLiteral("PlugInManagerTestAgent"); }
  void initWithCoder(KeyedUnarchiver& coder) override {
    WeatherAgent::initWithCoder(coder);
    decodePlugInManager(coder);
  }
  QStringList instrumentWindowClasses() const override { return {}; }
  QString agentName() const override { return QStringLiteral("Test"); }
  QString agentDescription() const override { return QStringLiteral("Test station"); }
  QString agentImage() const override { return {}; }
  QString viewControllerClass() const override { return {}; }
  QList<CXProperty*> temperatureProperties() const override { return {}; }
  QList<CXProperty*> rainProperties() const override { return {}; }
  QList<CXProperty*> windProperties() const override { return {}; }
  QList<CXProperty*> humidityProperties() const override { return {}; }
};

const ArchivableRegistration<PlugInTestAgent> agentRegistration(QStringLiteral("PlugInManagerTestAgent"));

struct LogLine {
  int level;
  QString message;
};

constexpr QFile::Permissions kMode0755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

QObject* asObject(CXPlugInInstance* instance) {
  return dynamic_cast<QObject*>(instance);
}

void writeInfoText(const QString& bundle, const QByteArray& text) {
  QFile file(bundle + QStringLiteral("/Info.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

void writeInfo(const QString& bundle, const QJsonObject& keys) {
  writeInfoText(bundle, QJsonDocument(keys).toJson());
}

class PlugInManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    builtIn_ = root_.filePath(QStringLiteral("builtin"));
    user_ = root_.filePath(QStringLiteral("user"));
    ASSERT_TRUE(QDir().mkpath(builtIn_));
    ASSERT_TRUE(QDir().mkpath(user_));
    // Only the user may change a plug-in folder, whatever the umask of the build.
    ASSERT_TRUE(QFile::setPermissions(builtIn_, kMode0755));
    ASSERT_TRUE(QFile::setPermissions(user_, kMode0755));
    CXPlugInManager::setDefaultPlugInFolderPaths(builtIn_, user_);

    auto& center = NotificationCenter::defaultCenter();
    observers_.push_back(
        center.addObserver(QStringLiteral("QVLogNotification"), nullptr, [this](const Notification& n) {
          log_.push_back({n.userInfo.value(QStringLiteral("level")).toInt(),
                          n.userInfo.value(QStringLiteral("message")).toString()});
        }));
    observers_.push_back(
        center.addObserver(QStringLiteral("CirroluxTestPlugInDidLoad"), nullptr, [this](const Notification& n) {
          didLoad_.push_back(static_cast<const CXPlugInInstance*>(n.sender));
          listSizeAtDidLoad_.push_back(watched_ ? watched_->availablePlugIns().size() : -1);
        }));
    observers_.push_back(center.addObserver(
        QStringLiteral("CirroluxTestPlugInWillUnload"), nullptr, [this](const Notification& n) {
          willUnload_.push_back(static_cast<const CXPlugInInstance*>(n.sender));
          agentNamesAtWillUnload_.push_back(n.userInfo.value(QStringLiteral("agentName")).toString());
        }));
  }

  void TearDown() override {
    for (auto id : observers_) NotificationCenter::defaultCenter().removeObserver(id);
    CXPlugInManager::setDefaultPlugInFolderPaths({}, {});
  }

  // A bundle around a copy of the test plug-in's library, with safe permissions whatever the
  // umask of the build.
  QString makeBundle(const QString& folder, const QString& name, qint64 apiVersion, qint64 bundleVersion = 1,
                     const QString& identifier = kIdentifier, const QString& extension = QStringLiteral("cx3plugin")) {
    const QString bundle = folder + QLatin1Char('/') + name + QLatin1Char('.') + extension;
    EXPECT_TRUE(QDir().mkpath(bundle));
    EXPECT_TRUE(QFile::setPermissions(bundle, kMode0755));
    const QString library = bundle + QLatin1Char('/') + kLibraryName;
    EXPECT_TRUE(QFile::copy(QStringLiteral(CIRROLUX_TEST_PLUGIN_LIBRARY), library));
    EXPECT_TRUE(QFile::setPermissions(library, kMode0755));
    writeInfo(bundle, {{QStringLiteral("CXPlugInAPIVersion"), apiVersion},
                       {QStringLiteral("CFBundleVersion"), bundleVersion},
                       {QStringLiteral("CFBundleIdentifier"), identifier},
                       {QStringLiteral("CFBundleExecutable"), kLibraryName}});
    return bundle;
  }

  std::vector<QString> messagesAtLevel(int level) const {
    std::vector<QString> messages;
    for (const LogLine& line : log_)
      if (line.level == level) messages.push_back(line.message);
    return messages;
  }

  QTemporaryDir root_;
  QString builtIn_;
  QString user_;
  std::vector<NotificationCenter::ObserverId> observers_;
  std::vector<LogLine> log_;
  std::vector<const CXPlugInInstance*> didLoad_;
  std::vector<qsizetype> listSizeAtDidLoad_;
  std::vector<const CXPlugInInstance*> willUnload_;
  std::vector<QString> agentNamesAtWillUnload_;  // what each plug-in's agent answered in willUnload
  CXPlugInManager* watched_ = nullptr;
  PlugInTestAgent agent_;
};

TEST_F(PlugInManagerTest, LoadsOnlyBundlesOfTheCurrentInterface) {
  makeBundle(builtIn_, QStringLiteral("A"), 5);
  makeBundle(builtIn_, QStringLiteral("B"), 4, 1, QStringLiteral("org.cirrolux.test.Old"));
  makeBundle(builtIn_, QStringLiteral("C"), 5, 1, QStringLiteral("org.cirrolux.test.Other"), QStringLiteral("bundle"));

  CXPlugInManager manager;
  manager.initWithAgent(&agent_);

  ASSERT_THAT(manager.availablePlugIns(), SizeIs(1));
  CXPlugInInstance* loaded = manager.availablePlugIns().first();
  EXPECT_EQ(loaded->bundleIdentifier(), kIdentifier);
  EXPECT_EQ(asObject(loaded)->property("agentAddress").toULongLong(), reinterpret_cast<quintptr>(&agent_));
  EXPECT_EQ(manager.agent(), &agent_);
  EXPECT_EQ(manager.internalPlugInFolderPath(), builtIn_);
  EXPECT_EQ(manager.userPlugInFolderPath(), user_);

  const auto info = messagesAtLevel(6);
  EXPECT_THAT(info, Contains(builtIn_ + QStringLiteral("/B plug-in not loaded; API version 4 older than required 5 "
                                                       "#Plug-In Manager")));
  EXPECT_THAT(info, Contains(QStringLiteral("Test Plug-In v1 plug-in loaded #Plug-In Manager")));
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const LogLine& l) { return l.message.contains("not loaded"); }),
            1);
}

TEST_F(PlugInManagerTest, ClassOperationsReadTheInformationFile) {
  const QString current = makeBundle(user_, QStringLiteral("A"), 5, 7);
  const QString old = makeBundle(user_, QStringLiteral("B"), 4, 2);
  const QString textual = makeBundle(user_, QStringLiteral("T"), 5);
  writeInfo(textual, {{QStringLiteral("CXPlugInAPIVersion"), QStringLiteral("6")}});
  const QString none = user_ + QStringLiteral("/Missing.cx3plugin");

  EXPECT_EQ(CXPlugInManager::plugInAPIVersion(current), 5);
  EXPECT_EQ(CXPlugInManager::plugInBundleVersion(current), 7);
  EXPECT_TRUE(CXPlugInManager::plugInMeetsAPIRequirement(current));
  EXPECT_EQ(CXPlugInManager::plugInAPIVersion(old), 4);
  EXPECT_FALSE(CXPlugInManager::plugInMeetsAPIRequirement(old));
  EXPECT_EQ(CXPlugInManager::plugInAPIVersion(textual), 6);
  EXPECT_EQ(CXPlugInManager::plugInAPIVersion(none), 0);
  EXPECT_EQ(CXPlugInManager::plugInBundleVersion(none), 0);
  EXPECT_FALSE(CXPlugInManager::plugInMeetsAPIRequirement(none));
}

TEST_F(PlugInManagerTest, DidLoadComesOnceAfterEveryPlugInIsLoaded) {
  makeBundle(builtIn_, QStringLiteral("A"), 5, 1, QStringLiteral("org.cirrolux.test.A"));
  makeBundle(user_, QStringLiteral("B"), 5, 1, QStringLiteral("org.cirrolux.test.B"));

  CXPlugInManager manager;
  watched_ = &manager;
  manager.initWithAgent(&agent_);

  const QList<CXPlugInInstance*> loaded = manager.availablePlugIns();
  ASSERT_THAT(loaded, SizeIs(2));
  EXPECT_EQ(loaded[0]->bundleIdentifier(), QStringLiteral("org.cirrolux.test.A"));  // built-in folder first
  EXPECT_THAT(didLoad_, ElementsAre(loaded[0], loaded[1]));
  EXPECT_THAT(listSizeAtDidLoad_, ElementsAre(2, 2));

  // A bundle installed while the program runs is told at once.
  const QString installed = makeBundle(user_, QStringLiteral("C"), 5, 1, QStringLiteral("org.cirrolux.test.C"));
  EXPECT_EQ(manager.loadPlugIn(installed), std::nullopt);
  ASSERT_THAT(manager.availablePlugIns(), SizeIs(3));
  EXPECT_THAT(didLoad_, SizeIs(3));
  EXPECT_EQ(didLoad_.back(), manager.availablePlugIns().back());

  // Reloading creates fresh instances without didLoad.
  manager.reloadPlugIns();
  EXPECT_THAT(manager.availablePlugIns(), SizeIs(3));
  EXPECT_THAT(didLoad_, SizeIs(3));
  watched_ = nullptr;
}

TEST_F(PlugInManagerTest, UnloadingTwiceSendsWillUnloadOnce) {
  makeBundle(builtIn_, QStringLiteral("A"), 5);
  CXPlugInManager manager;
  manager.initWithAgent(&agent_);
  const CXPlugInInstance* instance = manager.availablePlugIns().value(0);
  ASSERT_NE(instance, nullptr);

  manager.unloadPlugIns();
  manager.unloadPlugIns();

  EXPECT_THAT(willUnload_, ElementsAre(instance));
  EXPECT_THAT(manager.availablePlugIns(), IsEmpty());
  EXPECT_THAT(messagesAtLevel(6), Contains(QStringLiteral("Test Plug-In v1 plug-in unloaded #Plug-In Manager")));
}

TEST_F(PlugInManagerTest, UnloadPlugInDropsOnlyThatBundlesInstance) {
  const QString a = makeBundle(builtIn_, QStringLiteral("A"), 5, 1, QStringLiteral("org.cirrolux.test.A"));
  makeBundle(builtIn_, QStringLiteral("B"), 5, 1, QStringLiteral("org.cirrolux.test.B"));
  CXPlugInManager manager;
  manager.initWithAgent(&agent_);
  ASSERT_THAT(manager.availablePlugIns(), SizeIs(2));

  manager.unloadPlugIn(user_ + QStringLiteral("/Nothing.cx3plugin"));
  EXPECT_THAT(manager.availablePlugIns(), SizeIs(2));
  EXPECT_THAT(willUnload_, IsEmpty());

  manager.unloadPlugIn(a);
  ASSERT_THAT(manager.availablePlugIns(), SizeIs(1));
  EXPECT_EQ(manager.availablePlugIns().first()->bundleIdentifier(), QStringLiteral("org.cirrolux.test.B"));
  EXPECT_THAT(willUnload_, SizeIs(1));
}

TEST_F(PlugInManagerTest, InstanceOfABundleRemovedMeanwhileIsStillToldBeforeItGoes) {
  const QString a = makeBundle(user_, QStringLiteral("A"), 5);
  {
    CXPlugInManager manager;
    manager.initWithAgent(&agent_);
    ASSERT_THAT(manager.availablePlugIns(), SizeIs(1));
    ASSERT_TRUE(QDir(a).removeRecursively());
    manager.unloadPlugIns();
    EXPECT_THAT(manager.availablePlugIns(), IsEmpty());
    EXPECT_THAT(willUnload_, SizeIs(1));
  }
  EXPECT_THAT(willUnload_, SizeIs(1));  // the manager's own end finds nothing left to unload
}

TEST_F(PlugInManagerTest, ManagerEndUnloadsItsPlugIns) {
  makeBundle(builtIn_, QStringLiteral("A"), 5);
  { CXPlugInManager().initWithAgent(&agent_); }
  EXPECT_THAT(willUnload_, SizeIs(1));
}

TEST_F(PlugInManagerTest, SameBundleInBothFoldersGivesTwoInstances) {
  makeBundle(builtIn_, QStringLiteral("A"), 5);
  makeBundle(user_, QStringLiteral("A"), 5);
  CXPlugInManager manager;
  manager.initWithAgent(&agent_);

  const QList<CXPlugInInstance*> loaded = manager.availablePlugIns();
  ASSERT_THAT(loaded, SizeIs(2));
  EXPECT_NE(loaded[0], loaded[1]);
  EXPECT_EQ(loaded[0]->bundleIdentifier(), loaded[1]->bundleIdentifier());

  manager.unloadPlugIns();
  EXPECT_THAT(willUnload_, SizeIs(2));
}

TEST_F(PlugInManagerTest, DecliningPlugInIsLeftOutSilently) {
  const QString bundle = makeBundle(user_, QStringLiteral("D"), 5, 1, QStringLiteral("org.cirrolux.test.declining"));
  CXPlugInManager manager;
  manager.initWithAgent(&agent_);
  EXPECT_THAT(manager.availablePlugIns(), IsEmpty());
  EXPECT_EQ(manager.loadPlugIn(bundle), std::nullopt);
  EXPECT_THAT(manager.availablePlugIns(), IsEmpty());
  EXPECT_THAT(messagesAtLevel(3), IsEmpty());
}

TEST_F(PlugInManagerTest, MissingFoldersYieldNoPlugIns) {
  CXPlugInManager::setDefaultPlugInFolderPaths(root_.filePath(QStringLiteral("none")), QStringLiteral("/nonexistent"));
  CXPlugInManager manager;
  manager.initWithAgent(&agent_);
  EXPECT_THAT(manager.availablePlugIns(), IsEmpty());
}

// Bundles the manager must refuse: what is wrong with each, and what the error line says.
struct RefusedCase {
  const char* name;
  std::function<void(const QString& bundle)> spoil;
  const char* logged;  // part of the level-3 line
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedBundleTest : public PlugInManagerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedBundleTest, IsNotLoadedAndGivesTheLoadFailure) {
  const QString bundle = makeBundle(user_, QStringLiteral("Bad"), 5);
  GetParam().spoil(bundle);

  CXPlugInManager manager;
  manager.initWithAgent(&agent_);
  EXPECT_THAT(manager.availablePlugIns(), IsEmpty());
  EXPECT_EQ(manager.loadPlugIn(bundle), CirroluxErrors::plugInLoadFailure());
  EXPECT_THAT(manager.availablePlugIns(), IsEmpty());
  EXPECT_THAT(didLoad_, IsEmpty());

  const auto errors = messagesAtLevel(3);
  ASSERT_THAT(errors, Not(IsEmpty()));
  EXPECT_THAT(errors.front().toStdString(), HasSubstr(GetParam().logged));
  EXPECT_TRUE(errors.front().startsWith(user_ + QStringLiteral("/Bad plug-in "))) << errors.front().toStdString();
}

void addPermissions(const QString& path, QFile::Permissions extra) {
  ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | extra));
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, RefusedBundleTest,
    ::testing::Values(
        RefusedCase{"GroupWritableLibrary",
                    [](const QString& b) { addPermissions(b + QLatin1Char('/') + kLibraryName, QFile::WriteGroup); },
                    "is writable by group or others"},
        RefusedCase{"OtherWritableLibrary",
                    [](const QString& b) { addPermissions(b + QLatin1Char('/') + kLibraryName, QFile::WriteOther); },
                    "is writable by group or others"},
        RefusedCase{"GroupWritableBundleFolder", [](const QString& b) { addPermissions(b, QFile::WriteGroup); },
                    "is writable by group or others"},
        RefusedCase{"LibraryOutsideTheBundle",
                    [](const QString& b) {
                      QFile::copy(b + QLatin1Char('/') + kLibraryName, b + QStringLiteral("/../evil.so"));
                      writeInfo(b, {{QStringLiteral("CXPlugInAPIVersion"), 5},
                                    {QStringLiteral("CFBundleIdentifier"), kIdentifier},
                                    {QStringLiteral("CFBundleExecutable"), QStringLiteral("../evil.so")}});
                    },
                    "names no library file inside the bundle"},
        RefusedCase{"MissingLibrary", [](const QString& b) { QFile::remove(b + QLatin1Char('/') + kLibraryName); },
                    "does not exist"},
        RefusedCase{"NotAPlugInLibrary",
                    [](const QString& b) {
                      QFile file(b + QLatin1Char('/') + kLibraryName);
                      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                      file.write("not a shared object");
                    },
                    "plug-in not loaded; "},
        RefusedCase{"MalformedInformationFile",
                    [](const QString& b) { writeInfoText(b, "{\"CXPlugInAPIVersion\": 5,"); }, "is malformed"},
        RefusedCase{"MissingInformationFile", [](const QString& b) { QFile::remove(b + QStringLiteral("/Info.json")); },
                    "Info.json is missing"}));

TEST_F(PlugInManagerTest, UnreadableInformationFileAlsoLogsTheVersionLine) {
  const QString bundle = makeBundle(user_, QStringLiteral("Bad"), 5);
  writeInfoText(bundle, "[5]");
  CXPlugInManager manager;
  EXPECT_EQ(manager.loadPlugIn(bundle), CirroluxErrors::plugInLoadFailure());
  EXPECT_THAT(messagesAtLevel(6), Contains(user_ + QStringLiteral("/Bad plug-in not loaded; API version 0 older than "
                                                                  "required 5 #Plug-In Manager")));
}

// The plug-ins travel inside the agent's archive; reopening with the version that saved them
// gives the saved instance back, any other version a fresh one.
struct ArchiveCase {
  const char* name;
  qint64 savedVersion;
  qint64 installedVersion;
  const char* expectedNote;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) {
  *os << c.name;
}

class PlugInArchiveTest : public PlugInManagerTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(PlugInArchiveTest, ArchivedStateIsKeptOnlyForTheSameVersion) {
  const ArchiveCase& c = GetParam();
  const QString bundle = makeBundle(user_, QStringLiteral("P"), 5, c.savedVersion);
  QByteArray archive;
  {
    // On the heap, as the program keeps its agents: deleting one unloads its plug-ins
    // while it is whole.
    auto saved = std::make_unique<PlugInTestAgent>();
    saved->createPlugInManager();
    ASSERT_THAT(saved->plugInManager()->availablePlugIns(), SizeIs(1));
    asObject(saved->plugInManager()->availablePlugIns().first())->setProperty("note", QStringLiteral("saved"));
    archive = KeyedArchiver::archivedData(*saved);
  }
  writeInfo(bundle, {{QStringLiteral("CXPlugInAPIVersion"), 5},
                     {QStringLiteral("CFBundleVersion"), c.installedVersion},
                     {QStringLiteral("CFBundleIdentifier"), kIdentifier},
                     {QStringLiteral("CFBundleExecutable"), kLibraryName}});
  didLoad_.clear();

  KeyedUnarchiver coder(archive);
  ASSERT_TRUE(coder.isValid()) << coder.errorString().toStdString();
  std::unique_ptr<PlugInTestAgent> reopened = coder.decodeRoot<PlugInTestAgent>();
  ASSERT_NE(reopened, nullptr);
  AgentPlugInManager* manager = reopened->plugInManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->agent(), reopened.get());

  const QList<CXPlugInInstance*> loaded = manager->availablePlugIns();
  ASSERT_THAT(loaded, SizeIs(1));
  EXPECT_EQ(loaded[0]->bundleVersion(), c.installedVersion);
  EXPECT_EQ(asObject(loaded[0])->property("note").toString(), QString::fromLatin1(c.expectedNote));
  EXPECT_THAT(didLoad_, ElementsAre(loaded[0]));
}

INSTANTIATE_TEST_SUITE_P(Versions, PlugInArchiveTest,
                         ::testing::Values(ArchiveCase{"SameVersion", 3, 3, "saved"},
                                           ArchiveCase{"NewerVersion", 3, 4, "fresh"}));

TEST_F(PlugInManagerTest, ArchivedPlugInOfAnUnknownClassIsSkipped) {
  makeBundle(user_, QStringLiteral("P"), 5);
  QByteArray archive;
  {
    // On the heap, as the program keeps its agents: deleting one unloads its plug-ins
    // while it is whole.
    auto saved = std::make_unique<PlugInTestAgent>();
    saved->createPlugInManager();
    asObject(saved->plugInManager()->availablePlugIns().value(0))->setProperty("note", QStringLiteral("saved"));
    archive = KeyedArchiver::archivedData(*saved);
  }
  // As if the plug-in that wrote the document were no longer installed.
  archive.replace("\"CirroluxTestPlugInInstance\"", "\"UninstalledPlugInInstance\"");

  KeyedUnarchiver coder(archive);
  std::unique_ptr<PlugInTestAgent> reopened = coder.decodeRoot<PlugInTestAgent>();
  ASSERT_NE(reopened, nullptr);
  const QList<CXPlugInInstance*> loaded = reopened->plugInManager()->availablePlugIns();
  ASSERT_THAT(loaded, SizeIs(1));
  EXPECT_EQ(asObject(loaded[0])->property("note").toString(), QStringLiteral("fresh"));
}

TEST_F(PlugInManagerTest, SameBundleInBothFoldersKeepsBothArchivedInstances) {
  makeBundle(builtIn_, QStringLiteral("A"), 5);
  makeBundle(user_, QStringLiteral("A"), 5);
  QByteArray archive;
  {
    // On the heap, as the program keeps its agents: deleting one unloads its plug-ins
    // while it is whole.
    auto saved = std::make_unique<PlugInTestAgent>();
    saved->createPlugInManager();
    const QList<CXPlugInInstance*> loaded = saved->plugInManager()->availablePlugIns();
    ASSERT_THAT(loaded, SizeIs(2));
    asObject(loaded[0])->setProperty("note", QStringLiteral("first"));
    asObject(loaded[1])->setProperty("note", QStringLiteral("second"));
    archive = KeyedArchiver::archivedData(*saved);
  }
  KeyedUnarchiver coder(archive);
  std::unique_ptr<PlugInTestAgent> reopened = coder.decodeRoot<PlugInTestAgent>();
  ASSERT_NE(reopened, nullptr);
  const QList<CXPlugInInstance*> loaded = reopened->plugInManager()->availablePlugIns();
  ASSERT_THAT(loaded, SizeIs(2));
  EXPECT_NE(loaded[0], loaded[1]);
  EXPECT_EQ(asObject(loaded[0])->property("note").toString(), QStringLiteral("first"));
  EXPECT_EQ(asObject(loaded[1])->property("note").toString(), QStringLiteral("second"));
}

// ---- folders the code may come from -----------------------------------------------------------

void setMode(const QString& path, mode_t mode) {
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The folder `folder`, moved into a new folder "above" of `root` that has the mode given.
QString moveBelowAFolderOfMode(const QString& root, const QString& folder, mode_t mode) {
  const QString above = root + QStringLiteral("/above");
  const QString moved = above + QStringLiteral("/plugins");
  EXPECT_TRUE(QDir().mkpath(above));
  EXPECT_TRUE(QDir().rename(folder, moved));
  setMode(above, mode);
  return moved;
}

// What is done to the user's plug-in folder (or a folder above it), and whether its plug-ins
// load afterwards; `logged` is part of the one error line of a refused folder.
struct FolderCase {
  const char* name;
  std::function<void(const QString& root, QString& userFolder)> change;
  bool loads;
  const char* logged;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class PlugInFolderTest : public PlugInManagerTest, public ::testing::WithParamInterface<FolderCase> {
 protected:
  void TearDown() override {
    // Back to a plain folder, so that the temporary folder can go whoever runs the test.
    if (QFileInfo::exists(root_.filePath(QStringLiteral("above")))) setMode(root_.filePath(QStringLiteral("above")), 0700);
    PlugInManagerTest::TearDown();
  }
};

TEST_P(PlugInFolderTest, AFolderOthersCanChangeIsRefusedAsAWhole) {
  const FolderCase& c = GetParam();
  makeBundle(builtIn_, QStringLiteral("Builtin"), 5, 1, QStringLiteral("org.cirrolux.test.builtin"));
  makeBundle(user_, QStringLiteral("A"), 5, 1, QStringLiteral("org.cirrolux.test.A"));
  makeBundle(user_, QStringLiteral("B"), 5, 1, QStringLiteral("org.cirrolux.test.B"));
  QString userFolder = user_;
  c.change(root_.path(), userFolder);
  CXPlugInManager::setDefaultPlugInFolderPaths(builtIn_, userFolder);
  const QString bundle = userFolder + QStringLiteral("/A.cx3plugin");

  CXPlugInManager manager;
  manager.initWithAgent(&agent_);
  QStringList loaded;
  for (const CXPlugInInstance* instance : manager.availablePlugIns()) loaded.append(instance->bundleIdentifier());
  const auto errors = messagesAtLevel(3);
  if (c.loads) {
    EXPECT_EQ(loaded, QStringList({"org.cirrolux.test.builtin", "org.cirrolux.test.A", "org.cirrolux.test.B"}));
    EXPECT_THAT(errors, IsEmpty());
    return;
  }
  // The built-in folder is not the user's folder: its plug-in still loads.
  EXPECT_EQ(loaded, QStringList({"org.cirrolux.test.builtin"}));
  ASSERT_THAT(errors, SizeIs(1));  // one line for the folder, none for each bundle
  EXPECT_TRUE(errors.front().startsWith(QStringLiteral("Plug-ins in %1 not loaded; ").arg(userFolder)))
      << errors.front().toStdString();
  EXPECT_THAT(errors.front().toStdString(), HasSubstr(c.logged));

  // A bundle of that folder is refused also when it is named on its own (as after installing).
  EXPECT_EQ(manager.loadPlugIn(bundle), CirroluxErrors::plugInLoadFailure());
  EXPECT_THAT(manager.availablePlugIns(), SizeIs(1));
  EXPECT_THAT(didLoad_, SizeIs(1));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PlugInFolderTest,
    ::testing::Values(
        FolderCase{"OwnFolder", [](const QString&, QString&) {}, true, ""},
        FolderCase{"WritableByGroup", [](const QString&, QString& user) { setMode(user, 0775); }, false,
                   "is writable by group or others"},
        FolderCase{"WritableByOthers", [](const QString&, QString& user) { setMode(user, 0757); }, false,
                   "is writable by group or others"},
        // Someone who may write the folder above could put a folder of their own in its place.
        FolderCase{"FolderAboveWritableByOthers",
                   [](const QString& root, QString& user) { user = moveBelowAFolderOfMode(root, user, 0777); }, false,
                   "/above is writable by group or others"},
        // As /tmp: others may write there but cannot rename what is not theirs.
        FolderCase{"FolderAboveStickyAndOpenToAll",
                   [](const QString& root, QString& user) { user = moveBelowAFolderOfMode(root, user, 01777); }, true,
                   ""},
        FolderCase{"StickyButOpenFolderItself", [](const QString&, QString& user) { setMode(user, 01777); }, false,
                   "is writable by group or others"},
        FolderCase{"LinkToAFolderOthersCanWrite",
                   [](const QString& root, QString& user) {
                     setMode(user, 0777);
                     const QString link = root + QStringLiteral("/linked");
                     ASSERT_TRUE(QFile::link(user, link));
                     user = link;
                   },
                   false, "is writable by group or others"}));

// Bundles that are not "<name>.cx3plugin" folders lying directly in one of the two plug-in
// folders: named on their own (as the installer does) they are refused with an error line.
// Lays out a bundle of the test plug-in: (folder, name, extension) -> its path.
using BundleMaker = std::function<QString(const QString& folder, const QString& name, const QString& extension)>;

struct PlacementCase {
  const char* name;
  std::function<QString(const BundleMaker& bundleIn, const QString& root, const QString& user)> place;
  bool loads;
  const char* logged;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.name;
}

class PlugInPlacementTest : public PlugInManagerTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlugInPlacementTest, OnlyBundlesOfThePlugInFoldersLoad) {
  const PlacementCase& c = GetParam();
  const BundleMaker bundleIn = [this](const QString& folder, const QString& name, const QString& extension) {
    EXPECT_TRUE(QDir().mkpath(folder));
    return makeBundle(folder, name, 5, 1, kIdentifier, extension);
  };
  const QString bundle = c.place(bundleIn, root_.path(), user_);
  CXPlugInManager manager;
  manager.initWithAgent(&agent_);
  const qsizetype loadedFromTheFolders = manager.availablePlugIns().size();
  const OptionalError result = manager.loadPlugIn(bundle);
  if (c.loads) {
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(manager.availablePlugIns().size(), loadedFromTheFolders + 1);
    EXPECT_THAT(messagesAtLevel(3), IsEmpty());
    return;
  }
  EXPECT_EQ(result, CirroluxErrors::plugInLoadFailure());
  EXPECT_THAT(manager.availablePlugIns(), IsEmpty());  // neither from the folders nor on its own
  // One line for the bundle named on its own, and one more where the folder's listing shows it.
  const auto errors = messagesAtLevel(3);
  ASSERT_THAT(errors, Not(IsEmpty()));
  for (const QString& line : errors) {
    EXPECT_THAT(line.toStdString(), HasSubstr(" plug-in not loaded; "));
    EXPECT_THAT(line.toStdString(), HasSubstr(c.logged));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PlugInPlacementTest,
    ::testing::Values(
        PlacementCase{"InAnotherFolder",
                      [](const BundleMaker& bundleIn, const QString& root, const QString&) {
                        return bundleIn(root + QStringLiteral("/Downloads"), QStringLiteral("A"), QStringLiteral("cx3plugin"));
                      },
                      false, "lies outside the plug-in folders"},
        PlacementCase{"InASubfolder",
                      [](const BundleMaker& bundleIn, const QString&, const QString& user) {
                        return bundleIn(user + QStringLiteral("/nested"), QStringLiteral("A"), QStringLiteral("cx3plugin"));
                      },
                      false, "lies outside the plug-in folders"},
        PlacementCase{"ALinkInTheFolderToABundleElsewhere",
                      [](const BundleMaker& bundleIn, const QString& root, const QString& user) {
                        const QString elsewhere = bundleIn(root + QStringLiteral("/Downloads"), QStringLiteral("A"), QStringLiteral("cx3plugin"));
                        EXPECT_TRUE(QFile::link(elsewhere, user + QStringLiteral("/A.cx3plugin")));
                        return user + QStringLiteral("/A.cx3plugin");
                      },
                      false, "lies outside the plug-in folders"},
        PlacementCase{"AnotherExtension",
                      [](const BundleMaker& bundleIn, const QString&, const QString& user) {
                        return bundleIn(user, QStringLiteral("A"), QStringLiteral("plugin"));
                      },
                      false, "<name>.cx3plugin"},
        PlacementCase{"NoNameBeforeTheExtension",
                      [](const BundleMaker& bundleIn, const QString&, const QString& user) {
                        const QString bundle = bundleIn(user, QStringLiteral("A"), QStringLiteral("cx3plugin"));
                        EXPECT_TRUE(QDir().rename(bundle, user + QStringLiteral("/.cx3plugin")));
                        return user + QStringLiteral("/.cx3plugin");
                      },
                      false, "<name>.cx3plugin"},
        PlacementCase{"LibraryLinkedFromOutsideTheBundle",
                      [](const BundleMaker& bundleIn, const QString& root, const QString& user) {
                        const QString bundle = bundleIn(user, QStringLiteral("A"), QStringLiteral("cx3plugin"));
                        const QString library = bundle + QLatin1Char('/') + kLibraryName;
                        const QString outside = root + QStringLiteral("/outside.so");
                        EXPECT_TRUE(QFile::rename(library, outside));
                        EXPECT_TRUE(QFile::link(outside, library));
                        return bundle;
                      },
                      false, "leads out of the bundle"},
        // A path that only passes through another folder on its way still names the folder's bundle.
        PlacementCase{"RoundaboutPathToABundleOfTheFolder",
                      [](const BundleMaker& bundleIn, const QString&, const QString& user) {
                        bundleIn(user, QStringLiteral("A"), QStringLiteral("cx3plugin"));
                        EXPECT_TRUE(QDir().mkpath(user + QStringLiteral("/nested")));
                        return user + QStringLiteral("/nested/../A.cx3plugin");
                      },
                      true, ""}));

// ---- the agent while its plug-ins go --------------------------------------------------------

// The roads by which an agent is destroyed in the program.
struct DeletionCase {
  const char* name;
  std::function<void(std::unique_ptr<PlugInTestAgent>& agent)> destroy;
};

void PrintTo(const DeletionCase& c, std::ostream* os) {
  *os << c.name;
}

class AgentDeletionTest : public PlugInManagerTest, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(AgentDeletionTest, PlugInsMayCallTheirAgentInWillUnload) {
  makeBundle(builtIn_, QStringLiteral("A"), 5, 1, QStringLiteral("org.cirrolux.test.A"));
  makeBundle(user_, QStringLiteral("B"), 5, 1, QStringLiteral("org.cirrolux.test.B"));
  auto agent = std::make_unique<PlugInTestAgent>();
  agent->createPlugInManager();
  ASSERT_THAT(agent->plugInManager()->availablePlugIns(), SizeIs(2));

  GetParam().destroy(agent);

  // Each plug-in reached the driver's own operation, not a half-destroyed agent.
  EXPECT_THAT(agentNamesAtWillUnload_, ElementsAre(QStringLiteral("Test"), QStringLiteral("Test")));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AgentDeletionTest,
    ::testing::Values(DeletionCase{"Owner", [](std::unique_ptr<PlugInTestAgent>& agent) { agent.reset(); }},
                      DeletionCase{"QObjectParent",
                                   [](std::unique_ptr<PlugInTestAgent>& agent) {
                                     auto parent = std::make_unique<QObject>();
                                     agent.release()->setParent(parent.get());
                                   }},
                      DeletionCase{"DeleteLater",
                                   [](std::unique_ptr<PlugInTestAgent>& agent) {
                                     agent.release()->deleteLater();
                                     QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                                   }},
                      DeletionCase{"ThroughItsArchivableBase", [](std::unique_ptr<PlugInTestAgent>& agent) {
                                     std::unique_ptr<Archivable> base(agent.release());
                                   }}));

// ---- documents made to break the program ------------------------------------------------------

QByteArray archiveOf(const QJsonArray& objects) {
  return QJsonDocument(QJsonObject{{"$archiver", "CirroluxKeyedArchive"},
                                   {"$version", 1},
                                   {"$top", QJsonObject{{"root", QJsonObject{{"$ref", 0}}}}},
                                   {"$objects", objects}})
      .toJson(QJsonDocument::Compact);
}

QJsonObject refTo(int index) {
  return QJsonObject{{"$ref", index}};
}

// The Davis agent drops a property archived under a key that is not its name; the plug-in
// manager's "agent" names that dropped property.
TEST_F(PlugInManagerTest, ManagerWhoseAgentIsADroppedPropertyGetsItsOwnAgent) {
  makeBundle(user_, QStringLiteral("P"), 5);
  const QByteArray document = archiveOf(
      {QJsonObject{{"$class", "DavisAgent"}, {"outdoorTemperature", refTo(1)}, {"plugInManager", refTo(2)}},
       QJsonObject{{"$class", "CXProperty"}, {"propertyName", "x"}, {"name", "Stray"}},
       QJsonObject{{"$class", "CXPlugInManager"}, {"agent", refTo(1)}, {"availablePlugIns", QJsonArray{}}}});

  std::unique_ptr<DavisAgent> agent;
  {
    KeyedUnarchiver coder(document);
    agent = coder.decodeRoot<DavisAgent>();
  }
  ASSERT_NE(agent, nullptr);
  // The plug-in made for the manager's would-be agent went while decoding; it had none.
  EXPECT_THAT(agentNamesAtWillUnload_, ElementsAre(QString()));
  agentNamesAtWillUnload_.clear();
  ASSERT_NE(agent->propertyForKey(QStringLiteral("outdoorTemperature")), nullptr);
  EXPECT_EQ(agent->propertyForKey(QStringLiteral("outdoorTemperature"))->propertyName(),
            QStringLiteral("outdoorTemperature"));
  EXPECT_EQ(agent->propertyForKey(QStringLiteral("x")), nullptr);
  AgentPlugInManager* manager = agent->plugInManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->agent(), agent.get());
  ASSERT_THAT(manager->availablePlugIns(), SizeIs(1));
  EXPECT_EQ(asObject(manager->availablePlugIns().first())->property("agentAddress").toULongLong(),
            reinterpret_cast<quintptr>(agent.get()));

  const QString name = agent->agentName();
  agent.reset();
  EXPECT_THAT(agentNamesAtWillUnload_, ElementsAre(name));
}

// A service as the root of a document, its "agent" a Davis agent that nobody but the service
// names: the agent goes with the unarchiver, and the service is left without one.
TEST_F(PlugInManagerTest, ServiceWhoseAgentNobodyKeepsIsLeftWithoutOne) {
  makeBundle(user_, QStringLiteral("P"), 5);
  const QByteArray document =
      archiveOf({QJsonObject{{"$class", "WUServiceController"}, {"agent", refTo(1)}, {"updateInterval", 60}},
                 QJsonObject{{"$class", "DavisAgent"}, {"wuService", refTo(0)}}});

  std::unique_ptr<WUServiceController> service;
  {
    KeyedUnarchiver coder(document);
    service = coder.decodeRoot<WUServiceController>();
    ASSERT_NE(service, nullptr);
    EXPECT_NE(service->agent(), nullptr);
  }
  EXPECT_EQ(service->agent(), nullptr);
  // The agent's plug-ins were told while it was whole.
  EXPECT_THAT(agentNamesAtWillUnload_, ElementsAre(QStringLiteral("Davis Weather Station")));
  // The service works on without its agent.
  service->start();
  service->stop();
  EXPECT_EQ(service->status(), QStringLiteral("Service stopped."));
  service.reset();
}

// A plug-in manager archived where the agent expects a property: nobody takes it, so it lasts as
// long as the unarchiver, with plug-ins made for the agent. A caller that drops the agent first
// must not have those plug-ins call it.
TEST_F(PlugInManagerTest, LeftOverManagerOutlivingItsAgentDropsItsPlugInsQuietly) {
  makeBundle(user_, QStringLiteral("P"), 5);
  const QByteArray document =
      archiveOf({QJsonObject{{"$class", "DavisAgent"}, {"outdoorTemperature", refTo(1)}},
                 QJsonObject{{"$class", "CXPlugInManager"}, {"agent", refTo(0)}, {"availablePlugIns", QJsonArray{}}}});
  {
    KeyedUnarchiver coder(document);
    std::unique_ptr<DavisAgent> agent = coder.decodeRoot<DavisAgent>();
    ASSERT_NE(agent, nullptr);
    agent.reset();  // before the unarchiver, as a caller that gives up on the document may
    EXPECT_THAT(agentNamesAtWillUnload_, ElementsAre(QStringLiteral("Davis Weather Station")));
  }
  EXPECT_THAT(agentNamesAtWillUnload_, SizeIs(1));
  EXPECT_THAT(messagesAtLevel(6),
              Contains(QStringLiteral("Test Plug-In v1 plug-in dropped without willUnload; its agent has gone "
                                      "#Plug-In Manager")));
}

}  // namespace
