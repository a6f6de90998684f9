#pragma once
// The agent window: the main window of a site document. It owns the document's station agent,
// which travels inside this controller's archive in the package, so an opened package hands the
// agent to the document through it. Closing it closes the document; it always reopens.
//
// Its toolbar swaps three views in one host area: "Agent" (the driver's settings pane, made by
// the name the agent's viewControllerClass() gives through AgentViewControllerRegistry, above
// the agent status pane), "Sharing" (one tab per upload service with its settings and status
// pane, and the built-in web server's, as SharingServices.cpp lists them) and "Site" (the site's
// name, place and elevation, a map button and a help button). Further items open the site's other
// windows through this window's own document, "Graphs" pulls down the document's graph menu, and
// the start/stop item starts and stops the agent, showing "Running" with a green light or
// "Stopped" with a red one.
//
// Archive keys (after the base's): "agent", "lastSelectedToolbarItemIdentifier" (absent:
// "Agent"), "lastTabSelected", "sharingLastTabSelected", "stationName", "viewController" (the
// settings pane, which archives its own "agent"), "startAgentAtStartup". The agent status pane
// is made afresh whenever the window loads, the service panes whenever the Sharing view is made
// (its first showing). A document saved while the
// agent ran reopens with the agent started.
//
// Web pages: every address is a setting (user defaults, see registerDefaults()); identifiers are
// percent-encoded as the path segment or query value they become, and only http and https
// addresses are ever handed to the desktop.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "Widgets/ui/CXWindowController.h"
#include "Error.h"

class AgentStatusViewController;
class AgentViewController;
class CXDocument;
class QAction;
class QActionGroup;
class QCheckBox;
class QHBoxLayout;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class QToolButton;
class QWidget;
struct SharingLink;
struct SharingTabDescriptor;
class StatusViewController;

class AgentWindowController : public CXWindowController, public AgentScriptingHandler {
  Q_OBJECT
 public:
  AgentWindowController();
  ~AgentWindowController() override;

  CX_ARCHIVED_AS("AgentWindowController")

  // Takes the agent (the controller owns it from here on) and makes its settings pane.
  void initWithAgent(std::unique_ptr<WeatherAgent> agent);
  using CXWindowController::initWithAgent;

  // "Agent - <name>".
  static QString windowTitleForDocumentDisplayName(const QString& displayName);

  // ---- start and stop ---------------------------------------------------------------------
  // Sends the agent start; an error is shown and returned, else the start-at-opening flag is set.
  OptionalError startAgent();
  OptionalError stopAgent() { return stopAgent(false); }
  // Stops the agent and clears the start-at-opening flag, unless shouldStop() refuses (then the
  // stop-cancelled error comes back and nothing else happens).
  OptionalError stopAgent(bool unconditionally);
  virtual bool shouldStop() const { return true; }
  // The toolbar's start/stop item: stops a running agent, else starts it (and stops it again
  // when the start failed).
  void startStop();
  // The stop warning: "Stop" cancels the agent's database work and stops it; "Don't Stop"
  // changes nothing.
  void alertUserOfRisksOfStoppingAgentWithTitle(const QString& title, const QString& message);
  static QString stopWarningText(const QString& message);
  // The status line a start that failed leaves in the agent pane.
  static QString startFailureStatus(const Error& error);
  OptionalError startAgentIfNeeded();
  bool startAgentAtStartup() const { return startAgentAtStartup_; }
  void setStartAgentAtStartup(bool on) { startAgentAtStartup_ = on; }

  // ---- views ------------------------------------------------------------------------------
  void showAgentView();
  void showSharingView();
  void showSiteView();
  // "Agent", "Sharing" or "Site"; another name shows the agent view.
  void showView(const QString& identifier);
  void showPropertiesView();
  void showInstrumentsView();
  void showDataCustodianView();
  void showSummaryView();
  void showLog();
  // Rebuilds the Graphs pull-down from `document`'s graph menu; nothing without a document.
  void updateGraphToolbarIconMenu(CXDocument* document);

  // ---- web pages --------------------------------------------------------------------------
  // The page a link of a service's sharing tab (archived under `serviceKey`) shows for `agent`:
  // the sign-up or home page where the identifier it needs is missing.
  static QUrl webPageURL(const SharingLink& link, const QString& serviceKey, const WeatherAgent* agent);
  // The user guide's page "page#section".
  static QUrl helpPageURL(const QString& topic);
  static QUrl sqlitePageURL();
  // The map of the site: its latitude, longitude and name; the map service's home page for a
  // site at 0, 0.
  static QUrl siteMapURL(const WeatherAgent& agent);
  // Hands an http or https address to the desktop; anything else is logged and dropped.
  static bool openWebPage(const QUrl& url);
  // The settings of the web addresses, with their values until the user changes them.
  static void registerDefaults();

