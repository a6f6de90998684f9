#include "CXDocument.h"

#include <sys/stat.h>
#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <sys/stat.h>
#include <thread>

#include "AgentWindowController.h"
#include "Agents/CirroluxErrors.h"
#include "Agents/StationDriverDescriptor.h"
#include "Agents/WeatherAgent.h"
#include "CXDocumentController.h"
#include "CXProperty.h"
#include "CXSiteDocumentWindows.h"
#include "CXSitePanel.h"
#include "Clock.h"
#include "DBManager.h"
#include "DBSiteFiles.h"
#include "KeyedArchiver.h"
#include "NewDocumentWindowController.h"
#include "NotificationCenter.h"
#include "PathReplacement.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "QVLog.h"
#include "QuorvaneErrors.h"
#include "QuorvaneStringAdditions.h"
#include "Site/CXSitePackage.h"
#include "Site/SaveStaging.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXNumberFormatter.h"
#include "Widgets/ui/CXWindowController.h"

namespace {

const char* const kComponent = "CXDocument";

CXDocument::SavePanelRunner& savePanelRunner() {
  static CXDocument::SavePanelRunner runner;
  return runner;
}

std::optional<bool>& placesWindowsOverride() {
  static std::optional<bool> places;
  return places;
}

CXDocument::EntriesCheckedHook& entriesCheckedHook() {
  static CXDocument::EntriesCheckedHook hook;
  return hook;
}

CXDocument::EntriesCheckedHook& movedHook() {
  static CXDocument::EntriesCheckedHook hook;
  return hook;
}

int& saveProgressDelayMs() {
  static int delay = 1000;
  return delay;
}

CXDocument::CopyProgressHook& copyProgressHook() {
  static CXDocument::CopyProgressHook hook;
  return hook;
}

qint64& extremaCounter() {
  static qint64 counter = 1;
  return counter;
}

// A free visible name beside `target` for a package that could not be put at it:
// "<name> 2.cxsite", "<name> 3.cxsite", ...
QString keptStagingName(const QString& target) {
  const QFileInfo info(target);
  for (int n = 2; n < 1000; ++n) {
    const QString name = QStringLiteral("%1/%2 %3.%4")
                             .arg(info.absolutePath(), info.completeBaseName())
                             .arg(n)
                             .arg(CXSitePackage::kPackageExtension);
    struct stat status {};
    if (::lstat(QFile::encodeName(name).constData(), &status) != 0 && errno == ENOENT) return name;
  }
  return {};
}

bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// The new site's panel opens in the documents folder; Save As in the folder of the site.
QString runSavePanel(const QString& proposedName, const QString& title, QString folder) {
  if (savePanelRunner()) return savePanelRunner()(proposedName);
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  CXSitePanel panel(CXSitePanel::Purpose::Save, title, folder);
  panel.selectFile(proposedName + QLatin1Char('.') + CXSitePackage::kPackageExtension);
  return panel.run();
}

}  // namespace

CXDocument::CXDocument()
    : db_(std::make_unique<DBManager>()), documentWindows_(std::make_unique<CXSiteDocumentWindows>(*this)) {}

CXDocumentWindows& CXDocument::documentWindows() const { return *documentWindows_; }

CXDocument::~CXDocument() {
  documentWindows_.reset();
  NotificationCenter::defaultCenter().removeObservers(this);
  docController_.reset();
  // The agent window owns the agent; its plug-ins go while the agent is whole.
  if (agent_ && agent_->plugInManager()) agent_->plugInManager()->unloadPlugIns();
  const QList<CXWindowController*> controllers = myWindowControllers_;
  myWindowControllers_.clear();
  windowControllers_.clear();
  for (CXWindowController* controller : controllers) delete controller;
  db_.reset();
  QVLog::log(QVLog::kDebug, QStringLiteral("Deallocating %1").arg(QStringLiteral("CXDocument")), kComponent);
}

void CXDocument::initWithType(const QString&) {
  newDocument_ = true;
  edited_ = true;
}

void CXDocument::makeWindowControllers() {
  if (newDocument_) openSetupWindow();
}

void CXDocument::openSetupWindow() {
  docController_ = std::make_unique<NewDocumentWindowController>();
  docController_->initWithStations(stationClassNames(), this);
}

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

// A package refused for what it holds, not for damage: the error says that nothing of it was
// changed and what the user can do, never that the file is corrupt.
void sayRefused(Error& error, const QString& remedy) {
  error.recoverySuggestion = QStringLiteral("Nothing of the Site Document was changed. ") + remedy;
}

}  // namespace

