/*
 * Runs the application's life from launch to quit and ties the open sites to the services they
 * share. Launch comes in two steps: the first sets up folders, crash handling, logging and the
 * heartbeat, the second starts the web server and scripting and reopens the last sites. From then
 * on the document controller's signals drive it: a site added or removed is joined to or parted
 * from scripting and the sleep monitor, and the last one going brings up the welcome window.
 * Quitting stops the agents, saves the sites and records their paths for the next launch. The
 * flags terminating_ and terminated_ keep late events from reopening windows or quitting twice.
 */
#include "CXAppController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <mutex>

#include "AboutWindowController.h"
#include "AgentWindowController.h"
#include "Agents/WeatherAgent.h"
#include "Application/CXAppEnvironment.h"
#include "Application/CXWorkspaceNotifications.h"
#include "Application/HeartbeatTimerObject.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "CXDocument.h"
#include "CXDocumentController.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "CXHeartbeat.h"
#include "CXSupportWindowController.h"
#include "CXUpdateAlertPresenter.h"
#include "Widgets/ui/CXWindowController.h"
#include "Desktop/CXScriptingService.h"
#include "Desktop/CXSleepWakeMonitor.h"
#include "HTTPServer/CXHTTPSharing.h"
#include "NewIntroWindowController.h"
#include "PlugInSupport/CXPlugIn.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "PreferencesWindowController.h"
#include "QVCrashHandler.h"
#include "QVCrashReportConsentDialog.h"
#include "QVCrashReporter.h"
#include "PathReplacement.h"
#include "QVLog.h"
#include "QVUpdateController.h"
#include "Support/CXSupportRequest.h"
#include "UserDefaults.h"

namespace {

const char* const kComponent = "CXAppController";
// Written when the application quits and read at the next launch. Its mere presence also matters:
// applicationShouldOpenUntitledFile() takes it to mean that sites are being reopened, so the key
// is removed, not set to an empty list, when there is nothing to reopen.
const QString kOpenDocumentsKey = QStringLiteral("OpenDocuments");
const QString kUserGuideAddressKey = QStringLiteral("UserGuideAddress");
const QString kSupportAddressKey = QStringLiteral("SupportAddress");
const QString kForumAddressKey = QStringLiteral("ForumAddress");

// Set by the constructor and cleared by the destructor, so shared() gives null outside the
// controller's life. A controller made later takes the place of an earlier one, which is why the
// destructor compares before clearing.
CXAppController* sharedController = nullptr;
// Held in a function so that it is built on first use, whatever the order in which static objects
// are initialised. It stays an invalid date until applicationWillFinishLaunching() sets it.
QDateTime& startTime() {
  static QDateTime time;
  return time;
}

// Empty unless a test sets it; openPreviouslyOpenedFiles() then looks at the Alt key instead.
std::function<bool()>& askBeforeReopening() {
  static std::function<bool()> ask;
  return ask;
}

// Empty by default, in which case openURL() goes to the desktop. When set, it receives every
// address openURL() is given, as plain text and before any parsing.
std::function<void(const QString&)>& urlOpener() {
  static std::function<void(const QString&)> opener;
  return opener;
}

// Copies a file or a whole folder tree, stopping at the first failure with the reason in
// `problem`. What was copied up to then stays on disk, so the caller must remove the target after
// a false return.
bool copyRecursively(const QString& source, const QString& target, QString* problem) {
  const QFileInfo info(source);
  // Tested before isDir(), which follows links: a link to a folder would otherwise be walked as if
  // it were part of the tree, bringing in files from outside it.
  if (info.isSymLink()) {
    *problem = QStringLiteral("%1 is a symbolic link").arg(source);
    return false;
  }
  if (info.isDir()) {
    // mkdir() also fails when the folder exists already, so a copy is never merged into something
    // that was there before.
    if (!QDir().mkdir(target)) {
      *problem = QStringLiteral("The folder %1 cannot be created").arg(target);
      return false;
    }
    // Hidden and System entries are asked for so that nothing is left out unnoticed. On Unix a
    // link that leads nowhere is listed only with System; it then reaches the link test above and
    // stops the copy instead of silently missing from it.
    const QStringList entries =
        QDir(source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries)
      if (!copyRecursively(source + QLatin1Char('/') + entry, target + QLatin1Char('/') + entry, problem)) return false;
    return true;
  }
  QFile file(source);
  if (!file.copy(target)) {
    *problem = QStringLiteral("%1 cannot be copied: %2").arg(source, file.errorString());
    return false;
  }
  // Only the user may change the code that will run with the user's rights.
  QFile::setPermissions(target, QFile::permissions(target) & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther));
  // QFile::copy() carries the source's permissions over, hence the masking above: a file with mode
  // 0664 ends up as 0644, while the owner's and the execute bits stay as they were.
  return true;
}

}  // namespace

