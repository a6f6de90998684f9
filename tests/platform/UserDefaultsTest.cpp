#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

struct Change {
  QString key;
  QVariant value;
};

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path(const QString& name = QStringLiteral("defaults.ini")) const { return dir_.filePath(name); }

  QString fileText(const QString& name = QStringLiteral("defaults.ini")) const {
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }

  // A settings file as another run of the program left it: every value a text.
  std::unique_ptr<UserDefaults> openWritten(const QByteArray& iniText) {
    // A fresh name for each file, so no settings object of this process has it cached.
    const QString name = QStringLiteral("written-%1.ini").arg(++written_);
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(iniText);
    file.close();
    return std::make_unique<UserDefaults>(path(name));
  }

  QTemporaryDir dir_;
  int written_ = 0;
};

TEST_F(UserDefaultsTest, StoredValueWinsOverRegisteredDefault) {
  UserDefaults defaults(path());
  defaults.registerDefaults(
      {{QStringLiteral("httpPort"), QStringLiteral("8000")}, {QStringLiteral("shareViaHTTP"), false}});
  EXPECT_EQ(defaults.value(QStringLiteral("httpPort")).toString(), QStringLiteral("8000"));
  EXPECT_FALSE(defaults.contains(QStringLiteral("httpPort")));
  EXPECT_FALSE(defaults.value(QStringLiteral("neverRegistered")).isValid());

  defaults.setValue(QStringLiteral("httpPort"), QStringLiteral("8080"));
  EXPECT_TRUE(defaults.contains(QStringLiteral("httpPort")));
  EXPECT_EQ(defaults.value(QStringLiteral("httpPort")).toString(), QStringLiteral("8080"));

  defaults.removeValue(QStringLiteral("httpPort"));
  EXPECT_FALSE(defaults.contains(QStringLiteral("httpPort")));
  EXPECT_EQ(defaults.value(QStringLiteral("httpPort")).toString(), QStringLiteral("8000"));
}

TEST_F(UserDefaultsTest, LaterRegistrationsMergeAndOverride) {
  UserDefaults defaults(path());
  defaults.registerDefaults({{QStringLiteral("logLevel"), 7}, {QStringLiteral("logDaysToKeep"), 30}});
  defaults.registerDefaults({{QStringLiteral("logLevel"), 5}, {QStringLiteral("firstRun"), true}});
  const QVariantMap registered = defaults.registeredDefaults();
  EXPECT_EQ(registered.size(), 3);
  EXPECT_EQ(defaults.integerForKey(QStringLiteral("logLevel")), 5);
  EXPECT_EQ(defaults.integerForKey(QStringLiteral("logDaysToKeep")), 30);
  EXPECT_TRUE(defaults.boolForKey(QStringLiteral("firstRun")));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreNeverWritten) {
  {
    UserDefaults defaults(path());
    defaults.registerDefaults({{QStringLiteral("removeLogsPeriodically"), true},
                               {QStringLiteral("LastPreferencesToolbarItemSelected"), QStringLiteral("WebServer")}});
    defaults.setValue(QStringLiteral("firstRun"), false);
    defaults.synchronize();
    EXPECT_TRUE(fileText().contains(QStringLiteral("firstRun")));
  }
  EXPECT_FALSE(fileText().contains(QStringLiteral("removeLogsPeriodically")));
  EXPECT_FALSE(fileText().contains(QStringLiteral("WebServer")));

  UserDefaults reopened(path());
  EXPECT_FALSE(reopened.contains(QStringLiteral("removeLogsPeriodically")));
  EXPECT_FALSE(reopened.value(QStringLiteral("LastPreferencesToolbarItemSelected")).isValid());
}