OptionalError CXDocument::readFromURL(const QString& path, const QString&) {
  const QString packagePath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (!QFileInfo::exists(packagePath)) return QuorvaneErrors::fileDoesntExist();
  // The package is checked and read through its folder held open: what is read, and what SQLite
  // opens, is what was checked there, whatever is put at a name (or at the package's) meanwhile.
  const std::shared_ptr<DBSiteFolder> package = DBSiteFolder::open(packagePath);
  if (!package) {
    QVLog::log(QVLog::kError, QStringLiteral("Refusing %1: it is no folder that can be read").arg(packagePath),
               kComponent);
    Error error = CirroluxErrors::cannotOpenDatabase();
    error.failureReason = QStringLiteral("The Site Document is no folder that can be read.");
    return error;
  }
  // Nothing of a package is read through a link, and SQLite opens no file that has a name
  // outside the package or is no file: opening and then saving it would overwrite whatever the
  // link leads to, and a pipe would stall every store.
  if (const std::optional<CXSitePackage::RefusedEntry> refused = CXSitePackage::refusedEntry(*package)) {
    QVLog::log(QVLog::kError,
               QStringLiteral("Refusing %1: its entry \"%2\" %3").arg(packagePath, refused->entry, refused->reason),
               kComponent);
    Error error = CXSitePackage::isDatabaseEntry(refused->entry) ? CirroluxErrors::cannotOpenDatabase()
                                                                 : CirroluxErrors::siteDocumentLoadFailure();
    error.failureReason =
        QStringLiteral("The entry \"%1\" of the Site Document %2.").arg(refused->entry, refused->reason);
    sayRefused(error, QStringLiteral("Put a regular file of its own at the entry's name, or take the entry away."));
    return error;
  }
  // Whether the database is a file, as checked: what has its name later is not asked.
  const std::optional<struct stat> database = package->status(CXSitePackage::kDatabaseEntry);
  const bool databaseIsFile = database && S_ISREG(database->st_mode);
  if (entriesCheckedHook()) entriesCheckedHook()(packagePath);
  bookmarkedURL_ = packagePath;
  const QString databasePath = packagePath + QLatin1Char('/') + CXSitePackage::kDatabaseEntry;
  // The database opens on a helper thread while this one reads the windows: reading them touches
  // no table (the agent gets the database once both are done). At a start the helper first loads
  // the list of the system's fonts, which the windows' first text waits for and which takes
  // longer than anything before it. The database's failure is said first, as when it opened
  // before the windows.
  std::future<bool> opening = std::async(std::launch::async, [this, databasePath, databaseIsFile, package] {
    QFontDatabase::families();
    return databaseIsFile && db_->openDatabaseToJudge(databasePath, package) == 0;
  });
  QString problem;
  std::optional<QStringList> frames;
  const bool windowsRead = readWindows(*package, &problem, frames);
  // A package without its database would open with an empty history that the next save
  // would write as the site's.
  if (!opening.get()) {
    QVLog::log(QVLog::kError, QStringLiteral("Cannot open the database of %1").arg(packagePath), kComponent);
    Error error = CirroluxErrors::cannotOpenDatabase();
    if (const QString swapped = package->problem(); !swapped.isEmpty()) error.failureReason = swapped;
    return error;
  }
  if (OptionalError refused = refusedTables(packagePath)) return refused;
  if (!windowsRead) {
    Error error = CirroluxErrors::siteDocumentLoadFailure();
    if (!problem.isEmpty()) error.failureReason = problem;
    return error;
  }
  // The whole package is judged before anything is written to the database, so a package
  // refused now keeps every byte it came with.
  if (AgentWindowController* agentWindow = agentWindowController(); agentWindow && agentWindow->agent()) {
    db_->judgeTables(agentWindow->agent()->properties());
    if (OptionalError refused = refusedTables(packagePath)) return refused;
  }
  if (db_->beginWriting() != 0) {
    QVLog::log(QVLog::kError, QStringLiteral("Cannot write the database of %1").arg(packagePath), kComponent);
    Error error = CirroluxErrors::cannotOpenDatabase();
    if (const QString swapped = package->problem(); !swapped.isEmpty()) error.failureReason = swapped;
    return error;
  }
  attachWindows(frames);
  // The agent's tables, made or refused as the package was read.
  if (OptionalError refused = refusedTables(packagePath)) return refused;
  fileName_ = packagePath;
  newDocument_ = false;
  edited_ = false;
  emit fileNameChanged(fileName_);
  // A save killed while it built a package beside this one left it there, hidden.
  SaveStaging::removeAbandoned(QFileInfo(packagePath).absolutePath());
  return std::nullopt;
}

OptionalError CXDocument::refusedTables(const QString& packagePath) const {
  // A table that no statement may touch would fail every store of its property, seen only in
  // the log: a database that holds one is no site this program wrote.
  const QList<DBRefusal> refusals = db_->refusals();
  if (refusals.isEmpty()) return std::nullopt;
  QStringList reasons;
  for (const DBRefusal& refusal : refusals)
    reasons.append(QStringLiteral("The table \"%1\" of its database is refused: %2.").arg(refusal.table, refusal.reason));
  QVLog::log(QVLog::kError, QStringLiteral("Refusing %1: %2").arg(packagePath, reasons.join(QLatin1Char(' '))),
             kComponent);
  Error error = CirroluxErrors::cannotOpenDatabase();
  error.failureReason = reasons.join(QLatin1Char(' '));
  // The file may well be sound: what is refused is a table of another program's making.
  sayRefused(error, QStringLiteral("Remove what is refused from its database, or open the site in the program that "
                                   "wrote it."));
  return error;
}

bool CXDocument::readFromFileWrapper(const QString& packagePath, QString* problem) {
  std::optional<QStringList> frames;
  const std::shared_ptr<DBSiteFolder> package = DBSiteFolder::open(packagePath);
  if (!package || !readWindows(*package, problem, frames)) return false;
  attachWindows(frames);
  return true;
}