// The presenters and the scripting service are made in the initialiser list because the body can
// already need them: documentAdded() is called here for sites that are open, and it registers
// their agents with scripting_.
CXAppController::CXAppController()
    : updatePresenter_(std::make_unique<CXUpdateAlertPresenter>()),
      consentPresenter_(std::make_unique<QVCrashReportConsentDialog>()),
      scripting_(std::make_unique<CXScriptingService>()) {
  sharedController = this;
  initializeDefaults();
  // Every window carries the program's icon: the desktop's own (an installed program's theme)
  // where there is one, else the one built in.
  QApplication::setWindowIcon(applicationIcon());
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  connect(&documents, &CXDocumentController::documentAdded, this, &CXAppController::documentAdded);
  connect(&documents, &CXDocumentController::documentRemoved, this, &CXAppController::documentRemoved);
  connect(this, &CXAppController::showAboutRequested, this, &CXAppController::showAboutWindow);
  connect(this, &CXAppController::showPreferencesRequested, this, &CXAppController::showPreferencesWindow);
  connect(this, &CXAppController::gatherCrashLogsRequested, this, &CXAppController::gatherCrashLogsAndSend);
  connect(this, &CXAppController::checkForUpdatesRequested, this, &CXAppController::checkForUpdates);
  // Must come before the loop below, since registerSiteAgent() adds agents to the monitor only if
  // there is one.
  setSleepWakeMonitor(std::make_unique<CXSleepWakeMonitor>());
  // Sites already open (a controller made after them) are joined like new ones.
  for (CXDocument* document : documents.documents()) documentAdded(document);
  // The cast fails under a plain QCoreApplication, which has no focus window; the front document
  // is then updated only when sites come and go.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(application, &QGuiApplication::focusWindowChanged, this, &CXAppController::updateFrontDocument);
}

// Undoes each registration that points into this object. The members are destroyed before the
// QObject base drops its connections, so the documents are disconnected here, while the handlers
// can still rely on scripting_ and sleepWake_.
CXAppController::~CXAppController() {
  if (hourObserver_) NotificationCenter::defaultCenter().removeObserver(hourObserver_);
  // The decorator captures `this`; a window made after this point must not call it.
  CXWindowController::setWindowDecorator({});
  // Cleared only if it is still this object's own, so a presenter that someone else has set since
  // stays in place. The update presenter below is treated the same way.
  if (QVCrashReporter::consentPresenter() == consentPresenter_.get()) QVCrashReporter::setConsentPresenter(nullptr);
  if (QVUpdateController::sharedController().presenter() == updatePresenter_.get())
    QVUpdateController::sharedController().setPresenter(nullptr);
  for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) {
    disconnect(document, nullptr, this, nullptr);
    unregisterSiteAgent(document);
  }
  if (scripting_) scripting_->unregisterFromBus();
  if (sharedController == this) sharedController = nullptr;
}

CXAppController* CXAppController::shared() { return sharedController; }

void CXAppController::initializeDefaults() {
  UserDefaults& defaults = UserDefaults::standard();
  CXAppEnvironment::initializeDefaults(defaults);
  // Registered defaults are only fallbacks: a value stored by the user wins over them.
  defaults.registerDefaults({
      {kUserGuideAddressKey, QStringLiteral("https://www.cirrolux.org/guide")},
      {kSupportAddressKey, QStringLiteral("https://www.cirrolux.org/support")},
      {kForumAddressKey, QStringLiteral("https://www.cirrolux.org/forums")},
  });
}

// Gives an invalid date before applicationWillFinishLaunching() has run.
QDateTime CXAppController::cxStartTime() { return startTime(); }

QIcon CXAppController::applicationIcon() {
  // The pictures live in this static library, which nothing links whole.
  static std::once_flag once;
  // A resource in a static library is dropped by the linker unless something refers to it, and
  // this macro is that reference. Without it the ":/ApplicationIcon" paths below would find
  // nothing. Once is enough, however often the icon is asked for.
  std::call_once(once, [] { Q_INIT_RESOURCE(ApplicationIcon); });
  QIcon builtIn;
  for (const int size : {16, 32, 48, 64, 128, 256})
    builtIn.addFile(QStringLiteral(":/ApplicationIcon/%1.png").arg(size), QSize(size, size));
  // The built-in icon is the fallback argument, used when the desktop's theme has none under this
  // name.
  return QIcon::fromTheme(QStringLiteral("org.cirrolux.Cirrolux"), builtIn);
}

// The first launch step. The order counts: the folders exist before the crash handler and the log
// are given paths in them, and the log is set up before the sweep that uses it.
void CXAppController::applicationWillFinishLaunching() {
  startTime() = QDateTime::currentDateTime();
  // The timer fires only once the event loop runs, so by then the consent presenter set further
  // down is in place. The signal leads to gatherCrashLogsAndSend() by the connection made in the
  // constructor.
  QTimer::singleShot(1000, this, [this] { emit gatherCrashLogsRequested(); });
  CXAppEnvironment::createDataFolders();
  // The crash log goes beside the program's other logs, where the reporter looks for it.
  QVCrashHandler::install(CXAppEnvironment::cxLogFolder(), kCrashLogPrefix);
  QVCrashReporter::setConsentPresenter(consentPresenter_.get());
  logger_ = QVLog::createShared(CXAppEnvironment::cxLogFolder());
  // With no log of its own to be had in the log folder, the program goes on with the shared one.
  if (!logger_) logger_ = QVLog::sharedLog();
  sweepLogsAccordingToPolicy();
  PreferencesWindowController::applyUpdateFeed(
      UserDefaults::standard().boolForKey(PreferencesWindowController::kCheckForPreFlightBuildsKey));
  QVUpdateController::sharedController().setPresenter(updatePresenter_.get());
  // Gives each main window a menu bar tied to the document of its controller. Windows that are not
  // a QMainWindow are passed over here; those this class makes itself get installWindowKeys()
  // instead.
  CXWindowController::setWindowDecorator([this](CXWindowController& controller, QWidget& window) {
    if (auto* mainWindow = qobject_cast<QMainWindow*>(&window)) installMenuBar(*mainWindow, controller.document());
  });
  heartbeatTimer_ = std::make_unique<HeartbeatTimer>();
  heartbeatTimer_->start();
}

