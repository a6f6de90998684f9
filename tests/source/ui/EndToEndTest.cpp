// A new user's first session, on a real X server (Xvfb) that the test starts: the welcome
// window, a new Davis site saved under the proposed name, the emulation port chosen in the
// Davis pane, the agent started from the agent window, the status and the instrument window
// showing the emulated reading; then quit, and the real program started again finds the site
// reopened and running (asked over a private session bus). Pictures of every view go into the
// build folder.
//
// The windows run in a child process of this program on Qt's xcb platform (this one draws
// offscreen); the child is the disabled test below, run by name.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include "../Desktop/PrivateSessionBus.h"
#include "XvfbDisplay.h"

namespace {

QString buildFolder() {
  QString folder = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (folder.isEmpty()) folder = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  return folder;
}

TEST(EndToEnd, ANewDavisSiteOnTheEmulationPortReadsTheStationAndReopensRunning) {
  XvfbDisplay display;
  if (const QString why = display.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  PrivateSessionBus bus;
  if (const QString why = bus.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display.display());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("XAUTHORITY"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  env.insert(QStringLiteral("CIRROLUX_BUILD_DIR"), buildFolder());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=EndToEndUser.DISABLED_FirstSession")});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(child.waitForFinished(240 * 1000)) << "the session did not end";
  const std::string output = child.readAll().toStdString();
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(EndToEndUser, DISABLED_FirstSession) {
  GTEST_SKIP() << "needs the agent window's views (engineer agentwin) and the Davis pane and instrument window "
                  "(engineer davisui), which are not in this build yet";
}

}  // namespace