TEST_F(UserDefaultsTest, ValuesSurviveANewObjectOnTheSameFile) {
  {
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("httpPort"), QStringLiteral("8123"));
    defaults.setValue(QStringLiteral("OpenDocuments"),
                      QStringList{QStringLiteral("/a.cxsite"), QStringLiteral("/b.cxsite")});
    defaults.setValue(QStringLiteral("logLevel"), 3);
    defaults.setValue(QStringLiteral("shareViaHTTP"), true);
  }
  UserDefaults reopened(path());
  EXPECT_EQ(reopened.stringForKey(QStringLiteral("httpPort")), QStringLiteral("8123"));
  EXPECT_EQ(reopened.stringListForKey(QStringLiteral("OpenDocuments")),
            QStringList({QStringLiteral("/a.cxsite"), QStringLiteral("/b.cxsite")}));
  EXPECT_EQ(reopened.integerForKey(QStringLiteral("logLevel")), 3);
  EXPECT_TRUE(reopened.boolForKey(QStringLiteral("shareViaHTTP")));
  EXPECT_TRUE(fileText().contains(QStringLiteral("8123")));
}

TEST_F(UserDefaultsTest, HeldWritesReachTheFileWhenReleasedOrSynchronized) {
  struct Case {
    const char* name;
    bool held;
    bool synchronizedWhileHeld;
  };
  const Case cases[] = {
      {"not held: written at QSettings' own update", false, false},
      {"held: kept back until released", true, false},
      {"held: a synchronize writes at once", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString name = QStringLiteral("held-%1.ini").arg(++n);
    UserDefaults defaults(path(name));
    if (c.held) defaults.holdFileWrites();
    defaults.setValue(QStringLiteral("firstRun"), false);
    defaults.setValue(QStringLiteral("RecentDocuments"), QStringList{QStringLiteral("/a.cxsite")});
    // The update QSettings posts itself, delivered: the point at which it writes on its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    EXPECT_EQ(fileText(name).contains(QStringLiteral("firstRun")), !c.held) << c.name;
    if (c.synchronizedWhileHeld) {
      defaults.synchronize();
      EXPECT_TRUE(fileText(name).contains(QStringLiteral("firstRun"))) << c.name;
    }
    // Held or not, the values read back as set meanwhile.
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("firstRun"))) << c.name;
    defaults.releaseFileWrites();
    EXPECT_TRUE(fileText(name).contains(QStringLiteral("firstRun"))) << c.name;
    EXPECT_TRUE(fileText(name).contains(QStringLiteral("/a.cxsite"))) << c.name;

    // Released, the settings write on their own again.
    defaults.setValue(QStringLiteral("httpPort"), QStringLiteral("8123"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    EXPECT_TRUE(fileText(name).contains(QStringLiteral("8123"))) << c.name;
  }
}

// How the typed readers read the texts another run of the program wrote.
TEST_F(UserDefaultsTest, TypedReadersOfWrittenTexts) {
  auto defaults = openWritten(
      "[General]\n"
      "yes=YES\nlowerYes=yes\ntrue=true\nTrue=True\none=1\nminusOne=-1\nseven=7\n"
      "no=NO\nfalse=false\nzero=0\nhalf=0.5\nlevel=warning\nyellow=y\n"
      "sevenPointNine=7.9\nminusSevenPointNine=-7.9\npressure=29.921\ncomma=\"1,5\"\n");

  struct Case {
    const char* key;
    bool asBool;
    long long asInteger;
    double asDouble;
  };
  const Case cases[] = {
      {"yes", true, 0, 0.0},
      {"lowerYes", true, 0, 0.0},
      {"true", true, 0, 0.0},
      {"True", true, 0, 0.0},
      {"one", true, 1, 1.0},
      {"minusOne", true, -1, -1.0},
      {"seven", true, 7, 7.0},
      {"no", false, 0, 0.0},
      {"false", false, 0, 0.0},
      {"zero", false, 0, 0.0},
      {"half", false, 0, 0.5},
      {"level", false, 0, 0.0},
      {"yellow", true, 0, 0.0},
      {"sevenPointNine", true, 7, 7.9},
      {"minusSevenPointNine", true, -7, -7.9},
      {"pressure", true, 29, 29.921},
      {"comma", true, 1, 1.0},
      {"missing", false, 0, 0.0},
  };
  for (const Case& c : cases) {
    const QString key = QString::fromLatin1(c.key);
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaults->boolForKey(key), c.asBool);
    EXPECT_EQ(defaults->integerForKey(key), c.asInteger);
    EXPECT_DOUBLE_EQ(defaults->doubleForKey(key), c.asDouble);
  }
  EXPECT_EQ(defaults->stringForKey(QStringLiteral("level")), QStringLiteral("warning"));
  EXPECT_EQ(defaults->stringForKey(QStringLiteral("missing")), QString());
}