// The second launch step. The web server and the scripting bus are started before the previous
// sites are opened, so a site being opened finds both already running.
void CXAppController::applicationDidFinishLaunching() {
  // The server is given a function and not a list, so each call sees the sites open at that
  // moment. A site without an agent is left out, and one that was never saved appears with an
  // empty URL.
  httpSharing_ = std::make_unique<CXHTTPSharing>([] {
    QList<GCXSiteDocument> sites;
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) {
      if (!document->agent()) continue;
      sites.append(GCXSiteDocument{document->fileName().isEmpty() ? QUrl() : QUrl::fromLocalFile(document->fileName()),
                                   document->agent()});
    }
    return sites;
  });
  connect(httpSharing_.get(), &CXHTTPSharing::httpServerStatusChanged, this, &CXAppController::httpServerStatusChanged);
  httpSharing_->startHTTPServer();
  scripting_->registerOnSessionBus();
  openPreviouslyOpenedFiles();
  UserDefaults& defaults = UserDefaults::standard();
  if (defaults.boolForKey(QStringLiteral("firstRun"))) defaults.setValue(QStringLiteral("firstRun"), false);
  // The returned value is kept so that the observer can be removed; 0 stands for "none". Both the
  // quit and the destructor remove it, and the quit sets it to 0 so that the destructor does not
  // do so again.
  hourObserver_ = NotificationCenter::defaultCenter().addObserver(
      kCirroluxOneHourNotification, nullptr, [this](const Notification& note) { topOfTheHour(note); }, this);
}

QString CXAppController::httpServerStatus() const { return httpSharing_ ? httpSharing_->httpServerStatus() : QString(); }

void CXAppController::setAskBeforeReopeningForTesting(std::function<bool()> ask) { askBeforeReopening() = std::move(ask); }

