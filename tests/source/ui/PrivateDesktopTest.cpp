// A test program on a user's desktop: the session bus of that desktop (played by a private bus
// whose address the child inherits, as from a desktop session) and its speech engine stay out of
// reach of every test that does not ask for them. In a child process of this program, which sets
// up its environment as it starts, as every test program does.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <cstdio>

#include "Desktop/PrivateSessionBus.h"
#include "ui/Reports/SpeechSynthesizer.h"
#include "ChildProgramWait.h"

namespace {

TEST(PrivateDesktop, ATestProgramReachesNeitherTheDesktopsSessionBusNorItsSpeechEngine) {
  PrivateSessionBus desktop;
  if (const QString why = desktop.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // As started from a terminal of a desktop session: not from a test.
  env.remove(QStringLiteral("CIRROLUX_TEST_DESKTOP"));
  env.remove(QStringLiteral("CIRROLUX_SPEECH_ENGINE"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), desktop.address());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=PrivateDesktopChild.DISABLED_SaysWhatItReaches")});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(child.waitForFinished(kChildProgramWaitMs));
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_NE(output.find("session bus: none\n"), std::string::npos) << output;
  EXPECT_NE(output.find("speech plug-ins loaded: 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("speech: off\n"), std::string::npos) << output;
}

// Loaded libraries whose path names Qt's speech plug-in folder.
int speechPlugInsLoaded() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return -1;
  int count = 0;
  for (const QByteArray& line : maps.readAll().split('\n'))
    if (line.contains("/texttospeech/")) ++count;
  return count;
}

TEST(PrivateDesktopChild, DISABLED_SaysWhatItReaches) {
  std::unique_ptr<SpeechSynthesizer> speech = SpeechSynthesizer::make();
  ASSERT_TRUE(speech);
  const bool off = !speech->isAvailable() && speech->unavailableReason().contains(QLatin1String("turned off"));
  std::printf(
      "speech: %s\n",
      off ? "off" : qPrintable(speech->isAvailable() ? QStringLiteral("available") : speech->unavailableReason()));
  std::printf("speech plug-ins loaded: %d\n", speechPlugInsLoaded());
  std::printf("session bus: %s\n", QDBusConnection::sessionBus().isConnected() ? "connected" : "none");
  std::fflush(stdout);
}

}  // namespace
