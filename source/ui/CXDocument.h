#pragma once
// The site document: one station agent with its settings, the site's windows and its database,
// stored as the package "<name>.cxsite" (see CXSitePackage.h for the entries).
//
// Opening reads the database first, then the archived window controllers ("Windows"), takes the
// agent from the agent window, restores the frames ("WindowFrames") and creates any missing
// table. Saving in place rewrites the three archive entries with QSaveFile beside the open
// database, which never leaves the package; a save to a new place writes a whole new package
// (the database file copied as it was when the save began, on a thread of its own while the
// readings go on being stored, and then what they added) before it takes the old one's place,
// showing its progress when it takes longer than a second. A save that cannot write an entry
// says so and leaves the old package as it was.
//
// A new site asks for its station family and units, is saved, and only then gets its agent and
// agent window; it is saved again at once so that the package always holds the agent.
//
// The registry (`myWindowControllers`) holds every window controller of the site, shown or not;
// the open list holds those whose windows belong to the document now. Closed disposable windows
// (graphs, extrema reports) leave the registry; the others are stored closed.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "Agents/WeatherAgent.h"
#include "Error.h"
#include "Widgets/ui/CXNamedDocument.h"

class AgentWindowController;
class CXDocumentWindows;
class CXProperty;
class CXSiteDocumentWindows;
class CXWindowController;
class DBManager;
class DBSiteFolder;
class SaveStaging;
class NewDocumentWindowController;
class QAction;
class QMenu;

class CXDocument : public CXNamedDocument {
  Q_OBJECT
 public:
  CXDocument();
  ~CXDocument() override;

  // A new site (File New, welcome window): marked changed, `newDocument`.
  void initWithType(const QString& type);
  // For a new document, opens the station chooser.
  void makeWindowControllers();
  void openSetupWindow();

  // ---- open and save ----------------------------------------------------------------------
  OptionalError readFromURL(const QString& path, const QString& type = {});
  // On failure `problem` says why, when the package itself gave a reason (an entry too large).
  bool readFromFileWrapper(const QString& packagePath, QString* problem = nullptr);
  OptionalError writeSafelyToURL(const QString& path);
  // In place when the document has a location; else the save panel.
  OptionalError saveDocument();
  // File > Save As: the save panel (which asks before replacing a site there), then the whole
  // site written to the place chosen, which the document then lives in. Nothing when cancelled;
  // a site never saved is saved as Save does it.
  OptionalError saveDocumentAs();
  // Saves a document with a location silently, so closing never asks; answers whether the
  // document may close (always: a failed save is shown, and the database keeps its rows).
  bool canCloseDocument();
  // The agent window is about to close: an agent downloading its station's archive is stopped
  // at once and marked to start when the site is next opened.
  void shouldCloseWindowController(CXWindowController* controller);
  // Closes every window and the document; the document deletes itself later. A document that
  // was just saved (the quit saves first) closes without saving again.
  void close(bool saveFirst = true);
  bool isClosed() const { return closed_; }
  // Shows the open list's windows (after an open).
  void showWindows();

  QString fileName() const { return fileName_; }
  QString displayName() const override;
  bool isDocumentEdited() const { return edited_; }
  void updateChangeCount() { edited_ = true; }
  bool newDocument() const { return newDocument_; }
  bool initialSave() const { return initialSave_; }
  QString bookmarkedURL() const { return bookmarkedURL_; }
  std::optional<QVariantMap> versionInfo() const { return versionInfo_; }
  WeatherAgent* agent() const { return agent_; }
  DBManager* db() const { return db_.get(); }
  // What the instrument views reach this site's graph and custodian windows through while the
  // site is in front.
  CXDocumentWindows& documentWindows() const;
  NewDocumentWindowController* docController() const { return docController_.get(); }

  // ---- the new-site flow --------------------------------------------------------------------
  // The station families offered for a new site: the registered drivers' rows that have a place
  // in the chooser, in its order, each whose row names a setting only while that setting is on.
  static QStringList stationClassNames();
  // The same rows whatever the settings say when `includeWMR100` (the Oregon Scientific WMR100
  // is the family offered only when its setting is on); without those families otherwise.
  static QStringList allStationClassNames(bool includeWMR100);
  void runModalSavePanel();
  // "My %@" with the chooser's family name.
  QString proposedFileName() const;
  void documentDidSave(bool saved);
  void setupNewAgent(const QString& className, bool metric);

  // How long a save to a new place runs before it shows its progress (a second).
  static int saveProgressDelay();
  static void setSaveProgressDelayForTesting(int milliseconds);
  // Called on the copying thread after each piece of a database copied to a new place (the
  // bytes copied, the bytes in all), so a test can hold the copy midway. Empty for none.
  using CopyProgressHook = std::function<void(qint64 done, qint64 total)>;
  static void setCopyProgressHookForTesting(CopyProgressHook hook);

  // What shows the save panel: answers the chosen path, or empty when the user cancelled.
  using SavePanelRunner = std::function<QString(const QString& proposedName)>;
  static void setSavePanelRunner(SavePanelRunner runner);

  // Called on the opening thread when a package's entries have been checked and before anything
  // of it is opened (the package's path): the moment at which a local writer could put something
  // else at an entry's name. Empty for none.
  using EntriesCheckedHook = std::function<void(const QString& packagePath)>;
  static void setEntriesCheckedHookForTesting(EntriesCheckedHook hook);
  // Called when a save has moved the new package into place (its path), before the store opens
  // its database there: the moment at which a local writer could put a link at its name.
  static void setPackageMovedHookForTesting(EntriesCheckedHook hook);