// Reopens the sites recorded at the last quit, in their saved order. Holding Alt during the launch
// brings up a question first, a way past a site that gives trouble when it opens.
void CXAppController::openPreviouslyOpenedFiles() {
  const QStringList paths = UserDefaults::standard().stringListForKey(kOpenDocumentsKey);
  if (paths.isEmpty()) return;
  const bool ask = askBeforeReopening() ? askBeforeReopening()()
                                        : bool(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
  if (ask) {
    const int answer = CXAlert::run({CXAppEnvironment::kReopenTitle, CXAppEnvironment::reopenPromptText(paths.size()),
                                     {QStringLiteral("Yes"), QStringLiteral("No")}});
    // The answer is the index of the chosen button: 0 is "Yes", and everything else leaves the
    // sites closed. The stored list is not touched here; the next quit writes it anew.
    if (answer != 0) return;
  }
  CXDocumentController& controller = CXDocumentController::sharedDocumentController();
  for (const QString& path : paths) {
    // A site moved or deleted since the last quit is passed over without an alert, and the
    // remaining ones still open.
    if (!QFileInfo::exists(path)) continue;
    OptionalError error;
    // One site failing does not end the loop. The alert needs an error to show, so a failure that
    // brings none stays silent.
    if (!controller.openDocument(path, true, &error) && error) CXAlert::showError(*error);
  }
}

// Returns false in every case, because an untitled site is never opened by itself; the welcome
// window takes its place. The first call shows nothing if sites were recorded, as
// openPreviouslyOpenedFiles() deals with those; later calls show the window.
bool CXAppController::applicationShouldOpenUntitledFile() {
  if (!applicationStarted_) {
    applicationStarted_ = true;
    if (UserDefaults::standard().contains(kOpenDocumentsKey)) return false;
  }
  showWelcomeWindow();
  return false;
}

// Replaces a welcome window that exists already with a new one, whose recent sites are read
// afresh. Does nothing during a quit, where closing the last site would otherwise bring it up.
void CXAppController::showWelcomeWindow() {
  if (terminating_) return;
  CXDocumentController& controller = CXDocumentController::sharedDocumentController();
  NewIntroWindowController::Actions actions;
  actions.newDocument = [&controller] { controller.newDocument(); };
  // The panel cancelled, or a site that does not open, leaves nothing open: the welcome window
  // comes back (a new site that is given up closes, which brings it back too).
  actions.openDocument = [this, &controller] {
    controller.openDocumentPanel();
    showWelcomeWindowIfNothingIsOpen();
  };
  // A listed site opens as every site the application is handed does.
  actions.openFile = [this](const QString& path) {
    openFile(path);
    showWelcomeWindowIfNothingIsOpen();
  };
  actions.readTheUserGuide = [] { openURL(UserDefaults::standard().stringForKey(kUserGuideAddressKey)); };
  // The window replaced may be the one whose action brings this one up: it goes once that
  // action has returned.
  if (introWindowController_) {
    introWindowController_->window()->hide();
    // release() gives up ownership first; assigning to the pointer below would otherwise delete
    // the old window at once, while one of its own functions may still be on the stack.
    introWindowController_.release()->deleteLater();
  }
  introWindowController_ = std::make_unique<NewIntroWindowController>(controller.recentDocumentPaths(), actions);
  installWindowKeys(introWindowController_->window());
  // Only the welcome window's Cancel ends the program; every other action leads somewhere.
  NewIntroWindowController* intro = introWindowController_.get();
  connect(intro, &NewIntroWindowController::ended, this, [this, intro] {
    // The short delay lets the window finish closing, since quitIfNothingIsOpen() gives up if it
    // finds a visible window. A site opened within those 200 milliseconds also keeps the program
    // running.
    if (intro->wasCancelled()) QTimer::singleShot(200, this, &CXAppController::quitIfNothingIsOpen);
  });
}

// A welcome window still in use counts as enough. One that has ended does not, even though the
// pointer to it is still held.
void CXAppController::showWelcomeWindowIfNothingIsOpen() {
  if (terminating_ || !CXDocumentController::sharedDocumentController().documents().isEmpty()) return;
  if (introWindowController_ && !introWindowController_->hasEnded()) return;
  showWelcomeWindow();
}

// Opens paths handed over from a later start of the program. An empty list is fine: it brings up
// the open sites' windows, or the welcome window if there are none.
void CXAppController::openForwardedPaths(const QStringList& paths) {
  for (const QString& path : paths) openFile(path);
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  if (documents.documents().isEmpty()) {
    showWelcomeWindow();
    return;
  }
  for (CXDocument* document : documents.documents()) document->showWindows();
}

void CXAppController::documentAdded(CXDocument* document) {
  // A site that opens by any road (the open panel, a file manager through a later start, a
  // script) ends the welcome window: held up, it would keep every window of the site from input.
  if (introWindowController_) introWindowController_->dismiss();
  // A new site has its agent only after its first save; an opened one has it already.
  connect(document, &CXDocument::agentChanged, this, [this, document] { registerSiteAgent(document); });
  connect(document, &CXDocument::fileNameChanged, this, [this, document] {
    if (document->agent()) registerSiteAgent(document);
  });
  if (document->agent()) registerSiteAgent(document);
  updateFrontDocument();
}

// Safe to repeat: it runs when a site is added, when its agent changes and when its file name
// changes.
void CXAppController::registerSiteAgent(CXDocument* document) {
  WeatherAgent* agent = document->agent();
  if (!agent) return;
  // Under the name the site has now (a save elsewhere renames it).
  scripting_->unregisterAgent(agent);
  if (!scripting_->registerAgent(document->displayName(), agent))
    QVLog::log(QVLog::kWarning,
               QStringLiteral("Another open site is named %1; scripts reach only the first").arg(document->displayName()),
               kComponent);
  if (sleepWake_) sleepWake_->addAgent(agent);
}

// Does nothing for a site that never got an agent, since such a site was never registered. Whoever
// calls it must do so while the document still holds its agent.
void CXAppController::unregisterSiteAgent(CXDocument* document) {
  WeatherAgent* agent = document->agent();
  if (!agent) return;
  scripting_->unregisterAgent(agent);
  if (sleepWake_) sleepWake_->removeAgent(agent);
}

void CXAppController::setSleepWakeMonitor(std::unique_ptr<CXSleepWakeMonitor> monitor) {
  // The agents are read from the old monitor before the next line destroys it, and then handed to
  // its successor. Without this, sites already open would no longer hear of sleep and waking.
  const QList<WeatherAgent*> agents = sleepWake_ ? sleepWake_->agents() : QList<WeatherAgent*>();
  sleepWake_ = std::move(monitor);
  if (!sleepWake_) return;
  for (WeatherAgent* agent : agents) sleepWake_->addAgent(agent);
  // The monitor has told the agents; the notifications are for everything else.
  connect(sleepWake_.get(), &CXSleepWakeMonitor::willSleep, this,
          [this] { NotificationCenter::defaultCenter().post(kCXWorkspaceWillSleepNotification, this); });
  connect(sleepWake_.get(), &CXSleepWakeMonitor::didWake, this,
          [this] { NotificationCenter::defaultCenter().post(kCXWorkspaceDidWakeNotification, this); });
}

void CXAppController::updateFrontDocument() {
  CXDocument* front = CXDocumentController::sharedDocumentController().currentDocument();
  CXDocumentWindows::setCurrent(front ? &front->documentWindows() : nullptr);
}

// The agent is unregistered first, while it can still be reached through the document; only then
// are the connections cut.
void CXAppController::documentRemoved(CXDocument* document) {
  unregisterSiteAgent(document);
  disconnect(document, nullptr, this, nullptr);
  updateFrontDocument();
  // Tested after the clean-up above, which is needed during a quit too. What must not happen then
  // is the welcome window appearing as the last site closes.
  if (terminating_) return;
  // At once, so that no check whether anything is still open can fall between the last site
  // going and the welcome window coming.
  if (CXDocumentController::sharedDocumentController().documents().isEmpty()) showWelcomeWindow();
}

// Quits only if no site, no visible top-level window and no modal or popup window is left. Menus
// are top-level widgets in Qt, so they are left out of the window test and covered by the popup
// test instead.
void CXAppController::quitIfNothingIsOpen() {
  if (terminating_) return;
  if (!CXDocumentController::sharedDocumentController().documents().isEmpty()) return;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && !widget->inherits("QMenu")) return;
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
  if (applicationShouldTerminate()) QCoreApplication::quit();
}

