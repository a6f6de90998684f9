#pragma once
// The Preferences window: a toolbar of four panes (web server, graphs, logging, software
// updates) over one container. The window remembers the last pane in
// "LastPreferencesToolbarItemSelected" and opens on it again; the text stored there is one of a
// fixed table (the logging pane stores "Log" while its toolbar item is "Logging"), and any other
// text opens the web-server pane. Swapping panes resizes the window to the new pane while its
// top edge stays in place.
//
// The update pane's switch chooses between the release feed and the pre-release feed of the
// update checker ("CheckForPreFlightBuilds"); the feed is set at once and again each time the
// window opens.

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <QActionGroup>
#include <QCheckBox>
#include <QToolBar>

class PreferencesWindowController : public QObject {
  Q_OBJECT

 public:
  enum class Pane { WebServer, Graph, Log, Update };
  struct PaneInfo {
    Pane pane;
    QString toolbarIdentifier;  // the toolbar item's identifier
    QString storedText;         // the text kept in kLastPaneKey
  };

  static inline const QString kLastPaneKey = QStringLiteral("LastPreferencesToolbarItemSelected");
  static inline const QString kCheckForPreFlightBuildsKey = QStringLiteral("CheckForPreFlightBuilds");
  static inline const QString kHTTPPortKey = QStringLiteral("httpPort");
  static inline const QString kShareViaHTTPKey = QStringLiteral("shareViaHTTP");
  // The base address of the online user guide.
  static inline const QString kUserGuideKey = QStringLiteral("UserGuideAddress");
  // The two feeds the application is published on.
  static inline const QString kReleaseFeedURL = QStringLiteral("https://www.cirrolux.org/appcast.xml");
  static inline const QString kPreReleaseFeedURL = QStringLiteral("https://www.cirrolux.org/appcast-prerelease.xml");

  // The four panes in toolbar order.
  static const QList<PaneInfo>& panes();
  static const PaneInfo& info(Pane pane);
  // The pane a stored text stands for; an unknown or missing text gives the web-server pane.
  static const PaneInfo& paneForStoredText(const QString& storedText);
  // The feed for the pre-release switch, and its application to the update checker's setting
  // (the application controller calls it at launch).
  static QString updateFeedURL(bool preRelease);
  static void applyUpdateFeed(bool preRelease);
  // The window frame after a pane swap, in screen coordinates with y growing downwards: x, width
  // and the top edge stay, the height becomes the new pane's plus what the window holds besides
  // its container.
  static QRect resizedWindowFrame(const QRect& windowFrame, int containerHeight, int newPaneHeight);
  // Registers "LastPreferencesToolbarItemSelected" = "WebServer" (done by the constructor too).
  static void initializeDefaults();

  // Builds the window, opens it on the remembered pane and shows it.
  explicit PreferencesWindowController(QObject* parent = nullptr);
  ~PreferencesWindowController() override;

  QMainWindow* window() const { return window_; }
  void showWindow();

  void showWebServerView() { showPane(Pane::WebServer); }
  void showGraphView() { showPane(Pane::Graph); }
  void showLogView() { showPane(Pane::Log); }
  void showUpdateView() { showPane(Pane::Update); }
  void showPane(Pane pane);
  Pane currentPane() const { return current_; }

  // Opens the built-in web server's own page.
  void visitServer();
  void httpHelpButtonAction();
  void showConsoleWindow();

  bool checkForPreFlightBuilds() const { return checkForPreFlightBuilds_; }
  void setCheckForPreFlightBuilds(bool on);

  QWidget* webServerView() const { return webServerView_; }
  QWidget* graphView() const { return graphView_; }
  QWidget* logView() const { return logView_; }
  QWidget* updateView() const { return updateView_; }
  QWidget* paneView(Pane pane) const;
  QToolBar* toolbar() const { return toolbar_; }
  QWidget* containerView() const { return containerView_; }
  QString lastSelectedToolbarItemIdentifier() const { return lastSelectedToolbarItemIdentifier_; }
  // The identifier of the toolbar item shown as selected.
  QString selectedToolbarItemIdentifier() const;

 private:
  void buildWindow();
  QWidget* buildWebServerPane();
  QWidget* buildGraphPane();
  QWidget* buildLogPane();
  QWidget* buildUpdatePane();
  void awakeFromNib();
  void resizeView(QWidget* container, QMainWindow* window, QWidget* newPane);

  QPointer<QMainWindow> window_;
  QPointer<QWidget> webServerView_;
  QPointer<QWidget> graphView_;
  QPointer<QWidget> logView_;
  QPointer<QWidget> updateView_;
  bool checkForPreFlightBuilds_ = false;
  QPointer<QToolBar> toolbar_;
  QString lastSelectedToolbarItemIdentifier_;
  QPointer<QWidget> containerView_;
  QPointer<QWidget> shelf_;
  QPointer<QWidget> shownPane_;
  QPointer<QActionGroup> toolbarItems_;
  QPointer<QCheckBox> preFlightSwitch_;
  Pane current_ = Pane::WebServer;
};
