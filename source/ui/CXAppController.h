#pragma once
// The application controller: start-up (defaults, data folders, log, heartbeat, the web server,
// reopening the sites of the last run), the welcome window, quit (every site saved, their paths
// kept as "OpenDocuments"), plug-in installation, and the menu bar of every window.
//
// Linux rules: the welcome window appears at a first start (no "OpenDocuments" ever recorded)
// and whenever the last site closes; the program keeps running only while one of its windows is
// up. A second start hands its paths to the running program (CXSingleInstance) and exits.
// There is no check of the system's version: the build's own requirements decide where it runs.
//
// The controller also joins the desktop to the sites: every site's agent is known to the
// scripting interface on the session bus (under the site's name) and to the sleep and wake
// monitor from the moment the site has its agent until it closes; the site in front answers the
// instrument views' requests for its graph and custodian windows (CXDocumentWindows). A crash
// leaves a log in the logs folder; one second after launch the new crash logs are offered to the
// maker, with the user's consent.

#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "NotificationCenter.h"

class AboutWindowController;
class CXDocument;
class CXHTTPSharing;
class CXScriptingService;
class CXSleepWakeMonitor;
class CXSupportWindowController;
class CXUpdateAlertPresenter;
class PreferencesWindowController;
class QVCrashReportConsentDialog;
class CXWindowController;
class QWidget;
class HeartbeatTimer;
class NewIntroWindowController;
class QMainWindow;
class QMenu;
class QMenuBar;
class QVLog;
class QWidget;

class CXAppController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString httpServerStatus READ httpServerStatus NOTIFY httpServerStatusChanged)
 public:
  // The file-name prefix of this program's crash logs.
  static inline const QString kCrashLogPrefix = QStringLiteral("Cirrolux 3_");

  CXAppController();
  ~CXAppController() override;

  static CXAppController* shared();

  // Registers the defaults (the class's first use).
  static void initializeDefaults();
  static QDateTime cxStartTime();

  // Start-up, first and second half.
  void applicationWillFinishLaunching();
  // The program's icon, which every window carries.
  static QIcon applicationIcon();
  void applicationDidFinishLaunching();
  // Never opens an untitled document; shows the welcome window by the rule above.
  bool applicationShouldOpenUntitledFile();
  // Saves every open site and records their paths; true: the program may end now.
  bool applicationShouldTerminate();
  // A path given on the command line or by a later start: a plug-in bundle is installed, a site
  // opened. Answers whether the path was taken.
  bool openFile(const QString& path);
  // What a later start of the program handed on (a file manager opening sites): each path
  // opens, the sites' windows come up, and with nothing open the welcome window shows.
  void openForwardedPaths(const QStringList& paths);
  bool copyPlugInAndLoadIfPossible(const QString& path);
  void openPreviouslyOpenedFiles();
  void sweepLogsAccordingToPolicy();
  void performDailyChores();
  void topOfTheHour(const Notification& notification);

  // The welcome window (replacing one that is up).
  void showWelcomeWindow();
  // The welcome window again when no site is open and it is not up already.
  void showWelcomeWindowIfNothingIsOpen();
  NewIntroWindowController* introWindowController() const { return introWindowController_.get(); }
  HeartbeatTimer* heartbeatTimer() const { return heartbeatTimer_.get(); }
  CXHTTPSharing* httpSharing() const { return httpSharing_.get(); }
  QString httpServerStatus() const;

  // Menus of a window: File, Edit, View, Window, PlugIns, Help. `document` is the window's site
  // (none for windows of no site).
  void installMenuBar(QMainWindow& window, CXDocument* document);
  // Ctrl+W and Ctrl+Q for a window without a menu bar (welcome, preferences, about, support).
  void installWindowKeys(QWidget* window);
  // The menu's Quit: the sites saved, then the end.
  void quitFromMenu();
  // What menuWillOpen: does for the two menus that change.
  void fillViewMenu(QMenu& viewMenu, CXDocument* document);
  void fillPlugInsMenu(QMenu& plugInsMenu, CXDocument* document);

  // The windows and checks behind the menu items; About, Preferences and the support form are
  // created once and shown again.
  void showAboutWindow();
  void showPreferencesWindow();
  void showSupportFormMenuAction();
  void checkForUpdates();
  // The crash reporter's run after launch, from the support form's remembered sender.
  void gatherCrashLogsAndSend();
  AboutWindowController* abouter() const { return abouter_.get(); }
  PreferencesWindowController* prefsWindow() const { return prefsWindow_.get(); }
  CXSupportWindowController* supportWindowController() const { return supportWindowController_.get(); }
  CXUpdateAlertPresenter* updatePresenter() const { return updatePresenter_.get(); }

  // The scripting interface and the sleep and wake monitor that the open sites' agents are
  // given to. Replacing the monitor (tests give one on a private bus) hands it the agents.
  CXScriptingService* scriptingService() const { return scripting_.get(); }
  CXSleepWakeMonitor* sleepWakeMonitor() const { return sleepWake_.get(); }
  void setSleepWakeMonitor(std::unique_ptr<CXSleepWakeMonitor> monitor);
  // Installs the registry of the site in front (none without sites) as CXDocumentWindows::current().
  void updateFrontDocument();

  void help();
  void support();
  void forums();
  void showLogsInFinder();
  void showPlugInsInFinder();
  void installPlugIn();  // the open panel for a bundle

  // Quits when no window needs the program any more.
  void quitIfNothingIsOpen();
  bool isTerminating() const { return terminating_; }

  // Test hooks: whether the reopen question is asked (the Alt key on Linux), and the opener of
  // web and folder addresses.
  static void setAskBeforeReopeningForTesting(std::function<bool()> ask);
  static void setURLOpener(std::function<void(const QString& url)> opener);
  static void openURL(const QString& url);

 signals:
  // Filled by the About and Preferences windows, the crash reporter and the update checker.
  void showAboutRequested();
  void showPreferencesRequested();
  void gatherCrashLogsRequested();
  void checkForUpdatesRequested();
  void httpServerStatusChanged(const QString& status);

 private:
  void documentAdded(CXDocument* document);
  void documentRemoved(CXDocument* document);
  // The site's agent under the site's present name, with the scripting interface and the monitor.
  void registerSiteAgent(CXDocument* document);
  void unregisterSiteAgent(CXDocument* document);

  std::unique_ptr<HeartbeatTimer> heartbeatTimer_;
  std::unique_ptr<CXHTTPSharing> httpSharing_;
  std::unique_ptr<NewIntroWindowController> introWindowController_;
  QVLog* logger_ = nullptr;
  bool applicationStarted_ = false;
  bool terminating_ = false;
  bool terminated_ = false;
  NotificationCenter::ObserverId hourObserver_ = 0;
  std::unique_ptr<AboutWindowController> abouter_;
  std::unique_ptr<PreferencesWindowController> prefsWindow_;
  std::unique_ptr<CXSupportWindowController> supportWindowController_;
  std::unique_ptr<CXUpdateAlertPresenter> updatePresenter_;
  std::unique_ptr<QVCrashReportConsentDialog> consentPresenter_;
  std::unique_ptr<CXScriptingService> scripting_;
  std::unique_ptr<CXSleepWakeMonitor> sleepWake_;
};