bool CXDocument::readWindows(const DBSiteFolder& package, QString* problem, std::optional<QStringList>& frames) {
  const QString& packagePath = package.path();
  const bool ignorePositions = UserDefaults::standard().boolForKey(QStringLiteral("IgnoreWindowPositions"));
  // An entry too large to be the site's (or that cannot be read) fails the open; none is read whole
  // past its bound.
  bool unreadable = false;
  auto readEntry = [&](const QString& name) -> std::optional<QByteArray> {
    QString why;
    std::optional<QByteArray> data = CXSitePackage::readEntry(package, name, &why);
    if (!why.isEmpty()) {
      unreadable = true;
      if (problem) *problem = why;
    }
    return data;
  };

  if (const std::optional<QByteArray> data = readEntry(CXSitePackage::kVersionInfoEntry)) {
    bool valid = false;
    versionInfo_ = CXSitePackage::decodeVersionInfo(*data, &valid);
    if (!valid) QVLog::log(QVLog::kWarning, QStringLiteral("VersionInfo of %1 is damaged").arg(packagePath), kComponent);
    if (!versionInfo_) versionInfo_ = CXSitePackage::currentVersionInfo();
  }
  if (unreadable) return false;

  // The window list is the one entry a site cannot open without; each way it fails is said,
  // naming it. (The other two may be absent; none is there as anything but a file.)
  const auto failWindows = [&](const QString& why) {
    const QString text = QStringLiteral("The entry \"%1\" of the Site Document %2.").arg(CXSitePackage::kWindowsEntry, why);
    QVLog::log(QVLog::kError, QStringLiteral("%1: %2").arg(packagePath, text), kComponent);
    if (problem) *problem = text;
    return false;
  };
  const std::optional<QByteArray> windowsData = readEntry(CXSitePackage::kWindowsEntry);
  if (!windowsData) {
    if (unreadable) return false;
    return failWindows(package.status(CXSitePackage::kWindowsEntry) ? QStringLiteral("is not a regular file")
                                                                    : QStringLiteral("is missing"));
  }
  auto decoded = CXSitePackage::decodeWindows(*windowsData);
  if (!decoded) return failWindows(QStringLiteral("is damaged: it holds no list of windows"));
  // Unknown classes decoded to nothing already; whatever is left but no window controller
  // is dropped too.
  QList<CXWindowController*> controllers;
  for (std::unique_ptr<Archivable>& object : *decoded) {
    if (auto* controller = dynamic_cast<CXWindowController*>(object.get())) {
      object.release();
      controllers.append(controller);
    }
  }
  // Opening with no window would leave a document the user cannot see or close.
  if (controllers.isEmpty()) return failWindows(QStringLiteral("holds no window this build can open"));
  for (CXWindowController* controller : controllers) {
    controller->setParent(this);
    controller->setDocument(this);
    connect(controller, &CXWindowController::windowDidClose, this, &CXDocument::controllerWindowClosed);
    myWindowControllers_.append(controller);
    if (controller->showing()) windowControllers_.append(controller);
  }

  frames.reset();
  if (!ignorePositions) {
    if (const std::optional<QByteArray> data = readEntry(CXSitePackage::kWindowFramesEntry))
      frames = CXSitePackage::decodeWindowFrames(*data);
    if (unreadable) return false;
    if (frames && frames->size() != myWindowControllers_.size()) frames.reset();
  }
  return true;
}

void CXDocument::attachWindows(const std::optional<QStringList>& frames) {
  AgentWindowController* agentWindow = agentWindowController();
  if (agentWindow && agentWindow->agent()) {
    adoptAgent(agentWindow->agent());
    db_->createDatabaseTables(agent_->properties());
  }
  if (frames) {
    for (qsizetype i = 0; i < myWindowControllers_.size(); ++i) applyFrame(myWindowControllers_[i], frames->at(i));
  }
}

void CXDocument::applyFrame(CXWindowController* controller, const QString& frameText) {
  const std::optional<QRectF> stored = CXSitePackage::rectFromString(frameText);
  if (!stored || stored->width() <= 0 || stored->height() <= 0) return;
  // Measured from the bottom edge of the screen it was saved on: the place it had there.
  const QRect frame = CXSitePackage::windowRectFromStoredRect(
      *stored, controller->frameScreenHeight().value_or(CXWindowController::primaryScreenHeight()));
  controller->setFrame(frame, false, !windowSystemPlacesWindows());
}

void CXDocument::adoptAgent(WeatherAgent* agent) {
  agent_ = agent;
  agent->setScriptingContainer(this);
  agent->setDb(db_.get());
  emit agentChanged(agent);
}

void CXDocument::showWindows() {
  for (CXWindowController* controller : QList<CXWindowController*>(windowControllers_)) controller->showWindow(this);
}

// ---------------------------------------------------------------------------------------------
// Saving

QStringList CXDocument::currentFrames() const {
  QStringList frames;
  const int height = CXWindowController::primaryScreenHeight();
  for (CXWindowController* controller : myWindowControllers_)
    frames.append(
        CXSitePackage::stringFromRect(CXSitePackage::storedRectFromWindowRect(controller->keptFrame(), height)));
  return frames;
}

QList<QPair<QString, QByteArray>> CXDocument::packageEntries() const {
  // Whatever road led here, a number field still being typed in hands on only a value it takes.
  CXNumberFormatter::takeEditsInProgress();
  std::vector<const Archivable*> controllers;
  for (CXWindowController* controller : myWindowControllers_) controllers.push_back(controller);
  return {
      {CXSitePackage::kVersionInfoEntry, CXSitePackage::versionInfoArchive(versionInfo_)},
      {CXSitePackage::kWindowsEntry, CXSitePackage::windowsArchive(controllers)},
      {CXSitePackage::kWindowFramesEntry, CXSitePackage::windowFramesArchive(currentFrames())},
  };
}