  void showSiteMap();
  // The page of a service's sharing tab (SharingServices.cpp) for this window's agent.
  void visitWebPage(const SharingLink& link, const QString& serviceKey) {
    openWebPage(webPageURL(link, serviceKey, agent()));
  }
  void sqliteLogoClicked() { openWebPage(sqlitePageURL()); }
  void cwopLogoClicked() {}
  void helpPageAction(const QString& topic) { openWebPage(helpPageURL(topic)); }
  // Forwards to the settings pane.
  void helpButtonAction();

  // ---- scripting --------------------------------------------------------------------------
  void handleStartScriptCommand() override;
  void handleStopScriptCommand() override;

  // ---- accessors --------------------------------------------------------------------------
  AgentViewController* viewController() const { return viewController_.get(); }
  AgentStatusViewController* agentStatusViewController() const { return agentStatusViewController_.get(); }
  // The service panes in the order of uploadServices() (empty until the window has loaded); they
  // belong to the Sharing view, made by asking.
  QList<StatusViewController*> statusViewControllers();
  QString lastSelectedToolbarItemIdentifier() const { return lastSelectedToolbarItemIdentifier_; }
  QString stationName() const { return stationName_; }
  qint64 lastTabSelected() const { return lastTabSelected_; }
  qint64 sharingLastTabSelected() const { return sharingLastTabSelected_; }
  QToolBar* toolbar() const { return toolbar_; }
  QAction* toolbarItem(const QString& identifier) const;
  QAction* startStopToolbarItem() const { return startStopToolbarItem_; }
  QStackedWidget* hostView() const { return hostView_; }
  QWidget* agentView() const { return agentView_; }
  // The Sharing and Site views are made when first shown; asking for one (or for a part of the
  // Sharing view) makes it then, once the window has loaded.
  QWidget* shareView() { return ensureShareView(); }
  QWidget* siteView() { return ensureSiteView(); }
  // Whether the view has been made yet.
  bool isShareViewLoaded() const { return shareView_ != nullptr; }
  bool isSiteViewLoaded() const { return siteView_ != nullptr; }
  QWidget* agentSettingsView() const { return agentSettingsView_; }
  QWidget* agentStatusView() const { return agentStatusView_; }
  QTabWidget* sharingTabView() {
    ensureShareView();
    return sharingTabView_;
  }
  QWidget* httpStatusView() {
    ensureShareView();
    return httpStatusView_;
  }
  // The view shown in the host area.
  QWidget* shownView() const;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;

 private:
  void showStartFailure(const Error& error);
  void observeAgent();
  void runningChanged(bool running);
  void makeViewController();
  void swapTo(QWidget* target, const QString& identifier);
  QWidget* makeAgentView();
  QWidget* makeShareView();
  void addSharingTab(const SharingTabDescriptor& row);
  QCheckBox* makeShareSwitch(const QString& title, const QString& key, QWidget* tab);
  QHBoxLayout* makePageButtons(const SharingTabDescriptor& row, QWidget* tab);
  QWidget* makeSiteView();
  QWidget* ensureShareView();
  QWidget* ensureSiteView();
  void retitle();

  std::unique_ptr<WeatherAgent> ownedAgent_;
  std::unique_ptr<AgentViewController> viewController_;
  std::unique_ptr<AgentStatusViewController> agentStatusViewController_;
  // One per upload service, in the order of uploadServices().
  std::vector<std::unique_ptr<StatusViewController>> statusViewControllers_;
  QMetaObject::Connection runningObservation_;
  bool startAgentAtStartup_ = false;
  QString lastSelectedToolbarItemIdentifier_ = QStringLiteral("Agent");
  qint64 lastTabSelected_ = 0;
  qint64 sharingLastTabSelected_ = 0;
  QString stationName_;

  QToolBar* toolbar_ = nullptr;
  QActionGroup* viewItems_ = nullptr;
  QAction* startStopToolbarItem_ = nullptr;
  QStackedWidget* hostView_ = nullptr;
  QWidget* agentView_ = nullptr;
  QWidget* shareView_ = nullptr;
  QWidget* siteView_ = nullptr;
  QWidget* agentSettingsView_ = nullptr;
  QWidget* agentStatusView_ = nullptr;
  QTabWidget* sharingTabView_ = nullptr;
  QWidget* httpStatusView_ = nullptr;
  // The holders of the services' status panes, by the services' archive keys.
  QHash<QString, QWidget*> serviceStatusViews_;
};
