// Where the upload services' secrets go: the file that stands in for the desktop secret store
// (mode 0600 in 0700 folders), the keychain store's fall-back to it, and the log, which never
// sees a secret.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

#include "QVLog.h"
#include "ServiceTestSupport.h"
#include "Services/CredentialStore.h"
#include "Services/WUServiceController.h"
#include "TestSupport.h"
#include "UserDefaults.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::waitForPostedWork;
using testing_support::waitUntil;

// Masking with 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits:
// a regular file's 0100600 becomes 0600. A failed stat gives -1, which equals no mode, so a
// missing file fails the comparison.
int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// Hides any D-Bus session for the life of the object, so that no desktop store is reachable.
class NoSessionBus {
 public:
  // qgetenv answers an empty array both for an unset variable and for an empty one, so whether it
  // was set is remembered separately. The environment belongs to the whole process, so the object
  // must be made before the store is used.
  NoSessionBus()
      : previous_(qgetenv("DBUS_SESSION_BUS_ADDRESS")), had_(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // A variable that was not set before stays unset instead of coming back empty.
  ~NoSessionBus() {
    if (had_) qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
  }

 private:
  QByteArray previous_;
  bool had_;
};

// Gives each test its own temporary folder, which QTemporaryDir deletes along with the fixture, so
// secrets written by one test are not seen by the next.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }

  // Turns the asynchronous read into a plain call: it starts the read, checks that the handler has
  // not run inside it, then turns the event loop until the answer is in. The handler writes to
  // this function's locals, so the wait must come before the return. A result of nullopt means
  // that the store holds no such secret.
  std::optional<QString> readBack(CredentialStore& store, const QString& service, const QString& account) {
    bool answered = false;
    std::optional<QString> result;
    store.read(service, account, [&](const std::optional<QString>& secret) {
      answered = true;
      result = secret;
    });
    EXPECT_FALSE(answered) << "handlers run on a later turn of the event loop";
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    return result;
  }

  QTemporaryDir dir_;
};

// ---- the file store ----------------------------------------------------------------------------

TEST_F(CredentialStoreTest, FileKeepsSecretsPerServiceAndAccount) {
  FileCredentialStore store(path("store/credentials.json"));
  // The flag takes the reported result and not just the fact of an answer, so a write that reports
  // failure never satisfies the wait.
  bool written = false;
  store.write("Weather Underground", "site-a", "pw-a", [&](bool done) { written = done; });
  // These two writes have no handler and the wait below follows only the first, yet the reads
  // after it must find all three.
  store.write("Weather Underground", "site-b", "pw-b");
  store.write("Met Office WOW", "site-a", "1234");
  ASSERT_TRUE(waitUntil([&] { return written; }));

  EXPECT_EQ(readBack(store, "Weather Underground", "site-a"), "pw-a");
  EXPECT_EQ(readBack(store, "Weather Underground", "site-b"), "pw-b");
  EXPECT_EQ(readBack(store, "Met Office WOW", "site-a"), "1234");
  // Both the service and the account exist, but not as a pair, so a lookup by either one alone
  // would show up here.
  EXPECT_EQ(readBack(store, "Met Office WOW", "site-b"), std::nullopt);

  // The read follows without waiting for the write, so it also checks that operations take effect
  // in the order they were asked for.
  store.write("Weather Underground", "site-a", "pw-a2");
  EXPECT_EQ(readBack(store, "Weather Underground", "site-a"), "pw-a2");
  bool removed = false;
  store.remove("Weather Underground", "site-a", [&](bool done) { removed = done; });
  ASSERT_TRUE(waitUntil([&] { return removed; }));
  EXPECT_EQ(readBack(store, "Weather Underground", "site-a"), std::nullopt);
  EXPECT_EQ(readBack(store, "Weather Underground", "site-b"), "pw-b");
}

TEST_F(CredentialStoreTest, FileAndNewFoldersAreReadableOnlyByTheUser) {
  // Two folder levels are missing, so the mode of the outer one is checked as well as that of the
  // one holding the file.
  const QString file = path("made/here/credentials.json");
  FileCredentialStore store(file);
  // writeNow reports its result directly, so the file can be examined without turning the event
  // loop.
  ASSERT_TRUE(store.writeNow("FTP", "site", "ftp-secret"));
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(path("made")), 0700);
  EXPECT_EQ(modeOf(path("made/here")), 0700);
  // Rewriting keeps the mode.
  ASSERT_TRUE(store.writeNow("FTP", "site", "ftp-secret-2"));
  EXPECT_EQ(modeOf(file), 0600);
}