  // ---- the registry ---------------------------------------------------------------------------
  const QList<CXWindowController*>& myWindowControllers() const { return myWindowControllers_; }
  const QList<CXWindowController*>& windowControllers() const { return windowControllers_; }
  Q_INVOKABLE void addWindowController(QObject* controller);
  void addWindowController(CXWindowController* controller);
  void removeWindowController(CXWindowController* controller);
  QList<CXWindowController*> windowsOfClass(const QString& className) const;
  CXWindowController* windowOfClass(const QString& className) const;
  CXWindowController* obtainWindowOfClass(const QString& className);
  void showWindowOfClass(const QString& className);
  AgentWindowController* agentWindowController() const;

  // ---- show actions ---------------------------------------------------------------------------
  void showAgentWindow();
  void showRadarWindow();
  void showClockWindow();
  void showDatabaseReportWindow();
  void showSiteReportWindow();
  void showWeatherPropertiesWindow();
  void showWeatherSummaryWindow();
  void showWeatherNotesWindow();
  void showRulesWindow();
  void showDataCustodianWindow();
  void showWeatherInstrumentWindow();
  CXWindowController* showExtremaReportWindow();
  // The show actions by menu title and window class, in menu order.
  struct ShowAction {
    QString title;
    QString className;
    void (CXDocument::*action)();
  };
  static const QList<ShowAction>& showActions();

  // ---- graphs ---------------------------------------------------------------------------------
  CXWindowController* showGraphWindow(const std::optional<QString>& title, const QList<CXProperty*>& properties,
                                      const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);
  // The title a graph of these properties gets: "" for none, the name, "%@, %@", "%@, %@, ...".
  static QString graphTitleForProperties(const QList<CXProperty*>& properties);
  // `base`, or "%@ (%ld)" with 1, 2, 3 ... while the title is taken.
  static QString uniqueTitle(const QString& base, const QStringList& taken);
  // The graph menu: today's and yesterday's temperatures, then a graph of each number property.
  // Its items are made as it first opens (one a property, and a window has two such menus).
  QMenu* createGraphMenu(QWidget* parent = nullptr);
  void addGraphItemsOnFirstShow(QMenu* menu);
  void graphTodaysTemperatures();
  void graphYesterdaysTemperatures();
  void graphTodaysWind();
  void graphWindowFromMenu(QAction* item);

  // ---- extrema report numbering, shared by every document of the process.
  static qint64 nextExtremaNumber();
  static void resetExtremaCounterForTesting();

  void cascade();

  QString xmlDescription() const;
  QString jsonDescription() const;

  // Where the window system lets programs place windows (not under Wayland): positions are
  // restored; elsewhere only sizes.
  static bool windowSystemPlacesWindows();
  static void setWindowSystemPlacesWindowsForTesting(std::optional<bool> places);

 signals:
  void documentClosed(CXDocument* document);
  void windowControllerAdded(CXWindowController* controller);
  // The site has its agent (opened, or a new site set up).
  void agentChanged(WeatherAgent* agent);
  // While a save to a new place shows its progress: the database's bytes copied, of all.
  void saveProgressChanged(qint64 done, qint64 total);

 private:
  QList<QPair<QString, QByteArray>> packageEntries() const;
  // The error that refuses the package when its database holds tables no statement may touch.
  OptionalError refusedTables(const QString& packagePath) const;
  QStringList currentFrames() const;
  // The database's whole content at `destination`, where the store then carries on.
  bool copyDatabase(const QString& destination, const QString& siteName, QString* problem);
  OptionalError saveFailure(const QString& target, QString problem, const QString& staging = QString()) const;
  // The steps of writeSafelyToURL: a place no save may write to (inside another site, or an open
  // site's); the entries rewritten in the package the database is in; a whole package staged
  // beside the target and put at its name; a staged package that could not be put there kept.
  OptionalError refusedSaveTarget(const QString& target) const;
  OptionalError writeInPlace(const QString& target, const QList<QPair<QString, QByteArray>>& entries);
  OptionalError writeWholePackage(const QString& target, const QList<QPair<QString, QByteArray>>& entries);
  OptionalError keepStaged(const QString& target, const QString& staging, SaveStaging stagingLock);
  void adoptAgent(WeatherAgent* agent);
  // The two halves of readFromFileWrapper: the windows made from the package (and the frames it
  // keeps for them), using no table; then the agent given the database and the frames applied.
  bool readWindows(const DBSiteFolder& package, QString* problem, std::optional<QStringList>& frames);
  void attachWindows(const std::optional<QStringList>& frames);
  void controllerWindowClosed(CXWindowController* controller);
  void applyFrame(CXWindowController* controller, const QString& frameText);
  CXWindowController* createController(const QString& className);

  std::unique_ptr<DBManager> db_;
  QPointer<WeatherAgent> agent_;
  bool newDocument_ = false;
  bool initialSave_ = false;
  QString bookmarkedURL_;
  std::unique_ptr<NewDocumentWindowController> docController_;
  std::optional<QVariantMap> versionInfo_;
  QList<CXWindowController*> myWindowControllers_;
  QList<CXWindowController*> windowControllers_;
  QString fileName_;
  bool edited_ = false;
  bool closed_ = false;
  bool closing_ = false;
  bool saving_ = false;
  bool closeAfterSave_ = false;
  bool saveBeforeDeferredClose_ = true;  // what the close asked for
  std::unique_ptr<CXSiteDocumentWindows> documentWindows_;
  // The staging folder a failed save left the site in, held while the site is open there.
  std::unique_ptr<SaveStaging> keptStaging_;
};