// Does all the work of quitting and tells whether the program may end now. The first call does the
// work and gives true; a call made while that one waits on an alert gives false; a call after it
// is finished gives true at once, without saving again.
bool CXAppController::applicationShouldTerminate() {
  if (terminated_) return true;
  // A second request (another signal, the menu) while this quit waits on an alert: the quit
  // under way ends the program.
  if (terminating_) return false;
  // Set before anything that can show an alert, because an alert runs an event loop in which
  // timers, signals and menus can come back here.
  terminating_ = true;
  if (hourObserver_) {
    NotificationCenter::defaultCenter().removeObserver(hourObserver_);
    hourObserver_ = 0;
  }
  if (httpSharing_) httpSharing_->stopHTTPServer();
  QStringList paths;
  CXDocumentController& controller = CXDocumentController::sharedDocumentController();
  // No station is polled any more while the sites are saved or a failed save is reported.
  for (CXDocument* document : controller.documents())
    if (document->agent() && document->agent()->isRunning()) document->agent()->stop();
  // A site that was never saved has no path: it is neither saved nor listed here. A site whose
  // save fails is still listed, since its file from an earlier save can be opened next time.
  for (CXDocument* document : controller.documents()) {
    if (!document->fileName().isEmpty()) {
      if (OptionalError error = document->saveDocument()) CXAlert::showError(*error);
      paths.append(document->fileName());
    }
  }
  UserDefaults& defaults = UserDefaults::standard();
  if (paths.isEmpty())
    defaults.removeValue(kOpenDocumentsKey);
  else
    defaults.setValue(kOpenDocumentsKey, paths);
  // Written out before the sites are closed, so the list survives if the closing goes wrong.
  defaults.synchronize();
  // Saved (or reported) just above: the closing must not save, and fail, a second time.
  controller.closeAllDocuments(true);
  if (heartbeatTimer_) heartbeatTimer_->stop();
  terminated_ = true;
  return true;
}

void CXAppController::sweepLogsAccordingToPolicy() {
  if (!UserDefaults::standard().boolForKey(QStringLiteral("removeLogsPeriodically"))) return;
  QVLog::log(QVLog::kNotice, QStringLiteral("Sweeping logs"), kComponent);
  QVLog::sharedLog()->sweepLogs();
}

void CXAppController::performDailyChores() { sweepLogsAccordingToPolicy(); }

// Called each hour by the heartbeat. The chores run for the tick in the hour after local midnight:
// one at 00:00 local time has hour 0 and runs them, one at 23:00 does not. A notification without
// a time gives an invalid date and is ignored.
void CXAppController::topOfTheHour(const Notification& notification) {
  const QDateTime tick = notification.userInfo.value(kHeartBeatNotificationTimeKey).toDateTime();
  if (tick.isValid() && tick.toLocalTime().time().hour() == 0) performDailyChores();
}

// ---------------------------------------------------------------------------------------------
// About, Preferences, support, updates and crash reports

void CXAppController::showAboutWindow() {
  // The window is made once and kept. The keys are added only then, as each call of
  // installWindowKeys() adds two more actions and Qt triggers neither of two actions that share a
  // key in one window.
  if (!abouter_) {
    abouter_ = AboutWindowController::create();
    installWindowKeys(abouter_->window());
    return;
  }
  abouter_->showWindow();
}

void CXAppController::showPreferencesWindow() {
  if (!prefsWindow_) {
    prefsWindow_ = std::make_unique<PreferencesWindowController>();  // shows itself
    installWindowKeys(prefsWindow_->window());
    return;
  }
  prefsWindow_->showWindow();
}

void CXAppController::showSupportFormMenuAction() {
  // A form still on screen (perhaps sending) is brought up rather than replaced.
  if (supportWindowController_ && supportWindowController_->window() && supportWindowController_->window()->isVisible()) {
    supportWindowController_->showWindow();
    return;
  }
  // A form that is closed or was never opened is replaced by a new one, so nothing typed earlier
  // comes back.
  supportWindowController_ = std::make_unique<CXSupportWindowController>();
  supportWindowController_->showWindow();
  installWindowKeys(supportWindowController_->window());
}

void CXAppController::checkForUpdates() {
  QVUpdateController& checker = QVUpdateController::sharedController();
  // Set again here so that the answer is shown by this object's presenter even if another has been
  // set since the launch.
  checker.setPresenter(updatePresenter_.get());
  checker.startCheck();
}

void CXAppController::gatherCrashLogsAndSend() {
  // The sender is whoever last wrote to support from this account, if anyone.
  const UserDefaults& defaults = UserDefaults::standard();
  QVCrashReporter::sendNewCrashReports(kCrashLogPrefix, defaults.stringForKey(CXSupportRequest::kFullNameKey),
                                       defaults.stringForKey(CXSupportRequest::kEmailAddressKey));
}

// ---------------------------------------------------------------------------------------------
// Opening files and plug-ins