TEST_F(CredentialStoreTest, FileOpenedUpToOthersIsClosedAgain) {
  const QString file = path("credentials.json");
  {
    QFile loose(file);
    ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
    // Fixes the layout on disk: an object per service, holding account and secret pairs. The
    // enclosing block closes the file, which flushes it before the store reads it.
    loose.write(R"({"FTP":{"site":"older"}})");
  }
  // The mode is set explicitly because the one a new file gets depends on the umask of whoever
  // runs the tests.
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  FileCredentialStore store(file);
  // Reading alone must tighten the mode from 0644 to 0600; the write further down is checked
  // separately, starting from 0666.
  EXPECT_EQ(store.readNow("FTP", "site"), "older");
  EXPECT_EQ(modeOf(file), 0600);

  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
  ASSERT_TRUE(store.writeNow("FTP", "site", "newer"));
  EXPECT_EQ(modeOf(file), 0600);
}

TEST_F(CredentialStoreTest, UnreadableFileHoldsNothingAndIsReplacedOnWrite) {
  const QString file = path("credentials.json");
  {
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not json {");
  }
  FileCredentialStore store(file);
  // Content that can't be parsed counts as an empty store, so the read gives nullopt and the next
  // write succeeds with a file that parses again.
  EXPECT_EQ(store.readNow("FTP", "site"), std::nullopt);
  ASSERT_TRUE(store.writeNow("FTP", "site", "fresh"));
  EXPECT_EQ(store.readNow("FTP", "site"), "fresh");
}

TEST_F(CredentialStoreTest, HandlersOfADestroyedStoreAreNotCalled) {
  // Declared outside the block because the handlers refer to it and it is examined after the store
  // is gone.
  bool called = false;
  {
    FileCredentialStore store(path("credentials.json"));
    store.write("FTP", "site", "x", [&](bool) { called = true; });
    store.read("FTP", "site", [&](const std::optional<QString>&) { called = true; });
  }
  // The store hands its answers over on posted turns, and everything posted so far has run.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_FALSE(called);
}

// ---- the keychain store without a desktop secret store -----------------------------------------

TEST_F(CredentialStoreTest, WithoutASessionBusSecretsGoToTheFileAndThatIsLoggedOnce) {
  // Comes before the store so that the bus is hidden for the store's whole life; destruction in
  // reverse order restores the variable last.
  const NoSessionBus noBus;
  ASSERT_FALSE(KeychainCredentialStore::sessionBusReachable());
  const QString file = path("fallback/credentials.json");
  KeychainCredentialStore store(std::make_unique<FileCredentialStore>(file));
  // Recording starts after the store is built, so the single notice counted below has to come from
  // its first use and not from its constructor.
  LogRecorder log;

  bool written = false;
  store.write("PWS Weather", "site", "pws-secret", [&](bool done) { written = done; });
  store.write("WeatherBug", "site", "wb-secret");
  ASSERT_TRUE(waitUntil([&] { return written; }));
  EXPECT_EQ(readBack(store, "PWS Weather", "site"), "pws-secret");
  EXPECT_EQ(modeOf(file), 0600);
  // Asks the file store directly, which shows that the secret is in the file and not merely
  // remembered by the keychain store.
  EXPECT_EQ(store.fallback().readNow("WeatherBug", "site"), "wb-secret");

  // Counted instead of searched for, since two writes and a read have gone to the file by now and
  // only one notice may result.
  int fallbackLines = 0;
  for (const auto& line : log.lines) {
    if (line.message.contains("No desktop secret store is reachable")) ++fallbackLines;
    EXPECT_THAT(line.message.toStdString(), Not(HasSubstr("pws-secret")));
    EXPECT_THAT(line.message.toStdString(), Not(HasSubstr("wb-secret")));
  }
  EXPECT_EQ(fallbackLines, 1);

  bool removed = false;
  store.remove("PWS Weather", "site", [&](bool done) { removed = done; });
  ASSERT_TRUE(waitUntil([&] { return removed; }));
  EXPECT_EQ(readBack(store, "PWS Weather", "site"), std::nullopt);
}

TEST_F(CredentialStoreTest, FailingKeychainJobFallsBackToTheFile) {
  // A session bus address that leads nowhere: the store looks reachable, but every job fails.
  const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const bool hadPrevious = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
  // The address is well formed but names a socket inside the temporary folder that nobody creates.
  // Unlike the test above, the variable is set, so the fall-back has to come from the failed job.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(path("no-such-bus")));
  {
    const QString file = path("fallback/credentials.json");
    KeychainCredentialStore store(std::make_unique<FileCredentialStore>(file));
    LogRecorder log;
    bool written = false;
    store.write("Weathercloud", "site", "wc-key", [&](bool done) { written = done; });
    ASSERT_TRUE(waitUntil([&] { return written; }));
    EXPECT_EQ(store.fallback().readNow("Weathercloud", "site"), "wc-key");
    EXPECT_EQ(modeOf(file), 0600);
    // The read goes through the keychain store too, so its own failed job must also end at the
    // file.
    EXPECT_EQ(readBack(store, "Weathercloud", "site"), "wc-key");
    EXPECT_TRUE(log.contains("No desktop secret store is reachable"));
    EXPECT_FALSE(log.contains("wc-key"));
  }
  // Restored after the block, when the store is already destroyed.
  if (hadPrevious)
    qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
  else
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// ---- a service's secret and the log file -------------------------------------------------------

class CredentialLogFileTest : public CredentialStoreTest {
 protected:
  // The base class goes first because path() needs the temporary folder. The old shared log is
  // dropped so that createShared can make one that writes there.
  void SetUp() override {
    CredentialStoreTest::SetUp();
    QVLog::resetSharedLogForTesting();
    UserDefaults::standard().setValue(QStringLiteral("logStandardError"), false);
    ASSERT_TRUE(QDir().mkpath(path("logs")));
    log_ = QVLog::createShared(path("logs"));
    ASSERT_NE(log_, nullptr);
    // Traffic is logged at Debug, which a user turns on for a report: a secret must not be
    // there either.
    log_->setLogLevel(QVLog::kDebug);
  }
  // GoogleTest calls this before it destroys the fixture, so the shared log and store are let go
  // while the temporary folder still exists.
  void TearDown() override {
    QVLog::resetSharedLogForTesting();
    UserDefaults::standard().removeValue(QStringLiteral("logStandardError"));
    CredentialStore::setShared(nullptr);
  }

  // Answers an empty array if the file can't be opened, so a caller must check for content before
  // concluding that a secret is absent.
  QByteArray logFileBytes() const {
    QFile file(log_->logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QVLog* log_ = nullptr;
};

TEST_F(CredentialLogFileTest, ServiceSecretNeverReachesTheLogFile) {
  const NoSessionBus noBus;
  const QString file = path("data/credentials.json");
  // The same nesting as in the tests above, now installed as the shared store, which the service
  // uses. With the bus hidden, the secret ends up in the file.
  CredentialStore::setShared(std::make_unique<KeychainCredentialStore>(std::make_unique<FileCredentialStore>(file)));
  // The exclamation mark matters: percent-encoding turns it into %21, so the plain and the encoded
  // form differ and each needs its own search below.
  const QString secret = QStringLiteral("Hunter2!wx");

  WUServiceController service;
  // Without an agent there is no uuid to file under, so the account is set by hand before the
  // password.
  service.initWithAgent(nullptr);
  service.setAccount(QStringLiteral("0F9A-site"));
  service.setPassword(secret);
  // Hands the log the secret in plain form, inside a URL, so that the masking has something to act
  // on.
  service.logMessage(7, QStringLiteral("http://example.invalid/update?ID=K1&PASSWORD=%1").arg(secret));
  service.setStatus(QStringLiteral("Sending with %1").arg(secret));
  service.stop();

  // A second store opened on the same path reads what is on disk, independently of the one the
  // service used.
  EXPECT_EQ(FileCredentialStore(file).readNow("Weather Underground", "0F9A-site"), secret);
  EXPECT_EQ(modeOf(file), 0600);
  const QByteArray logged = logFileBytes();
  // Keeps the negative checks below meaningful, as an empty log would pass them all.
  EXPECT_FALSE(logged.isEmpty());
  // Shows that the line was logged with its value masked and not simply dropped.
  EXPECT_TRUE(logged.contains("PASSWORD=XXXXX"));
  EXPECT_FALSE(logged.contains(secret.toUtf8())) << logged.toStdString();
  EXPECT_FALSE(logged.contains(QUrl::toPercentEncoding(secret))) << logged.toStdString();
  // The status is also read straight from the service, because masking it only on the way to the
  // log would leave the secret here.
  EXPECT_THAT(service.status().toStdString(), Not(HasSubstr(secret.toStdString())));
}

}  // namespace
