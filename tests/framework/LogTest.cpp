// The shared log against real files in a temporary folder: file naming, the line layout, level
// and tag filtering, the settings it follows, attachments, the notification and the sweep.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "Clock.h"
#include "NotificationCenter.h"
#include "QVLog.h"
#include "TestSupport.h"
#include "UserDefaults.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

const QStringList kFrameworkKeys = {QStringLiteral("logState"), QStringLiteral("logStandardError"),
                                    QStringLiteral("logLevel"), QStringLiteral("logDaysToKeep"),
                                    QStringLiteral("DebugProfile")};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QVLog::resetSharedLogForTesting();
    clearSettings();
    QVLog::setRunNameForTesting(QStringLiteral("Cirrolux"));
    // Keep the test output readable; the echo has a test of its own.
    defaults().setValue(QStringLiteral("logStandardError"), false);
    observer_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("QVLogNotification"), nullptr,
                                                                [this](const Notification& n) {
                                                                  std::lock_guard<std::mutex> lock(notificationsMutex_);
                                                                  notifications_.push_back(n);
                                                                });
  }

  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(observer_);
    QVLog::resetSharedLogForTesting();
    QVLog::setRunNameForTesting(QString());
    clearSettings();
    Clock::reset();
  }

  static UserDefaults& defaults() { return UserDefaults::standard(); }
  static void clearSettings() {
    for (const QString& key : kFrameworkKeys) UserDefaults::standard().removeValue(key);
  }

  QVLog* launch(qint64 profile = 0) {
    QVLog* log = QVLog::createShared(profile, dir_.path());
    EXPECT_NE(log, nullptr);
    return log;
  }

  static QByteArray fileBytes(const QVLog* log) {
    QFile file(log->logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }
  static QString fileText(const QVLog* log) { return QString::fromUtf8(fileBytes(log)); }

  void writeProfile(qint64 number, const QByteArray& body) {
    QFile file(dir_.filePath(QStringLiteral("DebugProfile-%1.plist").arg(number)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
  }

  QTemporaryDir dir_;
  std::mutex notificationsMutex_;  // messages arrive on the threads that log
  std::vector<Notification> notifications_;
  NotificationCenter::ObserverId observer_ = 0;
};

QByteArray plistOf(const QByteArray& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entries + "</dict>\n</plist>\n";
}

TEST_F(LogTest, FileIsNamedAfterRunAndLocalStartTime) {
  testing_support::ScopedTimeZone berlin("Europe/Berlin");
  Clock::setFixed(QDateTime(QDate(2013, 4, 5), QTime(12, 3, 22), QTimeZone::utc()));
  ::testing::internal::CaptureStderr();
  QVLog* log = launch();
  const std::string console = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(QFileInfo(log->logFilePath()).fileName(), QStringLiteral("Cirrolux-2013-04-05 14-03-22 +0200.log"));
  EXPECT_EQ(log->logDirectory(), dir_.path());
  EXPECT_TRUE(QFile::exists(log->logFilePath()));
  EXPECT_THAT(console, HasSubstr(("Created " + log->logFilePath() + "\n").toStdString()));
}

TEST_F(LogTest, LineCarriesTimeHostSenderPidLevelAndMessage) {
  testing_support::ScopedTimeZone berlin("Europe/Berlin");
  Clock::setFixed(QDateTime(QDate(2013, 4, 5), QTime(12, 3, 22), QTimeZone::utc()));
  QVLog* log = launch();
  EXPECT_EQ(log->bundleName(), QStringLiteral("Cirrolux"));
  EXPECT_EQ(log->bundleID(), QStringLiteral("org.cirrolux.Cirrolux"));

  QVLog::log(3, QStringLiteral("Port closed"), "QVSerialPort");
  const QString expected =
      QStringLiteral("2013-04-05 14:03:22 %1 org.cirrolux.Cirrolux[%2] <Error>: Port closed #QVSerialPort\n")
          .arg(QSysInfo::machineHostName())
          .arg(::getpid());
  EXPECT_EQ(fileText(log), expected);
}

TEST_F(LogTest, LineIsTheUtf8OfItsText) {
  QVLog* log = launch();
  // Accents, a character beyond the first plane (a surrogate pair) and one that is not valid
  // UTF-16 on its own (a lone surrogate).
  const QString message = QStringLiteral("Temp\u00e9rature 21 \u00b0C \u6e29\u5ea6 ") + QString::fromUcs4(U"\U0001F326") +
                          QChar(0xD800) + QStringLiteral(" end");
  log->logLevel(6, message);
  const QByteArray bytes = fileBytes(log);
  const QByteArray tail = QByteArrayLiteral("] <Info>: ") + message.toUtf8() + '\n';
  EXPECT_TRUE(bytes.endsWith(tail)) << bytes.toStdString();
}

TEST_F(LogTest, MessageTextIsNeverAFormat) {
  QVLog* log = launch();
  const QString tricky = QStringLiteral("100% done %s %n %x #Test");
  log->logLevel(5, tricky);
  EXPECT_THAT(fileText(log).toStdString(), HasSubstr(("<Notice>: " + tricky + "\n").toStdString()));
}

TEST_F(LogTest, StandardErrorEchoFollowsTheSettingPerMessage) {
  QVLog* log = launch();
  for (const bool echo : {true, false}) {
    QVLog::setLogStandardError(echo);
    EXPECT_EQ(QVLog::logStandardError(), echo);
    ::testing::internal::CaptureStderr();
    log->logLevel(6, QStringLiteral("echo check %1").arg(echo));
    const std::string console = ::testing::internal::GetCapturedStderr();
    const std::string line = QStringLiteral("<Info>: echo check %1\n").arg(echo).toStdString();
    if (echo) {
      EXPECT_THAT(console, HasSubstr(line));
    } else {
      EXPECT_THAT(console, Not(HasSubstr(line)));
    }
    EXPECT_THAT(fileText(log).toStdString(), HasSubstr(line));
  }
}

TEST_F(LogTest, LevelFilterComparesWithTheLogLevel) {
  struct Row {
    int messageLevel;
    int logLevel;
    bool written;
  };
  const Row rows[] = {
      {7, 6, false}, {6, 6, true}, {0, 0, true}, {3, 2, false}, {7, 7, true}, {-1, 7, false},
  };
  QVLog* log = launch();
  int index = 0;
  for (const Row& row : rows) {
    log->setLogLevel(row.logLevel);
    const QString message = QStringLiteral("level row %1").arg(index++);
    log->logLevel(row.messageLevel, message);
    EXPECT_EQ(fileText(log).contains(message + QLatin1Char('\n')), row.written)
        << "message level " << row.messageLevel << ", log level " << row.logLevel;
    // What a caller asks before building a costly message.
    EXPECT_EQ(QVLog::isLevelOn(row.messageLevel), row.written)
        << "message level " << row.messageLevel << ", log level " << row.logLevel;
  }
  log->stop();
  EXPECT_FALSE(QVLog::isLevelOn(QVLog::kEmergency));
  log->start();
}

// Byte dumps and traffic are Debug; a user who never touched Preferences gets Info and above.
TEST_F(LogTest, DefaultLevelIsInfoSoDebugTrafficIsNotWritten) {
  QVLog* log = launch();
  EXPECT_EQ(log->logLevel(), QVLog::kInfo);
  EXPECT_EQ(defaults().integerForKey(QStringLiteral("logLevel")), QVLog::kInfo);
  log->logLevel(QVLog::kDebug, QStringLiteral("Incoming bytes: <0102 0304> #QVSerialPort"));
  log->logLevel(QVLog::kInfo, QStringLiteral("Agent started #Weather Agent"));
  EXPECT_FALSE(fileText(log).contains(QStringLiteral("Incoming bytes")));
  EXPECT_TRUE(fileText(log).contains(QStringLiteral("Agent started #Weather Agent")));
}

// The byte dumps of the serial links: hexadecimal in groups of four bytes, in angle brackets,
// high bytes as they are, and the component's tag.
TEST(LogBytesMessage, GroupsOfFourBytesInAngleBrackets) {
  const struct {
    QByteArray bytes;
    const char* text;
  } cases[] = {
      {QByteArray(), "Incoming bytes: <> #QVSerialPort"},
      {QByteArray("\x00", 1), "Incoming bytes: <00> #QVSerialPort"},
      {QByteArray("\x01\x02\x03\x04"), "Incoming bytes: <01020304> #QVSerialPort"},
      {QByteArray("\xff\x80\x7f\x10\x0a"), "Incoming bytes: <ff807f10 0a> #QVSerialPort"},
      {QByteArray("REC,2024/03/14"), "Incoming bytes: <5245432c 32303234 2f30332f 3134> #QVSerialPort"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QVLog::bytesMessage(QLatin1StringView("Incoming bytes"), c.bytes, "QVSerialPort"), QString::fromLatin1(c.text));
}

TEST_F(LogTest, TagProfileSilencesChosenComponents) {
  writeProfile(3, plistOf("<key>QVSerialPort</key><false/>\n<key>Davis</key><true/>\n"));
  defaults().setValue(QStringLiteral("logLevel"), QVLog::kDebug);  // Debug chosen in Preferences
  QVLog* log = launch(3);
  ASSERT_TRUE(log->logTags().has_value());
  EXPECT_EQ(log->logTags()->size(), 2);

  struct Row {
    const char* message;
    int level;
    bool written;
  };
  const Row rows[] = {
      {"Entering QVSerialPort Thread... #QVSerialPort", 7, false},
      {"Port error #QVSerialPort", 3, true},
      {"Document opened #CXDocument", 7, false},  // no entry in the profile
      {"Document warning #CXDocument", 4, false},
      {"Document failure #CXDocument", 3, true},
      {"Polling #Davis", 7, true},
      {"Polling #Davis with words after", 5, true},
      {"Channel #5 of #QVSerialPort", 7, true},  // the first "#" is followed by a digit
      {"No tag at all", 7, true},
      {"Dangling #", 7, true},
      {"Spaced # QVSerialPort", 7, true},
  };
  for (const Row& row : rows) {
    log->logLevel(row.level, QString::fromUtf8(row.message));
    EXPECT_EQ(fileText(log).contains(QString::fromUtf8(row.message) + QLatin1Char('\n')), row.written)
        << row.message << " at level " << row.level;
  }
}

TEST_F(LogTest, MissingOrMalformedProfileMeansNoTagFiltering) {
  const struct {
    const char* name;
    QByteArray body;
  } cases[] = {
      {"missing", {}},
      {"malformed", "<plist><dict><key>QVSerialPort</key><false/>"},
      {"not a dictionary", "<plist><array><string>QVSerialPort</string></array></plist>"},
  };
  qint64 profile = 10;
  defaults().setValue(QStringLiteral("logLevel"), QVLog::kDebug);  // Debug chosen in Preferences
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.body.isEmpty()) writeProfile(profile, c.body);
    QVLog* log = launch(profile++);
    EXPECT_FALSE(log->logTags().has_value());
    log->logLevel(7, QStringLiteral("Debugging #QVSerialPort"));
    EXPECT_TRUE(fileText(log).contains(QStringLiteral("Debugging #QVSerialPort\n")));
    QVLog::resetSharedLogForTesting();
  }
}

TEST_F(LogTest, LevelNamesAndRuntimeLevelSetting) {
  EXPECT_THAT(QVLog::logLevelNameArray(),
              ElementsAre("Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug"));

  struct Row {
    QVariant setting;
    int expected;
  };
  const Row rows[] = {
      {QStringLiteral("WARNING"), 4},
      {QStringLiteral("warning"), 4},
      {QStringLiteral("Emergency"), 0},
      {QStringLiteral("debug"), 7},
      {QStringLiteral("loud"), 6},
      {QString(), 6},
      {QStringLiteral("4.7"), 4},
      {QStringLiteral("nan"), 6},
      {5.9, 5},
      {QStringLiteral("5"), 5},
      {2, 2},
      {QStringLiteral(" 3 "), 3},
  };
  QVLog* log = launch();
  for (const Row& row : rows) {
    log->setLogLevel(6);
    defaults().setValue(QStringLiteral("logLevel"), row.setting);
    EXPECT_EQ(log->logLevel(), row.expected) << row.setting.toString().toStdString();
  }

  log->setLogLevel(6);
  log->setLogLevelFromString(QStringLiteral("ALERT"));
  EXPECT_EQ(log->logLevel(), 1);
  log->setLogLevelFromString(QString());
  EXPECT_EQ(log->logLevel(), 1);
}

// A level name stored while running must still mean that level at the next launch, whichever
// way the log is created then.
TEST_F(LogTest, StoredLevelNameHoldsAtNextLaunch) {
  struct Row {
    QVariant stored;
    int expected;
  };
  const Row rows[] = {
      {QStringLiteral("warning"), 4},
      {QStringLiteral("Error"), 3},
      {QStringLiteral("5"), 5},  // numbers come back from the settings file as text
      {6, 6},
      {QStringLiteral("nonsense"), 6},  // the default
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored.toString().toStdString());
    defaults().setValue(QStringLiteral("logLevel"), row.stored);
    EXPECT_EQ(launch()->logLevel(), row.expected);
    QVLog::resetSharedLogForTesting();
    EXPECT_EQ(QVLog::sharedLog()->logLevel(), row.expected);
    QVLog::resetSharedLogForTesting();
  }
}