bool CXAppController::openFile(const QString& path) {
  // The suffix is what follows the last dot, and it decides the route: a plug-in bundle is tested
  // first, because it is a folder and would otherwise be taken for a site by the isDir() test.
  const QFileInfo info(path);
  if (info.suffix() == QLatin1String("cx3plugin")) return copyPlugInAndLoadIfPossible(info.absoluteFilePath());
  // A name that is not there is said to be missing, by its name, whatever it ends with.
  if (info.suffix() == QLatin1String("cxsite") || info.isDir() || !info.exists()) {
    OptionalError error;
    if (CXDocumentController::sharedDocumentController().openDocument(info.absoluteFilePath(), true, &error))
      return true;
    if (error) CXAlert::showError(*error);
    return false;
  }
  QVLog::log(QVLog::kWarning, QStringLiteral("Not a site or a plug-in: %1").arg(path), kComponent);
  return false;
}

// Checks, asks, copies and then loads, in that order. It returns true at every exit, also when the
// user cancels or the copy fails, because those cases have already been told to the user and the
// caller has nothing to add.
bool CXAppController::copyPlugInAndLoadIfPossible(const QString& path) {
  using namespace CXAppEnvironment;
  // cleanPath() drops a trailing slash, without which fileName() in the next line would be empty
  // and the target would be the plug-ins folder itself. It also lets the two paths be compared as
  // text.
  const QString source = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString target = cxPluginsFolder() + QLatin1Char('/') + QFileInfo(source).fileName();
  // The bundle is already in its place in the plug-ins folder; copying it would mean replacing it
  // with itself.
  if (QDir::cleanPath(target) == source) return true;

  // Code that anyone but the user could have changed is never copied in, let alone run.
  if (std::optional<QString> problem = CXPlugInManager::plugInTrustProblem(source)) {
    CXAlert::inform(kPlugInNotInstalledTitle, plugInCopyFailedText(*problem));
    return true;
  }
  const qint64 newVersion = CXPlugInManager::plugInBundleVersion(source);
  const int answer = CXAlert::run({kPlugInConfirmTitle,
                                   plugInConfirmText(CXPlugInManager::plugInBundleIdentifier(source), newVersion, source),
                                   {QStringLiteral("Install"), QStringLiteral("Cancel")}});
  if (answer != 0) return true;

  QString message = kPlugInReadyText;
  bool replaced = false;
  // exists() follows links and is false for one that leads nowhere, so the link is asked about
  // separately; otherwise such a name would be taken for free.
  if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
    const qint64 installedVersion = CXPlugInManager::plugInBundleVersion(target);
    // Only a higher version replaces an installed one. With version 5 installed, 6 goes on, while
    // 5 and 4 are refused; the text is told whether the installed one is newer, which is true for
    // 4 and false for 5.
    if (newVersion <= installedVersion) {
      CXAlert::inform(kPlugInNotInstalledTitle, plugInAlreadyInstalledText(installedVersion > newVersion));
      return true;
    }
    message = kPlugInOverwrittenText;
    replaced = true;
  }
  createFolder(cxPluginsFolder());
  // Copied beside and put in place whole: the installed version stays until the new one is
  // complete, and a link at the name is replaced, never what it leads to.
  QString problem;
  const QString staging = PathReplacement::besideName(target, QStringLiteral("installing"));
  // putInPlace() runs only after a complete copy, because || stops at the first failure. Either
  // failure leaves its reason in `problem`, and the staging copy is removed in both cases.
  if (!copyRecursively(source, staging, &problem) || !PathReplacement::putInPlace(staging, target, &problem)) {
    PathReplacement::removeName(staging);
    CXAlert::inform(kPlugInNotInstalledTitle, plugInCopyFailedText(problem));
    return true;
  }
  CXAlert::inform(kPlugInInstalledTitle, message);
  // Only a plug-in that was not there before is loaded into the running agents. For a replaced one
  // no load is attempted here, and the user gets the other message. A load that fails for one site
  // is logged, and the remaining sites are still tried.
  if (!replaced) {
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) {
      if (document->agent() && document->agent()->plugInManager())
        if (OptionalError error = document->agent()->plugInManager()->loadPlugIn(target))
          QVLog::log(QVLog::kError, QStringLiteral("%1: %2").arg(error->description, error->failureReason), kComponent);
    }
  }
  return true;
}

void CXAppController::installPlugIn() {
  QFileDialog dialog(nullptr, tr("Install Plug-in"), QDir::homePath());
  // A plug-in bundle is a folder, so the dialog must select folders. That lets the user pick any
  // folder, hence the suffix test below.
  dialog.setFileMode(QFileDialog::Directory);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  if (QFileInfo(path).suffix() != QLatin1String("cx3plugin")) {
    CXAlert::inform(CXAppEnvironment::kPlugInNotInstalledTitle,
                    CXAppEnvironment::plugInCopyFailedText(QStringLiteral("%1 is no plug-in bundle.").arg(path)));
    return;
  }
  copyPlugInAndLoadIfPossible(path);
}

// ---------------------------------------------------------------------------------------------
// Menus

void CXAppController::setURLOpener(std::function<void(const QString&)> opener) { urlOpener() = std::move(opener); }

// fromUserInput() also accepts an address typed without a scheme, which matters because the
// addresses come from settings the user can change. Local folders arrive here as "file:"
// addresses.
void CXAppController::openURL(const QString& url) {
  if (urlOpener()) {
    urlOpener()(url);
    return;
  }
  // An address that cannot be opened is said so by the opener, never dropped in silence.
  CXDesktopServices::openURL(QUrl::fromUserInput(url));
}

