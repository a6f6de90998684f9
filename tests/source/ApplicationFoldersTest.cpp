// The application keeps its files in one folder under the XDG data home: the log, the
// credentials file of hosts without a secret store and the user's plug-ins, each folder made
// readable by the user alone.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <optional>

#include "ApplicationFolders.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"
#include "TestSupport.h"

namespace {

int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

bool isInside(const QString& path, const QString& folder) {
  return QFileInfo(path).absolutePath() == folder;
}

TEST(ApplicationFoldersTest, LogCredentialsAndPlugInsShareTheApplicationFolder) {
  const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Cirrolux");
  EXPECT_EQ(ApplicationFolders::dataFolder(), folder);

  // The log of a program that gave it no folder.
  QVLog::resetSharedLogForTesting();
  QVLog* log = QVLog::sharedLog();
  EXPECT_EQ(log->logDirectory(), folder + QStringLiteral("/Library/Logs"));
  EXPECT_TRUE(isInside(log->logFilePath(), log->logDirectory())) << log->logFilePath().toStdString();
  EXPECT_TRUE(QFile::exists(log->logFilePath()));

  FileCredentialStore store;
  EXPECT_EQ(store.filePath(), folder + QStringLiteral("/credentials.json"));
  std::optional<bool> written;
  store.write(QStringLiteral("WU"), QStringLiteral("agent"), QStringLiteral("secret"),
              [&](bool done) { written = done; });
  ASSERT_TRUE(testing_support::waitUntil([&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  EXPECT_TRUE(QFile::exists(store.filePath()));

  EXPECT_EQ(CXPlugInManager::defaultUserPlugInFolderPath(), folder + QStringLiteral("/Library/PlugIns"));

  for (const QString& made : {folder, folder + QStringLiteral("/Library"), log->logDirectory()}) {
    SCOPED_TRACE(made.toStdString());
    EXPECT_EQ(modeOf(made), 0700);
  }
}

TEST(ApplicationFoldersTest, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
  const QString base = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/folders-test");
  ASSERT_TRUE(ApplicationFolders::createPrivateFolder(base));
  ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);

  ASSERT_TRUE(ApplicationFolders::createPrivateFolder(base + QStringLiteral("/a/b")));
  EXPECT_EQ(modeOf(base), 0755) << "a folder the user made stays as it is";
  EXPECT_EQ(modeOf(base + QStringLiteral("/a")), 0700);
  EXPECT_EQ(modeOf(base + QStringLiteral("/a/b")), 0700);

  // A file in the way is no folder.
  QFile file(base + QStringLiteral("/file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(ApplicationFolders::createPrivateFolder(base + QStringLiteral("/file")));
  EXPECT_FALSE(ApplicationFolders::createPrivateFolder(base + QStringLiteral("/file/below")));
}

}  // namespace
