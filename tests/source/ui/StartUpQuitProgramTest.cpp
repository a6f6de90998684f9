// The real program given sites as a desktop gives them ("file://" URIs of a file manager) and
// ended by the session (SIGTERM at a logout) while its start-up still shows an alert about one
// of them: the sites it opened are saved and remembered, and it ends as a quit does.

#include <signal.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "CirroluxProgram.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "ChildProgramWait.h"

namespace {

using namespace std::chrono_literals;
using testing_support::waitUntil;

TEST(StartUpQuitProgram, ASignalWhileAStartUpAlertIsUpSavesAndRemembersTheSitesOpened) {
  ASSERT_TRUE(QFileInfo(cirroluxProgramPath()).isExecutable()) << cirroluxProgramPath().toStdString();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString sitePath = root.path() + QStringLiteral("/Back Garden wört #1.cxsite");
  {
    shell_test::SavePanel panel;
    CXDocument* document = shell_test::makeSite(panel, sitePath);
    ASSERT_TRUE(document && document->agent());
    shell_test::closeAndWait(document);
  }
  const QString missing = root.path() + QStringLiteral("/Gone Site");

  CirroluxProgram cirrolux(root.path() + QStringLiteral("/home"));
  ASSERT_TRUE(cirrolux.start({QUrl::fromLocalFile(sitePath).toString(QUrl::FullyEncoded), missing}));
  // The site opened and its window was painted (the recent sites reach the disk then); the
  // missing one's alert is up, waiting for an "OK" nobody gives.
  ASSERT_TRUE(waitUntil(
      [&] {
        return cirrolux.setting(QStringLiteral("RecentDocuments")).toStringList().contains(sitePath) ||
               cirrolux.process().state() == QProcess::NotRunning;
      },
      120s))
      << cirrolux.output();
  ASSERT_EQ(cirrolux.process().state(), QProcess::Running) << cirrolux.output();
  EXPECT_FALSE(cirrolux.setting(QStringLiteral("OpenDocuments")).isValid());

  ::kill(pid_t(cirrolux.process().processId()), SIGTERM);
  ASSERT_TRUE(cirrolux.process().waitForFinished(kChildProgramWaitMs)) << "the program did not end";
  const std::string output = cirrolux.output();
  EXPECT_EQ(cirrolux.process().exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(cirrolux.process().exitCode(), 0) << output;
  EXPECT_EQ(cirrolux.setting(QStringLiteral("OpenDocuments")).toStringList(), QStringList{sitePath}) << output;
}

}  // namespace