void CXAppController::help() { openURL(UserDefaults::standard().stringForKey(kUserGuideAddressKey)); }
void CXAppController::support() { openURL(UserDefaults::standard().stringForKey(kSupportAddressKey)); }
void CXAppController::forums() { openURL(UserDefaults::standard().stringForKey(kForumAddressKey)); }
void CXAppController::showLogsInFinder() { openURL(QUrl::fromLocalFile(CXAppEnvironment::cxLogFolder()).toString()); }
void CXAppController::showPlugInsInFinder() {
  // Made first, since the folder may not exist before the first plug-in is installed.
  CXAppEnvironment::createFolder(CXAppEnvironment::cxPluginsFolder());
  openURL(QUrl::fromLocalFile(CXAppEnvironment::cxPluginsFolder()).toString());
}

// Rebuilds the menu from nothing for the state the document is in now. It runs each time the menu
// is about to show because a new site gets its agent only after its first save, and the items
// depend on that agent.
void CXAppController::fillViewMenu(QMenu& viewMenu, CXDocument* document) {
  viewMenu.clear();
  QMenu* graphs = viewMenu.addMenu(tr("Graphs"));
  graphs->setObjectName(QStringLiteral("Graphs"));
  if (document) {
    document->addGraphItemsOnFirstShow(graphs);
  } else {
    graphs->setEnabled(false);
  }
  viewMenu.addSeparator();
  // The items can outlive the document, so they hold a guarded pointer that turns null when it is
  // destroyed; choosing an item then does nothing.
  QPointer<CXDocument> target(document);
  for (const CXDocument::ShowAction& show : CXDocument::showActions()) {
    QAction* item = viewMenu.addAction(show.title);
    // An entry with an empty class name stands for the agent's own instrument window: it is
    // available if the first class the agent names is registered. The empty list is tested before
    // first() is called, which needs at least one element. Other entries are looked up by their
    // class name.
    const bool built = show.className.isEmpty() ? (document && document->agent() &&
                                                   !document->agent()->instrumentWindowClasses().isEmpty() &&
                                                   ClassRegistry::instance().isRegistered(
                                                       document->agent()->instrumentWindowClasses().first()))
                                                : ClassRegistry::instance().isRegistered(show.className);
    item->setEnabled(document && built);
    auto action = show.action;
    connect(item, &QAction::triggered, this, [target, action] {
      if (target) (target.data()->*action)();
    });
  }
  QAction* extrema = viewMenu.addAction(tr("Extrema Report"));
  extrema->setEnabled(document && ClassRegistry::instance().isRegistered(QStringLiteral("ExtremaReportWindowController")));
  connect(extrema, &QAction::triggered, this, [target] {
    if (target) target->showExtremaReportWindow();
  });
}

void CXAppController::fillPlugInsMenu(QMenu& plugInsMenu, CXDocument* document) {
  for (QAction* action : plugInsMenu.actions()) plugInsMenu.removeAction(action);
  // Without a document, an agent or a plug-in manager the list is empty, and the menu then holds
  // just the two fixed items.
  const QList<CXPlugInInstance*> plugIns =
      document && document->agent() && document->agent()->plugInManager()
          ? document->agent()->plugInManager()->availablePlugIns()
          : QList<CXPlugInInstance*>();
  for (CXPlugInInstance* plugIn : plugIns) {
    // A plug-in brings no menu of its own; its item holds its "About..." only.
    auto* submenu = new QMenu(plugIn->name(), &plugInsMenu);
    plugInsMenu.addMenu(submenu);
    // Copied out so that the action below holds plain values and not the plug-in's pointer, which
    // might no longer be valid when the item is chosen.
    const QString name = plugIn->name();
    const QString identifier = plugIn->bundleIdentifier();
    const qint64 version = plugIn->bundleVersion();
    submenu->addAction(tr("About..."), this, [name, identifier, version] {
      CXAlert::inform(name, QStringLiteral("%1\nVersion %2").arg(identifier).arg(version));
    });
  }
  if (!plugIns.isEmpty()) plugInsMenu.addSeparator();
  plugInsMenu.addAction(tr("Show in File Manager"), this, &CXAppController::showPlugInsInFinder);
  plugInsMenu.addAction(tr("Install Plug-in..."), this, &CXAppController::installPlugIn);
}

// The quit has to be asked for here because applicationShouldTerminate() does not end the event
// loop itself. When it gives false, an earlier quit is still under way and will end the program.
void CXAppController::quitFromMenu() {
  if (applicationShouldTerminate()) QCoreApplication::quit();
}

// Meant for windows without the menu bar, and for one call per window: a second action with the
// same key in a window makes the key ambiguous, and Qt then triggers neither. The actions belong
// to the window and go with it.
void CXAppController::installWindowKeys(QWidget* window) {
  if (!window) return;
  // A window without a menu bar still answers the menu's keys: Ctrl+W closes it (the welcome
  // window as its Cancel does) and Ctrl+Q quits, as from every other window.
  // The platform's keys, and Ctrl+W and Ctrl+Q themselves, which a keyboard scheme without them
  // (the plain one of Qt's own platforms) would leave out.
  const auto keys = [](QKeySequence::StandardKey standard, const QKeySequence& own) {
    QList<QKeySequence> all = QKeySequence::keyBindings(standard);
    // Added only if missing, so that a platform whose own list already has Ctrl+W does not get it
    // twice.
    if (!all.contains(own)) all.append(own);
    return all;
  };
  auto* close = new QAction(window);
  close->setObjectName(QStringLiteral("closeWindowKey"));
  close->setShortcuts(keys(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)));
  close->setShortcutContext(Qt::WindowShortcut);
  connect(close, &QAction::triggered, window, &QWidget::close);
  window->addAction(close);
  auto* quit = new QAction(window);
  quit->setObjectName(QStringLiteral("quitKey"));
  quit->setShortcuts(keys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
  quit->setShortcutContext(Qt::WindowShortcut);
  connect(quit, &QAction::triggered, this, &CXAppController::quitFromMenu);
  window->addAction(quit);
}

