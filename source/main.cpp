// Cirrolux: the desktop application for personal weather stations.

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "Application/CXAppEnvironment.h"
#include "Application/CXSingleInstance.h"
#include "QVSerialManager.h"
#include "ui/CXAppController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "ui/FirstWindowPaint.h"
#include "ui/InterfaceClasses.h"

namespace {

// A request to end (logout, "kill", Ctrl+C) becomes a normal quit, so the sites are saved and
// remembered. The handler only writes a byte; the main loop does the rest.
int quitSignalSockets[2] = {-1, -1};

void quitSignalHandler(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(quitSignalSockets[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  registerInterfaceClasses();
  CXAppEnvironment::setApplicationIdentity(QStringLiteral(CIRROLUX_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("org.cirrolux.Cirrolux"));
  if (QApplication::arguments().contains(QStringLiteral("--version"))) {
    std::printf("%s %s\n", qUtf8Printable(QApplication::applicationName()), qUtf8Printable(QApplication::applicationVersion()));
    return 0;
  }
  // The controller decides when the program ends: a window closing may be followed at once by
  // the next one (the welcome window after the last site, a site after the welcome window).
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList paths = QApplication::arguments().mid(1);
  paths.removeIf([](const QString& argument) { return argument.startsWith(QLatin1Char('-')); });

  CXSingleInstance instance;
  if (instance.forwardToRunningInstance(paths)) return 0;
  instance.listen();

  CXAppController controller;
  // The panes that list the serial ports for their menus are made with the first window; their
  // listing begins once that window is on the screen.
  QVSerialManager::holdPortListings();
  runAfterFirstWindowPaint(&controller, [] { QVSerialManager::releasePortListings(); });
  controller.applicationWillFinishLaunching();
  controller.applicationDidFinishLaunching();
  for (const QString& path : paths) controller.openFile(path);
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  if (documents.documents().isEmpty()) controller.applicationShouldOpenUntitledFile();

  auto ensureSomethingIsOpen = [&controller, &documents] {
    if (documents.documents().isEmpty() && !controller.introWindowController()) controller.showWelcomeWindow();
  };
  QObject::connect(&instance, &CXSingleInstance::pathsReceived, &controller,
                   [&controller, &documents, ensureSomethingIsOpen](const QStringList& forwarded) {
                     for (const QString& path : forwarded) controller.openFile(path);
                     if (documents.documents().isEmpty()) {
                       controller.showWelcomeWindow();
                     } else {
                       for (CXDocument* document : documents.documents()) document->showWindows();
                     }
                     Q_UNUSED(ensureSomethingIsOpen);
                   });
  // Remembered sites that all failed to open leave no window: the welcome window then.
  QTimer::singleShot(0, &controller, ensureSomethingIsOpen);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] {
    controller.applicationShouldTerminate();
  });
  // Start-up measurements: end as soon as the first window is up and the loop has run once,
  // without the quit's saving (that is not start-up).
  if (qEnvironmentVariableIsSet("CIRROLUX_QUIT_AFTER_FIRST_WINDOW")) {
    QTimer::singleShot(0, &controller, [] {
      QCoreApplication::processEvents();
      ::_exit(0);
    });
  }
  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalSockets) == 0) {
    quitNotifier = std::make_unique<QSocketNotifier>(quitSignalSockets[1], QSocketNotifier::Read);
    QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &controller, [&controller] {
      char byte = 0;
      [[maybe_unused]] const ssize_t got = ::read(quitSignalSockets[1], &byte, 1);
      if (controller.applicationShouldTerminate()) QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  return app.exec();
}