OptionalError CXDocument::saveFailure(const QString& target, QString problem, const QString& staging) const {
  QVLog::log(QVLog::kError, QStringLiteral("Saving %1 failed: %2").arg(target, problem), kComponent);
  // The user knows the package by the name and folder chosen, not by the hidden folder a save
  // is built in.
  if (!staging.isEmpty() && staging != target) problem.replace(staging, target);
  const QString name = QFileInfo(target).completeBaseName();
  return Error(kCirroluxErrorDomain, -1,
               QStringLiteral("The site \"%1\" could not be saved.").arg(name.isEmpty() ? displayName() : name), problem,
               QStringLiteral("The site as it was last saved is unchanged. Check the folder %1 and try again.")
                   .arg(QFileInfo(target).absolutePath()));
}

bool CXDocument::copyDatabase(const QString& destination, const QString& siteName, QString* problem) {
  std::unique_ptr<DBFileCopy> copy = db_->beginFileCopy(destination);
  if (!copy) {
    // A store in memory (a new site) or a file without a write-ahead log: SQLite's own copy,
    // with no reading stored meanwhile.
    if (const int rc = db_->writeToPath(destination); rc != 0) {
      *problem = QStringLiteral("The database cannot be written to %1 (SQLite error %2).").arg(destination).arg(rc);
      return false;
    }
    return true;
  }
  // The file is copied on a thread of its own while the station's readings go on being stored;
  // a copy that takes longer than a moment shows how far it is.
  std::atomic<qint64> done{0};
  const qint64 total = copy->size();
  bool copied = false;
  std::atomic<bool> finished{false};
  QEventLoop loop;
  std::thread worker([&] {
    copied = copy->copy([&done](qint64 bytes, qint64 all) {
      done = bytes;
      if (const CopyProgressHook& hook = copyProgressHook()) hook(bytes, all);
    });
    finished = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  std::unique_ptr<QProgressDialog> dialog;
  QTimer progress;
  const auto showProgress = [&] {
    if (!dialog) {
      dialog = std::make_unique<QProgressDialog>(tr("Saving \u201c%1\u201d\u2026").arg(siteName), QString(), 0, 1000);
      dialog->setWindowTitle(tr("Saving"));
      dialog->setWindowModality(Qt::ApplicationModal);
      dialog->setMinimumDuration(0);
      dialog->setAutoClose(false);
      dialog->setAutoReset(false);
      dialog->show();
      progress.setInterval(100);
    }
    const qint64 bytes = done;
    dialog->setValue(total > 0 ? int(bytes * 1000 / total) : 0);
    emit saveProgressChanged(bytes, total);
  };
  connect(&progress, &QTimer::timeout, &loop, showProgress);
  progress.setInterval(saveProgressDelay());
  progress.start();
  if (saveProgressDelay() == 0) showProgress();
  // Showing the dialog may have run the loop's quit already, which only ever follows the end.
  if (!finished) loop.exec();
  worker.join();
  if (dialog) showProgress();
  if (!copied) {
    *problem = copy->error();
    return false;
  }
  if (const int rc = db_->finishFileCopy(*copy); rc != 0) {
    *problem = copy->error().isEmpty()
                   ? QStringLiteral("The database cannot be written to %1 (SQLite error %2).").arg(destination).arg(rc)
                   : copy->error();
    return false;
  }
  return true;
}

OptionalError CXDocument::writeSafelyToURL(const QString& path) {
  // A save that shows its progress lets the event loop run; a second save meanwhile waits for
  // nothing and would move the database under the first.
  if (saving_) return saveFailure(path, QStringLiteral("The site is being saved already."));
  saving_ = true;
  const auto saved = qScopeGuard([this] {
    saving_ = false;
    if (closeAfterSave_) QTimer::singleShot(0, this, [this] { close(saveBeforeDeferredClose_); });
  });
  QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString suffix = QLatin1Char('.') + CXSitePackage::kPackageExtension;
  if (!target.endsWith(suffix)) target += suffix;
  if (OptionalError refused = refusedSaveTarget(target)) return refused;
  const QFileInfo targetInfo(target);
  initialSave_ = fileName_.isEmpty() || !targetInfo.exists();

  // No read of the database may run while its file is being written or moved.
  db_->waitForOperationsToFinish();
  db_->queue().setSuspended(true);
  const auto resume = qScopeGuard([this] { db_->queue().setSuspended(false); });

  const QList<QPair<QString, QByteArray>> entries = packageEntries();
  const QString databaseInTarget = target + QLatin1Char('/') + CXSitePackage::kDatabaseEntry;
  const bool inPlace = !initialSave_ && targetInfo.isDir() && !db_->isInMemory() &&
                       sameFile(db_->databaseName(), databaseInTarget);
  if (OptionalError failed = inPlace ? writeInPlace(target, entries) : writeWholePackage(target, entries))
    return failed;
  // The history must be in the package that was just called saved.
  if (!QFileInfo(databaseInTarget).isFile() || !sameFile(db_->databaseName(), databaseInTarget))
    return saveFailure(target, QStringLiteral("The database is not in %1.").arg(target));

  if (fileName_ != target) {
    fileName_ = target;
    emit fileNameChanged(fileName_);
  }
  edited_ = false;
  initialSave_ = false;
  return std::nullopt;
}

OptionalError CXDocument::refusedSaveTarget(const QString& target) const {
  // A site holds no other: a package inside one would be lost to the user and copied along at
  // every save of the outer one.
  if (const QString outer = CXSitePanel::packageAt(target); outer != target)
    return saveFailure(target,
                       QStringLiteral("%1 lies inside the site %2; a site cannot hold another.").arg(target, outer));
  // Another open site at the name would lose its database under its own windows.
  if (CXDocument* other = CXDocumentController::sharedDocumentController().documentForPath(target);
      other && other != this)
    return saveFailure(target, QStringLiteral("The site %1 is open; close it before replacing it.").arg(target));
  return std::nullopt;
}

OptionalError CXDocument::writeInPlace(const QString& target, const QList<QPair<QString, QByteArray>>& entries) {
  // SQLite writes the database and its companions in place: none may have a name outside.
  if (const std::optional<CXSitePackage::RefusedEntry> refused = CXSitePackage::refusedDatabaseEntry(target))
    return saveFailure(
        target, QStringLiteral("The entry \"%1\" of the Site Document %2.").arg(refused->entry, refused->reason));
  QString problem;
  if (!CXSitePackage::writeEntries(target, entries, &problem)) return saveFailure(target, problem);
  return std::nullopt;
}

OptionalError CXDocument::writeWholePackage(const QString& target, const QList<QPair<QString, QByteArray>>& entries) {
  // A whole new package, built beside the target and put at its name only when it is complete
  // and on the disk: the name shows the old package or the new one, whole, also when the program
  // is killed midway. What had the name goes: a link itself, never what it leads to.
  // What a killed save left in the folder goes first; the lock on this one's staging folder tells
  // every other save and cleaner that it is alive.
  const QFileInfo targetInfo(target);
  SaveStaging::removeAbandoned(targetInfo.absolutePath());
  SaveStaging stagingLock;
  QString problem;
  if (!stagingLock.create(target, &problem)) {
    QVLog::log(QVLog::kError, problem, kComponent);
    return saveFailure(
        target,
        QStringLiteral("%1 cannot be created in the folder %2.").arg(targetInfo.fileName(), targetInfo.absolutePath()));
  }
  const QString staging = stagingLock.path();
  const QString stagedDatabase = staging + QLatin1Char('/') + CXSitePackage::kDatabaseEntry;
  if (!CXSitePackage::writeEntries(staging, entries, &problem) ||
      !copyDatabase(stagedDatabase, targetInfo.completeBaseName(), &problem) ||
      !CXSitePackage::syncFolder(staging, &problem)) {
    PathReplacement::removeName(staging);
    return saveFailure(target, problem, staging);
  }
  if (!PathReplacement::putInPlace(staging, target, &problem)) {
    QVLog::log(QVLog::kError, problem, kComponent);
    return keepStaged(target, staging, std::move(stagingLock));
  }
  if (movedHook()) movedHook()(target);
  // Opened again only as the file just written, in the package's folder: whoever can write the
  // folder can put a link at the database's name after the move. The store then carries on
  // with the file it has open, and the next save writes it whole.
  if (db_->setDatabaseName(target + QLatin1Char('/') + CXSitePackage::kDatabaseEntry) != 0) {
    const QString why = db_->fileProblem();
    return saveFailure(target,
                       why.isEmpty() ? QStringLiteral("The database cannot be opened in %1.").arg(target) : why);
  }
  return std::nullopt;
}

OptionalError CXDocument::keepStaged(const QString& target, const QString& staging, SaveStaging stagingLock) {
  // The site lives on in the staged package; nothing is lost. It goes to a name of its own that
  // no cleaner of killed saves takes for one.
  const QString kept = keptStagingName(target);
  const QString savedAs =
      !kept.isEmpty() && ::rename(QFile::encodeName(staging).constData(), QFile::encodeName(kept).constData()) == 0
          ? kept
          : staging;
  if (savedAs == staging) keptStaging_ = std::make_unique<SaveStaging>(std::move(stagingLock));
  fileName_ = savedAs;
  emit fileNameChanged(fileName_);
  return saveFailure(target, QStringLiteral("%1 cannot be replaced; the site was saved as %2.").arg(target, savedAs));
}

OptionalError CXDocument::saveDocument() {
  if (!fileName_.isEmpty()) return writeSafelyToURL(fileName_);
  runModalSavePanel();
  return std::nullopt;
}

OptionalError CXDocument::saveDocumentAs() {
  if (fileName_.isEmpty()) return saveDocument();
  const QString path = runSavePanel(displayName(), tr("Save As"), QFileInfo(fileName_).absolutePath());
  if (path.isEmpty()) return std::nullopt;
  return writeSafelyToURL(path);
}

bool CXDocument::canCloseDocument() {
  if (!fileName_.isEmpty()) {
    if (OptionalError error = writeSafelyToURL(fileName_)) CXAlert::showError(*error);
    edited_ = false;
  }
  return true;
}

void CXDocument::shouldCloseWindowController(CXWindowController* controller) {
  auto* agentWindow = qobject_cast<AgentWindowController*>(controller);
  if (!agentWindow || !agent_ || !agent_->archiveDownloadMode()) return;
  agentWindow->stopAgent(true);
  agentWindow->setStartAgentAtStartup(true);
}

void CXDocument::close(bool saveFirst) {
  if (closed_ || closing_) return;
  if (saving_) {
    closeAfterSave_ = true;
    saveBeforeDeferredClose_ = saveFirst;
    return;
  }
  closing_ = true;
  if (saveFirst) canCloseDocument();
  if (agent_ && agent_->isRunning()) agent_->stop();
  if (docController_) docController_->closeWindow();
  for (CXWindowController* controller : myWindowControllers_) controller->closeWindow();
  closed_ = true;
  emit documentClosed(this);
  deleteLater();
}

QString CXDocument::displayName() const {
  if (fileName_.isEmpty()) return tr("Untitled");
  return QFileInfo(fileName_).completeBaseName();
}

// ---------------------------------------------------------------------------------------------
// New sites

QStringList CXDocument::allStationClassNames(bool includeWMR100) {
  QStringList names;
  for (const StationDriverDescriptor* row : StationDriverRegistry::instance().chooserDescriptors())
    if (includeWMR100 || row->offeredWhenSetting.isEmpty()) names.append(row->className);
  return names;
}

QStringList CXDocument::stationClassNames() {
  QStringList names;
  const UserDefaults& defaults = UserDefaults::standard();
  for (const StationDriverDescriptor* row : StationDriverRegistry::instance().chooserDescriptors())
    if (row->offeredWhenSetting.isEmpty() || defaults.boolForKey(row->offeredWhenSetting)) names.append(row->className);
  return names;
}

QString CXDocument::proposedFileName() const {
  const QString family = docController_ ? docController_->viewController()->selectedAgent() : QString();
  return QStringLiteral("My %1").arg(family);
}

int CXDocument::saveProgressDelay() { return saveProgressDelayMs(); }
void CXDocument::setSaveProgressDelayForTesting(int milliseconds) { saveProgressDelayMs() = milliseconds; }
void CXDocument::setCopyProgressHookForTesting(CopyProgressHook hook) {
  copyProgressHook() = std::move(hook);
}

void CXDocument::setSavePanelRunner(SavePanelRunner runner) { savePanelRunner() = std::move(runner); }

void CXDocument::setEntriesCheckedHookForTesting(EntriesCheckedHook hook) {
  entriesCheckedHook() = std::move(hook);
}

void CXDocument::setPackageMovedHookForTesting(EntriesCheckedHook hook) {
  movedHook() = std::move(hook);
}

void CXDocument::runModalSavePanel() {
  for (;;) {
    const QString path = runSavePanel(proposedFileName(), tr("Save New Site"), QString());
    if (path.isEmpty()) {
      documentDidSave(false);
      return;
    }
    if (OptionalError error = writeSafelyToURL(path)) {
      CXAlert::showError(*error);
      continue;  // the panel again: the user may choose another place or cancel
    }
    documentDidSave(true);
    return;
  }
}

void CXDocument::documentDidSave(bool saved) {
  if (!saved) {
    close();
    return;
  }
  if (!docController_) return;
  NewDocumentViewController* chooser = docController_->viewController();
  setupNewAgent(chooser->selectedClass(), chooser->useMetric());
}

void CXDocument::setupNewAgent(const QString& className, bool metric) {
  std::unique_ptr<Archivable> made(ClassRegistry::instance().create(className));
  std::unique_ptr<WeatherAgent> agent(dynamic_cast<WeatherAgent*>(made.get()));
  if (!agent) {
    QVLog::log(QVLog::kError, QStringLiteral("No station agent of class %1").arg(className), kComponent);
    return;
  }
  made.release();
  if (!agent->initWithDB(db_.get())) {
    QVLog::log(QVLog::kError, QStringLiteral("The new %1 could not be set up").arg(className), kComponent);
    return;
  }
  newDocument_ = false;
  WeatherAgent* raw = agent.get();
  raw->setScriptingContainer(this);
  auto* agentWindow = new AgentWindowController;
  agentWindow->initWithAgent(std::move(agent));
  addWindowController(agentWindow);
  agent_ = raw;
  raw->setDb(db_.get());
  showWindowOfClass(QStringLiteral("AgentWindowController"));
  if (metric) raw->setToMetricUnits();
  emit agentChanged(raw);
  // The first save wrote a package without the agent; a crash before the next save would
  // leave one that cannot be opened.
  if (OptionalError error = saveDocument()) CXAlert::showError(*error);
}

// ---------------------------------------------------------------------------------------------
// Registry

void CXDocument::addWindowController(QObject* controller) {
  if (auto* windowController = qobject_cast<CXWindowController*>(controller)) addWindowController(windowController);
}

void CXDocument::addWindowController(CXWindowController* controller) {
  if (!controller) return;
  if (!windowControllers_.contains(controller)) windowControllers_.append(controller);
  if (!myWindowControllers_.contains(controller)) {
    myWindowControllers_.append(controller);
    controller->setParent(this);
    controller->setDocument(this);
    connect(controller, &CXWindowController::windowDidClose, this, &CXDocument::controllerWindowClosed);
    emit windowControllerAdded(controller);
  }
}

void CXDocument::removeWindowController(CXWindowController* controller) {
  windowControllers_.removeAll(controller);
  if (controller && controller->isDisposable()) {
    myWindowControllers_.removeAll(controller);
    controller->deleteLater();
  }
}

void CXDocument::controllerWindowClosed(CXWindowController* controller) {
  if (closing_ || closed_) return;
  if (qobject_cast<AgentWindowController*>(controller)) {
    close();
    return;
  }
  removeWindowController(controller);
}

QList<CXWindowController*> CXDocument::windowsOfClass(const QString& className) const {
  QList<CXWindowController*> result;
  for (CXWindowController* controller : windowControllers_)
    if (controller->isKindOfClass(className)) result.append(controller);
  return result;
}

CXWindowController* CXDocument::windowOfClass(const QString& className) const {
  for (CXWindowController* controller : myWindowControllers_)
    if (controller->isKindOfClass(className)) return controller;
  return nullptr;
}

AgentWindowController* CXDocument::agentWindowController() const {
  for (CXWindowController* controller : myWindowControllers_)
    if (auto* agentWindow = qobject_cast<AgentWindowController*>(controller)) return agentWindow;
  return nullptr;
}

CXWindowController* CXDocument::createController(const QString& className) {
  std::unique_ptr<Archivable> made(ClassRegistry::instance().create(className));
  auto* controller = dynamic_cast<CXWindowController*>(made.get());
  if (!controller) {
    QVLog::log(QVLog::kInfo, QStringLiteral("This build has no window of class %1").arg(className), kComponent);
    return nullptr;
  }
  made.release();
  return controller;
}

CXWindowController* CXDocument::obtainWindowOfClass(const QString& className) {
  CXWindowController* controller = windowOfClass(className);
  if (!controller) {
    controller = createController(className);
    if (!controller) return nullptr;
    controller->initWithAgent(agent_);
  }
  addWindowController(controller);
  return controller;
}

void CXDocument::showWindowOfClass(const QString& className) {
  if (CXWindowController* controller = obtainWindowOfClass(className)) controller->showWindow(this);
}

const QList<CXDocument::ShowAction>& CXDocument::showActions() {
  static const QList<ShowAction> actions{
      {tr("Agent"), QStringLiteral("AgentWindowController"), &CXDocument::showAgentWindow},
      {tr("Instruments"), QString(), &CXDocument::showWeatherInstrumentWindow},
      {tr("Properties"), QStringLiteral("WeatherPropertiesWindowController"), &CXDocument::showWeatherPropertiesWindow},
      {tr("Summary"), QStringLiteral("WeatherSummaryWindowController"), &CXDocument::showWeatherSummaryWindow},
      {tr("Notes"), QStringLiteral("WeatherNotesWindowController"), &CXDocument::showWeatherNotesWindow},
      {tr("Rules"), QStringLiteral("CXRulesWindowController"), &CXDocument::showRulesWindow},
      {tr("Data Custodian"), QStringLiteral("DataCustodianWindowController"), &CXDocument::showDataCustodianWindow},
      {tr("Radar"), QStringLiteral("RadarWindowController"), &CXDocument::showRadarWindow},
      {tr("Clock"), QStringLiteral("ClockWindowController"), &CXDocument::showClockWindow},
      {tr("Database Report"), QStringLiteral("DatabaseReportWindowController"), &CXDocument::showDatabaseReportWindow},
      {tr("Site Report"), QStringLiteral("SiteReportWindowController"), &CXDocument::showSiteReportWindow},
  };
  return actions;
}

void CXDocument::showAgentWindow() { showWindowOfClass(QStringLiteral("AgentWindowController")); }
void CXDocument::showRadarWindow() { showWindowOfClass(QStringLiteral("RadarWindowController")); }
void CXDocument::showClockWindow() { showWindowOfClass(QStringLiteral("ClockWindowController")); }
void CXDocument::showDatabaseReportWindow() { showWindowOfClass(QStringLiteral("DatabaseReportWindowController")); }
void CXDocument::showSiteReportWindow() { showWindowOfClass(QStringLiteral("SiteReportWindowController")); }
void CXDocument::showWeatherPropertiesWindow() {
  showWindowOfClass(QStringLiteral("WeatherPropertiesWindowController"));
}
void CXDocument::showWeatherSummaryWindow() { showWindowOfClass(QStringLiteral("WeatherSummaryWindowController")); }
void CXDocument::showWeatherNotesWindow() { showWindowOfClass(QStringLiteral("WeatherNotesWindowController")); }
void CXDocument::showRulesWindow() { showWindowOfClass(QStringLiteral("CXRulesWindowController")); }
void CXDocument::showDataCustodianWindow() { showWindowOfClass(QStringLiteral("DataCustodianWindowController")); }

void CXDocument::showWeatherInstrumentWindow() {
  if (!agent_) return;
  const QStringList classes = agent_->instrumentWindowClasses();
  if (classes.isEmpty()) return;
  showWindowOfClass(classes.first());
}

qint64 CXDocument::nextExtremaNumber() { return extremaCounter()++; }
void CXDocument::resetExtremaCounterForTesting() { extremaCounter() = 1; }

CXWindowController* CXDocument::showExtremaReportWindow() {
  const QString className = QStringLiteral("ExtremaReportWindowController");
  if (!ClassRegistry::instance().isRegistered(className)) {
    QVLog::log(QVLog::kInfo, QStringLiteral("This build has no window of class %1").arg(className), kComponent);
    return nullptr;
  }
  QStringList taken;
  for (CXWindowController* controller : myWindowControllers_)
    if (controller->isKindOfClass(className)) taken.append(controller->windowTitle());
  QString title;
  do {
    title = QStringLiteral("Extrema Report %1").arg(nextExtremaNumber());
  } while (taken.contains(title));
  CXWindowController* controller = createController(className);
  if (!controller) return nullptr;
  controller->initWithAgent(agent_, title);
  addWindowController(controller);
  controller->showWindow(this);
  return controller;
}

// ---------------------------------------------------------------------------------------------
// Graphs

QString CXDocument::graphTitleForProperties(const QList<CXProperty*>& properties) {
  if (properties.isEmpty()) return {};
  if (properties.size() == 1) return properties[0]->name();
  if (properties.size() == 2) return QStringLiteral("%1, %2").arg(properties[0]->name(), properties[1]->name());
  return QStringLiteral("%1, %2, ...").arg(properties[0]->name(), properties[1]->name());
}

QString CXDocument::uniqueTitle(const QString& base, const QStringList& taken) {
  QString title = base;
  for (qint64 n = 1; taken.contains(title); ++n) title = QStringLiteral("%1 (%2)").arg(base).arg(n);
  return title;
}

CXWindowController* CXDocument::showGraphWindow(const std::optional<QString>& title,
                                                const QList<CXProperty*>& properties,
                                                const std::optional<QDateTime>& from,
                                                const std::optional<QDateTime>& to) {
  const QString className = QStringLiteral("PlotWindowController");
  if (!ClassRegistry::instance().isRegistered(className)) {
    QVLog::log(QVLog::kInfo, QStringLiteral("This build has no window of class %1").arg(className), kComponent);
    return nullptr;
  }
  QString base = title ? *title : graphTitleForProperties(properties);
  QString unique = base;
  if (!base.isEmpty()) {
    QStringList taken;
    for (CXWindowController* controller : myWindowControllers_)
      if (controller->isKindOfClass(className)) taken.append(controller->windowTitle());
    unique = uniqueTitle(base, taken);
  }
  QStringList tables;
  for (CXProperty* property : properties) tables.append(property->propertyName());
  CXWindowController* controller = createController(className);
  if (!controller) return nullptr;
  controller->initWithAgent(agent_, unique, tables, from, to);
  addWindowController(controller);
  controller->showWindow(this);
  return controller;
}

QMenu* CXDocument::createGraphMenu(QWidget* parent) {
  auto* menu = new QMenu(QStringLiteral("Graph Window Menu"), parent);
  addGraphItemsOnFirstShow(menu);
  return menu;
}

void CXDocument::addGraphItemsOnFirstShow(QMenu* menu) {
  connect(
      menu, &QMenu::aboutToShow, this,
      [this, menu] {
        QPointer<CXDocument> self(this);
        menu->addAction(QStringLiteral("Today's Temperatures"), menu, [self] {
          if (self) self->graphTodaysTemperatures();
        });
        menu->addAction(QStringLiteral("Yesterday's Temperatures"), menu, [self] {
          if (self) self->graphYesterdaysTemperatures();
        });
        menu->addSeparator();
        if (!agent_) return;
        for (CXProperty* property : agent_->properties()) {
          if (property->type() == kCXStringPropertyType) continue;
          QAction* item = menu->addAction(property->name());
          item->setData(property->propertyName());
          connect(item, &QAction::triggered, this, [self, item] {
            if (self) self->graphWindowFromMenu(item);
          });
        }
      },
      Qt::SingleShotConnection);
}

// Each day from its own first moment: a day whose midnight a daylight-saving change skips starts
// at 01:00, and the day after it still starts at 00:00.
namespace {
QDate localToday() { return Clock::now().toLocalTime().date(); }
}  // namespace

void CXDocument::graphTodaysTemperatures() {
  if (!agent_) return;
  showGraphWindow(QStringLiteral("Today's Temperatures"), agent_->temperatureProperties(), localToday().startOfDay(),
                  localToday().addDays(1).startOfDay());
}

void CXDocument::graphYesterdaysTemperatures() {
  if (!agent_) return;
  showGraphWindow(QStringLiteral("Yesterday's Temperatures"), agent_->temperatureProperties(),
                  localToday().addDays(-1).startOfDay(), localToday().startOfDay());
}

void CXDocument::graphTodaysWind() {
  if (!agent_) return;
  showGraphWindow(QStringLiteral("Today's Wind"), agent_->windProperties(), localToday().startOfDay(),
                  localToday().addDays(1).startOfDay());
}

void CXDocument::graphWindowFromMenu(QAction* item) {
  if (!agent_ || !item) return;
  CXProperty* property = agent_->propertyForKey(item->data().toString());
  if (!property) return;
  showGraphWindow(property->name(), {property}, std::nullopt, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Other actions

void CXDocument::cascade() {
  AgentWindowController* agentWindow = agentWindowController();
  if (!agentWindow || !agentWindow->isWindowLoaded()) return;
  // Each window goes below and to the right of the one before, by about a title bar.
  const int step = 22;
  QPoint next = agentWindow->frame().topLeft() + QPoint(step, step);
  for (CXWindowController* controller : myWindowControllers_) {
    if (controller == agentWindow || !controller->isWindowVisible()) continue;
    QWidget* w = controller->window();
    w->raise();
    w->move(next);
    next += QPoint(step, step);
  }
}

QString CXDocument::xmlDescription() const {
  QString text = QStringLiteral("<document>");
  text += QStringLiteral("<name>%1</name>").arg(QVString::stringByEscapingXMLText(fileName_));
  if (agent_) text += agent_->xmlDescription();
  text += QStringLiteral("</document>");
  return text;
}

QString CXDocument::jsonDescription() const {
  QString text = QStringLiteral("\"document\": {");
  text += QStringLiteral("\"name\": \"%1\",").arg(QVString::stringByEscapingJSONString(fileName_));
  if (agent_) text += agent_->jsonDescription();
  text += QStringLiteral("}");
  return text;
}

bool CXDocument::windowSystemPlacesWindows() {
  if (placesWindowsOverride()) return *placesWindowsOverride();
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void CXDocument::setWindowSystemPlacesWindowsForTesting(std::optional<bool> places) {
  placesWindowsOverride() = places;
}