// Builds the whole menu bar for one window. The document may be null, in which case the items that
// need one are disabled; the lambdas hold it through a guarded pointer, since it can go while the
// window's menu is still there.
void CXAppController::installMenuBar(QMainWindow& window, CXDocument* document) {
  QMenuBar* bar = window.menuBar();
  // Removes what an earlier call put there, so decorating a window again does not double its
  // menus.
  bar->clear();
  QPointer<CXDocument> target(document);
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();

  QMenu* file = bar->addMenu(tr("&File"));
  file->addAction(tr("&New Site..."), QKeySequence::New, this, [&documents] { documents.newDocument(); });
  file->addAction(tr("&Open..."), QKeySequence::Open, this, [&documents] { documents.openDocumentPanel(); });
  QMenu* recent = file->addMenu(tr("Open &Recent"));
  // Filled when it opens, not now, because the recent sites change while the window lives. The
  // items have the menu as their context, so clearing it takes their connections along.
  connect(recent, &QMenu::aboutToShow, this, [recent, &documents] {
    recent->clear();
    for (const QString& path : documents.recentDocumentPaths()) {
      recent->addAction(QFileInfo(path).completeBaseName(), recent, [path, &documents] {
        OptionalError error;
        if (!documents.openDocument(path, true, &error) && error) CXAlert::showError(*error);
      });
    }
    if (recent->isEmpty()) recent->addAction(tr("No Recent Sites"))->setEnabled(false);
  });
  file->addSeparator();
  // The window is the context object, so the connection ends with it and the captured reference is
  // not used after the window is gone.
  QAction* close = file->addAction(tr("&Close"), QKeySequence::Close, &window, [&window] { window.close(); });
  Q_UNUSED(close);
  QAction* save = file->addAction(tr("&Save"), QKeySequence::Save, this, [target] {
    if (!target) return;
    if (OptionalError error = target->saveDocument()) CXAlert::showError(*error);
  });
  save->setEnabled(document != nullptr);
  QAction* saveAs = file->addAction(tr("Save &As..."), QKeySequence(tr("Ctrl+Shift+S")), this, [target] {
    if (!target) return;
    if (OptionalError error = target->saveDocumentAs()) CXAlert::showError(*error);
  });
  saveAs->setObjectName(QStringLiteral("saveAs"));
  saveAs->setEnabled(document != nullptr);
  file->addSeparator();
  file->addAction(tr("&Quit"), QKeySequence::Quit, this, &CXAppController::quitFromMenu);

  QMenu* edit = bar->addMenu(tr("&Edit"));
  // Preferences, updates and About go out as signals of this class, which the constructor connects
  // to the methods that do the work.
  edit->addAction(tr("&Preferences..."), QKeySequence::Preferences, this, [this] { emit showPreferencesRequested(); });

  QMenu* view = bar->addMenu(tr("&View"));
  view->setObjectName(QStringLiteral("View"));
  connect(view, &QMenu::aboutToShow, this, [this, view, target] { fillViewMenu(*view, target); });
  // Filled at once as well, so the menu has its items before it is first shown; later showings
  // rebuild it through the connection above. The plug-ins menu below works the same way.
  fillViewMenu(*view, document);

  QMenu* windowMenu = bar->addMenu(tr("&Window"));
  windowMenu->addAction(tr("Minimize"), QKeySequence(tr("Ctrl+M")), &window, [&window] { window.showMinimized(); });
  QAction* cascade = windowMenu->addAction(tr("Cascade Windows"), this, [target] {
    if (target) target->cascade();
  });
  cascade->setEnabled(document != nullptr);

  QMenu* plugIns = bar->addMenu(tr("Plug&Ins"));
  plugIns->setObjectName(QStringLiteral("PlugIns"));
  connect(plugIns, &QMenu::aboutToShow, this, [this, plugIns, target] { fillPlugInsMenu(*plugIns, target); });
  fillPlugInsMenu(*plugIns, document);

  QMenu* helpMenu = bar->addMenu(tr("&Help"));
  helpMenu->addAction(tr("Cirrolux Help"), QKeySequence::HelpContents, this, &CXAppController::help);
  helpMenu->addAction(tr("Check For Updates..."), this, [this] { emit checkForUpdatesRequested(); });
  helpMenu->addAction(tr("Support..."), this, &CXAppController::support);
  helpMenu->addAction(tr("Send Support Request..."), this, &CXAppController::showSupportFormMenuAction);
  helpMenu->addAction(tr("Forums"), this, &CXAppController::forums);
  helpMenu->addSeparator();
  helpMenu->addAction(tr("Show Logs in File Manager"), this, &CXAppController::showLogsInFinder);
  helpMenu->addSeparator();
  helpMenu->addAction(tr("About Cirrolux"), this, [this] { emit showAboutRequested(); });
}