TEST_F(UserDefaultsTest, TypedReadersOfTypedValues) {
  UserDefaults defaults(path());
  defaults.registerDefaults({{QStringLiteral("registeredInt"), 7}, {QStringLiteral("registeredBool"), true}});
  defaults.setValue(QStringLiteral("flag"), true);
  defaults.setValue(QStringLiteral("off"), false);
  defaults.setValue(QStringLiteral("double"), 7.9);
  defaults.setValue(QStringLiteral("negativeDouble"), -7.9);
  defaults.setValue(QStringLiteral("hugeDouble"), 1e300);
  defaults.setValue(QStringLiteral("list"), QStringList{QStringLiteral("x")});
  defaults.setValue(QStringLiteral("single"), QStringLiteral("only"));
  defaults.setValue(QStringLiteral("empty"), QString());

  EXPECT_EQ(defaults.integerForKey(QStringLiteral("registeredInt")), 7);
  EXPECT_TRUE(defaults.boolForKey(QStringLiteral("registeredInt")));
  EXPECT_TRUE(defaults.boolForKey(QStringLiteral("registeredBool")));
  EXPECT_EQ(defaults.integerForKey(QStringLiteral("registeredBool")), 1);
  EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag")));
  EXPECT_FALSE(defaults.boolForKey(QStringLiteral("off")));
  EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("flag")), 1.0);
  // A stored double is truncated like its text would be, not rounded.
  EXPECT_EQ(defaults.integerForKey(QStringLiteral("double")), 7);
  EXPECT_EQ(defaults.integerForKey(QStringLiteral("negativeDouble")), -7);
  EXPECT_EQ(defaults.integerForKey(QStringLiteral("hugeDouble")), std::numeric_limits<long long>::max());
  EXPECT_EQ(defaults.stringListForKey(QStringLiteral("list")), QStringList({QStringLiteral("x")}));
  EXPECT_EQ(defaults.stringListForKey(QStringLiteral("single")), QStringList({QStringLiteral("only")}));
  EXPECT_TRUE(defaults.stringListForKey(QStringLiteral("empty")).isEmpty());
  EXPECT_TRUE(defaults.stringListForKey(QStringLiteral("missing")).isEmpty());
}

class UserDefaultsSignalTest : public UserDefaultsTest {
 protected:
  void SetUp() override {
    UserDefaultsTest::SetUp();
    defaults_ = std::make_unique<UserDefaults>(path());
    defaults_->registerDefaults({{QStringLiteral("httpPort"), QStringLiteral("8000")}});
    QObject::connect(defaults_.get(), &UserDefaults::valueChanged, [this](const QString& key, const QVariant& value) {
      changes_.push_back({key, value});
    });
  }

  std::unique_ptr<UserDefaults> defaults_;
  std::vector<Change> changes_;
};

