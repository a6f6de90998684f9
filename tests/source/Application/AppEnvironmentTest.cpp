// The application's prompts, folders and memory figures.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "Application/CXAppEnvironment.h"
#include "ApplicationFolders.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "UserDefaults.h"

namespace {

// The sentence changes its verb as well as its noun with the count: 1 gives "is 1 document", 3
// gives "are 3 documents".
TEST(AppEnvironmentTest, ReopenPromptCountsTheDocuments) {
  EXPECT_EQ(CXAppEnvironment::kReopenTitle, QStringLiteral("Open Previously Opened Documents?"));
  EXPECT_EQ(CXAppEnvironment::reopenPromptText(1), QStringLiteral("There is 1 document ready to be opened."));
  EXPECT_EQ(CXAppEnvironment::reopenPromptText(3), QStringLiteral("There are 3 documents ready to be opened."));
}

TEST(AppEnvironmentTest, PlugInTexts) {
  EXPECT_EQ(CXAppEnvironment::plugInAlreadyInstalledText(false),
            QStringLiteral("A plug-in of the same name is already installed."));
  EXPECT_EQ(CXAppEnvironment::plugInAlreadyInstalledText(true),
            QStringLiteral("A newer plug-in of the same name is already installed."));
  EXPECT_EQ(CXAppEnvironment::plugInCopyFailedText("disk full"),
            QStringLiteral("The plug-in was not installed.  The error is: disk full"));
  // Only the identifier, the version and the source path are looked for, so the wording around
  // them can change without breaking this test.
  const QString confirm = CXAppEnvironment::plugInConfirmText("org.example.Almanac", 4, "/media/usb/Almanac.cx3plugin");
  EXPECT_TRUE(confirm.contains("org.example.Almanac"));
  EXPECT_TRUE(confirm.contains("version 4"));
  EXPECT_TRUE(confirm.contains("/media/usb/Almanac.cx3plugin"));
}

TEST(AppEnvironmentTest, RegisteredDefaults) {
  // The settings path lies in a fresh temporary directory, so no value stored earlier can stand in
  // for a registered default.
  UserDefaults defaults(QTemporaryDir().path() + "/defaults.ini");
  CXAppEnvironment::initializeDefaults(defaults);
  EXPECT_EQ(defaults.stringForKey("httpPort"), QStringLiteral("8000"));
  EXPECT_FALSE(defaults.boolForKey("shareViaHTTP"));
  EXPECT_TRUE(defaults.boolForKey("firstRun"));
  EXPECT_TRUE(defaults.boolForKey("removeLogsPeriodically"));
  EXPECT_FALSE(defaults.boolForKey("CheckForPreFlightBuilds"));
  EXPECT_TRUE(defaults.boolForKey("ShowSplashWindow"));
  // The list of open documents gets no default, so its absence can be told apart from a stored
  // list.
  EXPECT_FALSE(defaults.contains("OpenDocuments"));
}

TEST(AppEnvironmentTest, FoldersAreMadeForTheUserOnly) {
  QTemporaryDir dir;
  const QString nested = dir.path() + "/a/b/c";
  // The result is true on failure, so false here means that the whole chain of folders was made.
  ASSERT_FALSE(CXAppEnvironment::createFolder(nested));
  // Each level is checked, not just the last, because a parent made along the way with wider
  // permissions would go unnoticed otherwise.
  for (const QString& folder : {dir.path() + "/a", dir.path() + "/a/b", nested}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field. What remains must be
    // 0700: full access for the owner, none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
  }
  EXPECT_FALSE(CXAppEnvironment::createFolder(nested));  // already there
  QFile file(dir.path() + "/file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A regular file stands where the parent folder would have to be, so the folder cannot be made
  // and the call reports true.
  EXPECT_TRUE(CXAppEnvironment::createFolder(dir.path() + "/file/sub"));
  EXPECT_TRUE(CXAppEnvironment::cxPluginsFolder().endsWith("/Library/PlugIns"));
  EXPECT_TRUE(CXAppEnvironment::cxLogFolder().startsWith(CXAppEnvironment::cxHomeFolder()));
}

// The program's folders are the library's: plug-ins are installed where the manager loads them,
// the log and crash files lie where the library's log does, all under one application folder
// (the organisation and the application share the name "Cirrolux").
TEST(AppEnvironmentTest, TheProgramsFoldersAreTheOneApplicationFolders) {
  // The identity is set before any folder is read, so that the paths are not worked out under the
  // test runner's own name.
  CXAppEnvironment::setApplicationIdentity(QStringLiteral("1"));
  // The test needs XDG_DATA_HOME in its environment. Unset, it reads as an empty string and the
  // expected root shrinks to "/Cirrolux".
  const QString root = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Cirrolux");
  EXPECT_EQ(CXAppEnvironment::cxHomeFolder(), ApplicationFolders::dataFolder());
  // The plug-in folder is listed twice, against the manager's answer and against the literal path,
  // so the two cannot drift away together.
  const std::pair<QString, QString> folders[] = {
      {CXAppEnvironment::cxHomeFolder(), root},
      {CXAppEnvironment::cxPluginsFolder(), CXPlugInManager::defaultUserPlugInFolderPath()},
      {CXAppEnvironment::cxPluginsFolder(), root + "/Library/PlugIns"},
      {CXAppEnvironment::cxLogFolder(), ApplicationFolders::logFolder()},
      {CXAppEnvironment::cxTempFolder(), root + "/Temporary Items"},
      {CXAppEnvironment::cxDocumentsFolder(), root + "/Documents"},
  };
  for (const auto& [folder, expected] : folders) EXPECT_EQ(folder, expected);
}

TEST(AppEnvironmentTest, MemoryFromProc) {
  quint64 resident = 0, virtualSize = 0;
  // The first field is the total size and the second the resident size, both in pages, while the
  // output arguments take resident first. With 4096-byte pages, 512 pages give 2097152 bytes and
  // 2048 give 8388608.
  EXPECT_EQ(CXAppEnvironment::getmemFromStatm("2048 512 100 1 0 300 0\n", 4096, &resident, &virtualSize), 0);
  EXPECT_EQ(resident, 512u * 4096u);
  EXPECT_EQ(virtualSize, 2048u * 4096u);
  EXPECT_EQ(CXAppEnvironment::getmemFromStatm("garbage", 4096, &resident, &virtualSize), -1);
  EXPECT_EQ(CXAppEnvironment::getmemFromStatm("", 4096, &resident, &virtualSize), -1);
  // This reads the running test process, so only relations can be checked. A failure ends the test
  // here, because the variables would still hold the figures parsed above.
  ASSERT_EQ(CXAppEnvironment::getmem(&resident, &virtualSize), 0);
  EXPECT_GT(resident, 0u);
  EXPECT_GE(virtualSize, resident);
}

}  // namespace