TEST_F(LogTest, TwoLaunchesInOneSecondShareTheFile) {
  Clock::setFixed(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
  QVLog* first = launch();
  const QString path = first->logFilePath();
  first->logLevel(5, QStringLiteral("first run"));
  QVLog::resetSharedLogForTesting();

  QVLog* second = launch();
  EXPECT_EQ(second->logFilePath(), path);
  second->logLevel(5, QStringLiteral("second run"));
  const QString text = fileText(second);
  const qsizetype firstAt = text.indexOf(QStringLiteral("first run"));
  ASSERT_GE(firstAt, 0);
  EXPECT_GT(text.indexOf(QStringLiteral("second run")), firstAt);
  EXPECT_EQ(QDir(dir_.path()).entryList({QStringLiteral("*.log")}, QDir::Files).size(), 1);
}

TEST_F(LogTest, LogStateOffWritesAndPostsNothingUntilSwitchedOn) {
  QVLog* log = launch();
  const QString path = log->logFilePath();
  defaults().setValue(QStringLiteral("logState"), false);
  EXPECT_FALSE(log->logState());
  log->logLevel(3, QStringLiteral("while off"));
  EXPECT_TRUE(notifications_.empty());
  EXPECT_TRUE(fileText(log).isEmpty());

  defaults().setValue(QStringLiteral("logState"), true);
  EXPECT_TRUE(log->logState());
  log->logLevel(3, QStringLiteral("back on"));
  EXPECT_EQ(log->logFilePath(), path);
  EXPECT_EQ(notifications_.size(), 1u);
  EXPECT_THAT(fileText(log).toStdString(), HasSubstr("back on"));
  EXPECT_THAT(fileText(log).toStdString(), Not(HasSubstr("while off")));
}

TEST_F(LogTest, LaunchFollowsStoredLogState) {
  defaults().setValue(QStringLiteral("logState"), false);
  EXPECT_FALSE(launch()->logState());
  QVLog::resetSharedLogForTesting();
  // A log nobody created at launch is always switched on.
  EXPECT_TRUE(QVLog::sharedLog()->logState());
}

TEST_F(LogTest, NotificationCarriesTheMessageFields) {
  QVLog* log = launch();
  log->logLevel(5, QStringLiteral("Uploaded #WUndergroundServiceController"), QStringLiteral("public.url"),
                QStringLiteral("http://127.0.0.1/upload?ID=XXXXX"));
  ASSERT_EQ(notifications_.size(), 1u);
  const Notification& n = notifications_[0];
  EXPECT_EQ(n.sender, log);
  EXPECT_THAT(n.userInfo.keys(), UnorderedElementsAre("level", "identifier", "facility", "message", "uti", "url",
                                                      "attachmentName", "attachment"));
  EXPECT_EQ(n.userInfo.value("level").toInt(), 5);
  EXPECT_EQ(n.userInfo.value("identifier").toString(), QStringLiteral("org.cirrolux.Cirrolux"));
  EXPECT_EQ(n.userInfo.value("facility").toString(), QStringLiteral("Cirrolux"));
  EXPECT_EQ(n.userInfo.value("message").toString(), QStringLiteral("Uploaded #WUndergroundServiceController"));
  EXPECT_EQ(n.userInfo.value("uti").toString(), QStringLiteral("public.url"));
  EXPECT_EQ(n.userInfo.value("url").toString(), QStringLiteral("http://127.0.0.1/upload?ID=XXXXX"));
  EXPECT_EQ(n.userInfo.value("attachmentName").toString(), QString(""));
  EXPECT_FALSE(n.userInfo.value("attachment").isValid());

  // Dropped messages post nothing.
  log->setLogLevel(3);
  log->logLevel(7, QStringLiteral("too chatty"));
  EXPECT_EQ(notifications_.size(), 1u);
}

TEST_F(LogTest, AttachmentWritesOnlyItsBytes) {
  QVLog* log = launch();
  log->logLevel(6, QStringLiteral("before"));
  const QByteArray before = fileBytes(log);
  const QByteArray attachment("\x00\x01 raw record\xff\n", 15);
  log->logLevel(3, QStringLiteral("Record dump #DavisAgent"), QStringLiteral("public.data"),
                QStringLiteral("record.bin"), attachment);

  EXPECT_EQ(fileBytes(log), before + attachment);
  ASSERT_EQ(notifications_.size(), 2u);
  const QVariantMap& info = notifications_[1].userInfo;
  EXPECT_EQ(info.value("message").toString(), QStringLiteral("Record dump #DavisAgent"));
  EXPECT_EQ(info.value("attachmentName").toString(), QStringLiteral("record.bin"));
  EXPECT_EQ(info.value("attachment").toByteArray(), attachment);
}

TEST_F(LogTest, StackDumpGoesToTheFileAsAttachment) {
  const QString frames = QVLog::frameString();
  EXPECT_THAT(frames.toStdString(), StartsWith(">> #StackTrace\n"));
  const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  EXPECT_THAT(frames.toStdString(), HasSubstr(("*****addr2line -e \"" + executable + "\" 0x").toStdString()));
  EXPECT_TRUE(frames.endsWith(QStringLiteral("\n<< StackTrace\n\n")));

  QVLog* log = launch();
  log->dumpFrames();
  ASSERT_EQ(notifications_.size(), 1u);
  const QVariantMap& info = notifications_[0].userInfo;
  EXPECT_EQ(info.value("level").toInt(), 2);
  EXPECT_EQ(info.value("message").toString(), QStringLiteral("Stack frame dump"));
  EXPECT_EQ(info.value("attachmentName").toString(), QStringLiteral("stack_dump"));
  EXPECT_EQ(fileBytes(log), info.value("attachment").toByteArray());
  EXPECT_THAT(fileText(log).toStdString(), StartsWith(">> #StackTrace\n"));
}

TEST_F(LogTest, SharedInstanceIsCreatedOnceInThePrivateDefaultFolder) {
  QVLog* shared = QVLog::sharedLog();
  EXPECT_EQ(QVLog::sharedLog(), shared);
  EXPECT_EQ(QVLog::createShared(dir_.path()), nullptr);

  const QString expectedDir =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Cirrolux/Library/Logs");
  EXPECT_EQ(shared->logDirectory(), expectedDir);
  EXPECT_EQ(QFileInfo(expectedDir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
            QFileDevice::Permissions());
  EXPECT_TRUE(QFileInfo(expectedDir).isDir());
  EXPECT_TRUE(QFile::exists(shared->logFilePath()));
}

TEST_F(LogTest, UnwritableFolderStillNotifies) {
  QVLog* log = QVLog::createShared(dir_.filePath(QStringLiteral("missing/folder")));
  ASSERT_NE(log, nullptr);
  EXPECT_FALSE(QFile::exists(log->logFilePath()));
  log->logLevel(3, QStringLiteral("nowhere to write"));
  log->logLevel(3, QStringLiteral("dump"), QString(), QStringLiteral("x.bin"), QByteArray("abc"));
  log->sweepLogs();
  EXPECT_EQ(notifications_.size(), 2u);
}

TEST_F(LogTest, MessagesFromManyThreadsAllArrive) {
  defaults().setValue(QStringLiteral("logLevel"), QVLog::kDebug);  // Debug chosen in Preferences
  QVLog* log = launch();
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) QVLog::log(7, QStringLiteral("thread %1 message %2").arg(t).arg(i), "LogTest");
    });
  }
  for (std::thread& thread : threads) thread.join();
  const QStringList lines = fileText(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(lines.size(), kThreads * kEach);
  const QRegularExpression shape(
      QStringLiteral("^\\S+ \\S+ \\S+ org\\.cirrolux\\.Cirrolux\\[\\d+\\] <Debug>: "
                     "thread \\d message \\d+ #LogTest$"));
  for (const QString& line : lines) EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

TEST_F(LogTest, LogNamesEndInTheirFirstDotLog) {
  const struct {
    const char* name;
    bool isLog;
  } rows[] = {
      {"Cirrolux-2013-04-05 14-03-22 +0200.log", true},
      {"a.log", true},
      {"a.log.log", false},
      {"b.log.txt", false},
      {"log", false},
      {".log", true},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(QVLog::string(QString::fromUtf8(row.name), ".log"), row.isLog) << row.name;
  EXPECT_FALSE(QVLog::string(QStringLiteral("a.log"), QString()));
}

// Effective creation time as the sweep reads it: the birth time where the file system keeps one.
QDateTime createdAt(const QString& path) {
  const QFileInfo info(path);
  return info.birthTime().isValid() ? info.birthTime() : info.lastModified();
}

void touch(const QString& path, const QDateTime& modified) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

TEST_F(LogTest, SweepDeletesOnlyOldLogFilesOtherThanTheCurrentOne) {
  QVLog* log = launch();
  const QString current = log->logFilePath();
  const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
  touch(current, dayAgo);

  const QStringList older = {dir_.filePath("old.log"), dir_.filePath("a.log.log"), dir_.filePath("b.log.txt")};
  for (const QString& path : older) touch(path, dayAgo);
  const QStringList everyOlder = QStringList(older) << current;

  // The edge is made anew until the file system dates it after every older file (its clock is coarse).
  const QString edge = dir_.filePath("edge.log");
  ASSERT_TRUE(testing_support::waitUntil([&] {
    QFile::remove(edge);
    touch(edge, QDateTime::currentDateTime());
    const QDateTime made = createdAt(edge);
    return std::all_of(everyOlder.begin(), everyOlder.end(), [&](const QString& path) { return createdAt(path) < made; });
  })) << "the file system never dated a new file after the older ones";
  const QDateTime cutOff = createdAt(edge);
  for (const QString& path : everyOlder) ASSERT_LT(createdAt(path), cutOff) << path.toStdString();

  defaults().setValue(QStringLiteral("logDaysToKeep"), 30);
  Clock::setFixed(cutOff.addDays(30));
  log->sweepLogs();

  EXPECT_TRUE(QFile::exists(current));
  EXPECT_TRUE(QFile::exists(edge));
  EXPECT_FALSE(QFile::exists(dir_.filePath("old.log")));
  EXPECT_TRUE(QFile::exists(dir_.filePath("a.log.log")));
  EXPECT_TRUE(QFile::exists(dir_.filePath("b.log.txt")));
}

}  // namespace