TEST_F(UserDefaultsSignalTest, AnnouncesSetAndRemove) {
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("9000"));
  defaults_->removeValue(QStringLiteral("httpPort"));
  defaults_->setValue(QStringLiteral("alarmTime"), 600);
  defaults_->removeValue(QStringLiteral("alarmTime"));

  ASSERT_EQ(changes_.size(), 4u);
  EXPECT_EQ(changes_[0].key, QStringLiteral("httpPort"));
  EXPECT_EQ(changes_[0].value.toString(), QStringLiteral("9000"));
  // After removal the registered default shows again.
  EXPECT_EQ(changes_[1].key, QStringLiteral("httpPort"));
  EXPECT_EQ(changes_[1].value.toString(), QStringLiteral("8000"));
  EXPECT_EQ(changes_[2].value.toInt(), 600);
  EXPECT_FALSE(changes_[3].value.isValid());
}

TEST_F(UserDefaultsSignalTest, SettingNoValueRemovesTheKey) {
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("9000"));
  defaults_->setValue(QStringLiteral("httpPort"), QVariant());
  EXPECT_FALSE(defaults_->contains(QStringLiteral("httpPort")));
  EXPECT_EQ(defaults_->stringForKey(QStringLiteral("httpPort")), QStringLiteral("8000"));
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[1].value.toString(), QStringLiteral("8000"));
  defaults_->synchronize();
  EXPECT_FALSE(fileText().contains(QStringLiteral("Invalid")));
}

TEST_F(UserDefaultsSignalTest, ObserveCallsAtOnceAndOnEveryChangeOfItsKey) {
  QObject window;
  std::vector<QVariant> seen;
  defaults_->observe(
      QStringLiteral("httpPort"), &window, [&](const QVariant& v) { seen.push_back(v); }, true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].toString(), QStringLiteral("8000"));

  defaults_->setValue(QStringLiteral("shareViaHTTP"), true);  // another key: not heard
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("8001"));
  defaults_->removeValue(QStringLiteral("httpPort"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].toString(), QStringLiteral("8001"));
  EXPECT_EQ(seen[2].toString(), QStringLiteral("8000"));
}

TEST_F(UserDefaultsSignalTest, ObserveWithoutInitialCallWaitsForAChange) {
  QObject window;
  int calls = 0;
  defaults_->observe(QStringLiteral("httpPort"), &window, [&](const QVariant&) { ++calls; });
  EXPECT_EQ(calls, 0);
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("1"));
  EXPECT_EQ(calls, 1);
}

TEST_F(UserDefaultsSignalTest, ObservationEndsWithItsContext) {
  auto window = std::make_unique<QObject>();
  int calls = 0;
  defaults_->observe(QStringLiteral("httpPort"), window.get(), [&](const QVariant&) { ++calls; });
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("1"));
  window.reset();
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("2"));
  EXPECT_EQ(calls, 1);
}

TEST_F(UserDefaultsSignalTest, ObserveWithoutContextLastsAsLongAsTheDefaults) {
  int calls = 0;
  const auto connection = defaults_->observe(QStringLiteral("httpPort"), nullptr, [&](const QVariant&) { ++calls; });
  EXPECT_TRUE(static_cast<bool>(connection));
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("1"));
  EXPECT_EQ(calls, 1);
  QObject::disconnect(connection);
  defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("2"));
  EXPECT_EQ(calls, 1);
}

TEST_F(UserDefaultsSignalTest, ChangeFromAWorkerReachesTheObserverOnTheContextsThread) {
  QObject window;  // lives on the main thread
  QThread* handlerThread = nullptr;
  QVariant seen;
  defaults_->observe(QStringLiteral("httpPort"), &window, [&](const QVariant& v) {
    handlerThread = QThread::currentThread();
    seen = v;
  });
  std::thread worker([&] { defaults_->setValue(QStringLiteral("httpPort"), QStringLiteral("8765")); });
  worker.join();
  ASSERT_TRUE(testing_support::waitUntil([&] { return seen.isValid(); }));
  EXPECT_EQ(handlerThread, QThread::currentThread());
  EXPECT_EQ(seen.toString(), QStringLiteral("8765"));
}

}  // namespace
