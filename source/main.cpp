// Cirrolux: the desktop application for personal weather stations.

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "Application/CXAppEnvironment.h"
#include "Application/CXCommandLinePaths.h"
#include "Application/CXSingleInstance.h"
#include "QVSerialManager.h"
#include "UserDefaults.h"
#include "ui/CXAppController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "ui/FirstWindowPaint.h"
#include "ui/InterfaceClasses.h"
#include "ui/InterfaceFont.h"

namespace {

constexpr int kMostSettingsHoldMs = 3000;

// A request to end (logout, "kill", Ctrl+C) becomes a normal quit, so the sites are saved and
// remembered. The handler only writes a byte; the main loop does the rest.
int quitSignalSockets[2] = {-1, -1};

void quitSignalHandler(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(quitSignalSockets[0], &byte, 1);
}

// What the command line may hold: the program's own options, the site packages to open, and the
// options that QApplication takes for itself (hidden from the help, answered by Qt).
void describeCommandLine(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Reads personal weather stations, keeps every reading in a per-site database, shows it in\n"
                     "gauges, graphs and reports, uploads it to weather services and serves it over HTTP."));
  parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help.")));
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("site"), QStringLiteral("A site package (a folder \"<name>.cxsite\") to open."),
                               QStringLiteral("[site...]"));
  // Qt's options are written with one dash ("-platform offscreen"), so single-dash words are long options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const char* const qtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                                            "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                            "stylesheet", "session", "name", "title"};
  for (const char* name : qtOptionsWithValue) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  const char* const qtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "visual", "cmap"};
  for (const char* name : qtFlags) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  CXAppEnvironment::setApplicationIdentity(QStringLiteral(CIRROLUX_VERSION));
  // The command line is read before anything needs a display: --help and --version print and
  // end on a console or over ssh, and a mistyped option is said as such.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  QCommandLineParser parser;
  describeCommandLine(parser);
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "%s: %s\nTry \"%s --help\" for the options.\n", qUtf8Printable(QCoreApplication::applicationName()),
                 qUtf8Printable(parser.errorText()), qUtf8Printable(QCoreApplication::applicationName()));
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    // The help's usage line names the program, which takes an application object (not a screen);
    // by its bare name, as a manual page shows it.
    QByteArray name = QFile::encodeName(QFileInfo(arguments.constFirst()).fileName());
    char* consoleArgv[] = {name.data(), nullptr};
    int consoleArgc = 1;
    QCoreApplication console(consoleArgc, consoleArgv);
    std::fputs(qUtf8Printable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    std::printf("%s %s\n", qUtf8Printable(QCoreApplication::applicationName()),
                qUtf8Printable(QCoreApplication::applicationVersion()));
    return 0;
  }

  QApplication app(argc, argv);
  chooseInterfaceFont();
  registerInterfaceClasses();
  QApplication::setDesktopFileName(QStringLiteral("org.cirrolux.Cirrolux"));
  // The controller decides when the program ends: a window closing may be followed at once by
  // the next one (the welcome window after the last site, a site after the welcome window).
  QApplication::setQuitOnLastWindowClosed(false);

  // A desktop passes the files of a file manager as "file://" URIs.
  const QStringList paths = CXCommandLinePaths::localPaths(parser.positionalArguments());

  CXSingleInstance instance;
  if (instance.forwardToRunningInstance(paths)) return 0;
  instance.listen();

  CXAppController controller;
  // A request to end that comes while the start-up still opens sites (an alert about one may be
  // up) saves what is open at once; the start-up then goes no further and the program ends.
  bool startingUp = true;
  bool quitDuringStartUp = false;
  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalSockets) == 0) {
    quitNotifier = std::make_unique<QSocketNotifier>(quitSignalSockets[1], QSocketNotifier::Read);
    QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &controller,
                     [&controller, &startingUp, &quitDuringStartUp] {
                       char byte = 0;
                       [[maybe_unused]] const ssize_t got = ::read(quitSignalSockets[1], &byte, 1);
                       if (!controller.applicationShouldTerminate()) return;
                       if (!startingUp) {
                         QCoreApplication::quit();
                         return;
                       }
                       quitDuringStartUp = true;
                       // An alert with only "OK" goes; a question stays for the user to answer.
                       if (QWidget* alert = QApplication::activeModalWidget()) alert->close();
                     });
    struct sigaction action {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  // The panes that list the serial ports for their menus are made with the first window; their
  // listing begins once that window is on the screen. The settings changed meanwhile (the first
  // run, the recent sites) reach the disk then too.
  QVSerialManager::holdPortListings();
  UserDefaults::standard().holdFileWrites();
  runAfterFirstWindowPaint(&controller, [] {
    QVSerialManager::releasePortListings();
    UserDefaults::standard().releaseFileWrites();
  });
  // A first window that is never painted (hidden at once, a platform that draws nothing) keeps
  // the settings from the disk a few seconds at most.
  QTimer::singleShot(kMostSettingsHoldMs, &controller, [] { UserDefaults::standard().releaseFileWrites(); });
  controller.applicationWillFinishLaunching();
  if (!quitDuringStartUp) controller.applicationDidFinishLaunching();
  for (const QString& path : paths) {
    if (quitDuringStartUp) break;
    controller.openFile(path);
  }
  if (quitDuringStartUp) return 0;
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  if (documents.documents().isEmpty()) controller.applicationShouldOpenUntitledFile();

  auto ensureSomethingIsOpen = [&controller, &documents] {
    if (documents.documents().isEmpty() && !controller.introWindowController()) controller.showWelcomeWindow();
  };
  QObject::connect(&instance, &CXSingleInstance::pathsReceived, &controller, &CXAppController::openForwardedPaths);
  // Remembered sites that all failed to open leave no window: the welcome window then.
  QTimer::singleShot(0, &controller, ensureSomethingIsOpen);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] {
    controller.applicationShouldTerminate();
  });
  // Start-up measurements: end as soon as the first window has been painted (on a window system,
  // once it is mapped and exposed), without the quit's saving (that is not start-up).
  if (qEnvironmentVariableIsSet("CIRROLUX_QUIT_AFTER_FIRST_WINDOW"))
    runAfterFirstWindowPaint(&controller, [] { ::_exit(0); });
  if (quitDuringStartUp) return 0;
  startingUp = false;
  return app.exec();
}
