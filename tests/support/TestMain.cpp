// The main of every test program: a Qt application object for event loops and timers, and a
// private home, configuration and data folder so that no test touches the user's own files.

#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef CIRROLUX_TEST_WIDGETS
#include <QApplication>
#endif
#include <QVariantMap>
#include <QDir>
#include <QLocale>
#include <QRect>
#include <QTemporaryDir>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "UserDefaults.h"
#ifdef CIRROLUX_TEST_WIDGETS
#include "Widgets/ui/CXAlert.h"
#include "ui/InterfaceClasses.h"
#elif defined(CIRROLUX_TEST_CORE_CLASSES)
#include "Application/CoreClasses.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
// GCC 12's sanitizer runtime takes a dynamic TLS block that malloc happens to place 16 bytes past
// a page boundary for an old glibc's block with a header, reads a bogus range from it, and the
// leak check's tracer crashes after the tests have passed. Not reading dynamic TLS blocks can
// only make the leak check report more, never less. A run's ASAN_OPTIONS still override this.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

#ifdef CIRROLUX_TEST_WIDGETS
namespace {

// An alert handler a test installs answers every alert after it: once the test has ended (its
// fixture gone) a handler still installed answers for an object that no longer exists, and the
// tests after it in the same process read and write freed memory.
class AlertHandlersEndWithTheirTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (!CXAlert::setHandler({})) return;
    fprintf(stderr, "%s.%s left an alert handler installed after it ended\n", test.test_suite_name(), test.name());
    fflush(stderr);
    std::_Exit(1);
  }
};

}  // namespace
#endif

int main(int argc, char** argv) {
  // A peer that goes away mid-write is an error of that write (EPIPE), never the end of the
  // program; the servers the tests start write to sockets that clients reset on purpose.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
#ifdef CIRROLUX_TEST_WIDGETS
  ::testing::UnitTest::GetInstance()->listeners().Append(new AlertHandlersEndWithTheirTest);
#endif

  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cirrolux-test-XXXXXX"));
  if (home.isValid()) {
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Temporary files and the homes of the programs a test starts (this program again, as a
    // helper that may die on purpose or change its user) go inside this home, so that the run
    // leaves nothing behind in the system's temporary folder.
    QDir().mkpath(home.path() + QStringLiteral("/tmp"));
    qputenv("TMPDIR", root + "/tmp");
    // Whose home this is, for a run that finds it left behind (by a test killed at its time-out).
    QFile owner(home.path() + QStringLiteral("/test"));
    if (owner.open(QIODevice::WriteOnly)) owner.write(QByteArray::fromStdString(GTEST_FLAG_GET(filter)) + '\n');
  }
  // Nothing of the desktop the tests run on is reached. There is no session or system bus of the
  // machine (the program would register its scripting service there, listen for sleep, keep
  // passwords in the keyring, and Qt would find the accessibility bus through it): without an
  // address, the session bus is looked for in the runtime folder (the private one) and never
  // started without a display; the system bus is named as a socket nobody listens on. There is no
  // speech engine either (its daemon would start, list its voices and stay), no display, session
  // manager or input method, and neither the desktop's Qt theme nor its style, which bring
  // services and looks of their own. A test that wants one of them starts its own and names it,
  // also for this program started again as its helper, which keeps what its test chose.
  if (!qEnvironmentVariableIsSet("CIRROLUX_TEST_DESKTOP")) {
    qputenv("CIRROLUX_TEST_DESKTOP", "private");
    qputenv("CIRROLUX_SPEECH_ENGINE", "none");
    if (home.isValid())
      qputenv("DBUS_SYSTEM_BUS_ADDRESS",
              "unix:path=" + home.path().toUtf8().toPercentEncoding("/-_.*", "~") + "/no-bus");
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS",
                             "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "SESSION_MANAGER", "QT_IM_MODULE",
                             "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"})
      qunsetenv(name);
  }
  qputenv("TZ", "UTC");
  tzset();
  setlocale(LC_ALL, "C");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

#ifdef CIRROLUX_TEST_WIDGETS
  // Widget tests draw offscreen unless a test run names a display platform itself (listing the
  // tests at build time has no display either).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The offscreen screen is smaller than the largest instrument windows; they are tested at
  // their natural size unless a test gives them a screen of its own.
  app.setProperty("cxInstrumentWindowArea", QRect(0, 0, 4096, 4096));
#else
  QCoreApplication app(argc, argv);
#endif
  // The classes a site decodes to, as the program registers them when it starts.
#ifdef CIRROLUX_TEST_WIDGETS
  registerInterfaceClasses();
#elif defined(CIRROLUX_TEST_CORE_CLASSES)
  registerCoreClasses();
#endif
  QCoreApplication::setOrganizationName(QStringLiteral("Cirrolux"));
  QCoreApplication::setApplicationName(QStringLiteral("Cirrolux"));

  // The upload services fall back to the public hosts; in a test they fall back to a closed port
  // on this machine instead, so a test that forgets to name its local server never sends anything
  // out. Tests that play a service set the host themselves.
  UserDefaults::standard().registerDefaults(QVariantMap{
      {QStringLiteral("WUServer"), QStringLiteral("127.0.0.1:9")},
      {QStringLiteral("WBServer"), QStringLiteral("127.0.0.1:9")},
      {QStringLiteral("WOWServer"), QStringLiteral("127.0.0.1:9")},
      {QStringLiteral("PWSServer"), QStringLiteral("127.0.0.1:9")},
      {QStringLiteral("WeathercloudServer"), QStringLiteral("127.0.0.1:9")},
      {QStringLiteral("CWOPServer"), QStringLiteral("127.0.0.1:9")},
  });
  return RUN_ALL_TESTS();
}
