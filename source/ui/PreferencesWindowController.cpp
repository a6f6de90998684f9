#include "PreferencesWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "Widgets/ui/CXDesktopServices.h"
#include "Widgets/ui/CXNumberFormatter.h"
#include "QVLog.h"
#include "QVUpdateController.h"
#include "QVWrappingLabel.h"
#include "UserDefaults.h"

namespace {

constexpr int kWindowWidth = 520;
constexpr int kDefaultHTTPPort = 8000;
const QString kUserGuideDefault = QStringLiteral("https://www.cirrolux.org/guide");
const QString kRemoveLogsKey = QStringLiteral("removeLogsPeriodically");
const QString kLogStateKey = QStringLiteral("logState");
const QString kLogLevelKey = QStringLiteral("logLevel");
const QString kLogStandardErrorKey = QStringLiteral("logStandardError");
const QString kLogDaysToKeepKey = QStringLiteral("logDaysToKeep");

// The port the built-in server listens on, from its setting; a setting that is no port gives the
// server's default rather than an address nobody asked for.
int httpPort() {
  bool ok = false;
  const int port = UserDefaults::standard().stringForKey(PreferencesWindowController::kHTTPPortKey).trimmed().toInt(&ok);
  return ok && port >= 1 && port <= 65535 ? port : kDefaultHTTPPort;
}

QCheckBox* boundCheckBox(const QString& text, const QString& key, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(key);
  UserDefaults::standard().observe(key, box, [box](const QVariant&) {
    const QSignalBlocker quiet(box);
    box->setChecked(UserDefaults::standard().boolForKey(box->objectName()));
  }, true);
  QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { UserDefaults::standard().setValue(key, on); });
  return box;
}

// Panes keep the height their contents need, so that the window fits each one exactly.
QWidget* finishPane(QWidget* pane) {
  pane->setFixedWidth(kWindowWidth);
  pane->setFixedHeight(pane->sizeHint().height());
  return pane;
}

}  // namespace

const QList<PreferencesWindowController::PaneInfo>& PreferencesWindowController::panes() {
  static const QList<PaneInfo> table = {
      {Pane::WebServer, QStringLiteral("WebServer"), QStringLiteral("WebServer")},
      {Pane::Graph, QStringLiteral("Graph"), QStringLiteral("Graph")},
      {Pane::Log, QStringLiteral("Logging"), QStringLiteral("Log")},
      {Pane::Update, QStringLiteral("Update"), QStringLiteral("Update")},
  };
  return table;
}

const PreferencesWindowController::PaneInfo& PreferencesWindowController::info(Pane pane) {
  for (const PaneInfo& entry : panes())
    if (entry.pane == pane) return entry;
  return panes().front();
}

const PreferencesWindowController::PaneInfo& PreferencesWindowController::paneForStoredText(const QString& storedText) {
  for (const PaneInfo& entry : panes())
    if (entry.storedText == storedText) return entry;
  return panes().front();
}

QString PreferencesWindowController::updateFeedURL(bool preRelease) { return preRelease ? kPreReleaseFeedURL : kReleaseFeedURL; }

void PreferencesWindowController::applyUpdateFeed(bool preRelease) {
  UserDefaults::standard().setValue(QVUpdateController::kFeedURLKey, updateFeedURL(preRelease));
}

QRect PreferencesWindowController::resizedWindowFrame(const QRect& windowFrame, int containerHeight, int newPaneHeight) {
  const int chrome = windowFrame.height() - containerHeight;
  return QRect(windowFrame.x(), windowFrame.y(), windowFrame.width(), newPaneHeight + chrome);
}

void PreferencesWindowController::initializeDefaults() {
  UserDefaults::standard().registerDefaults({{kLastPaneKey, QStringLiteral("WebServer")},
                                             {kUserGuideKey, kUserGuideDefault}});
}

PreferencesWindowController::PreferencesWindowController(QObject* parent) : QObject(parent) {
  initializeDefaults();
  buildWindow();
  awakeFromNib();
  // Centred on the screen where the window system lets a program place its windows.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    QRect frame = window_->geometry();
    frame.moveCenter(area.center());
    window_->move(frame.topLeft());
  }
  showWindow();
}

PreferencesWindowController::~PreferencesWindowController() { delete window_.data(); }

void PreferencesWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void PreferencesWindowController::buildWindow() {
  window_ = new QMainWindow;
  window_->setWindowTitle(tr("Preferences"));
  window_->setObjectName(QStringLiteral("PreferencesWindow"));

  toolbar_ = new QToolBar(window_);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar_->toggleViewAction()->setVisible(false);
  window_->addToolBar(Qt::TopToolBarArea, toolbar_);
  window_->setContextMenuPolicy(Qt::NoContextMenu);
  toolbarItems_ = new QActionGroup(toolbar_);
  toolbarItems_->setExclusive(true);

  struct Item {
    Pane pane;
    QString label;
    QStyle::StandardPixmap icon;
  };
  const Item items[] = {
      {Pane::WebServer, tr("Web Server"), QStyle::SP_DriveNetIcon},
      {Pane::Graph, tr("Graphs"), QStyle::SP_FileDialogDetailedView},
      {Pane::Log, tr("Logging"), QStyle::SP_FileDialogContentsView},
      {Pane::Update, tr("Updates"), QStyle::SP_BrowserReload},
  };
  for (const Item& item : items) {
    QAction* action = toolbar_->addAction(window_->style()->standardIcon(item.icon), item.label);
    action->setObjectName(info(item.pane).toolbarIdentifier);
    action->setCheckable(true);
    toolbarItems_->addAction(action);
    const Pane pane = item.pane;
    connect(action, &QAction::triggered, this, [this, pane] { showPane(pane); });
  }

  containerView_ = new QWidget(window_);
  containerView_->setObjectName(QStringLiteral("containerView"));
  auto* containerLayout = new QVBoxLayout(containerView_);
  containerLayout->setContentsMargins(0, 0, 0, 0);
  window_->setCentralWidget(containerView_);
  shelf_ = new QWidget(window_);
  shelf_->hide();

  webServerView_ = buildWebServerPane();
  graphView_ = buildGraphPane();
  logView_ = buildLogPane();
  updateView_ = buildUpdatePane();
  for (QWidget* pane : {webServerView_.data(), graphView_.data(), logView_.data(), updateView_.data()}) {
    pane->setParent(shelf_);
    pane->hide();
  }
  window_->setFixedWidth(kWindowWidth);
}

QWidget* PreferencesWindowController::buildWebServerPane() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("webServerView"));
  auto* layout = new QVBoxLayout(pane);
  layout->addWidget(boundCheckBox(tr("Share the current readings of the open sites over HTTP"), kShareViaHTTPKey, pane));

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Port:"), pane));
  auto* port = new QLineEdit(pane);
  port->setObjectName(kHTTPPortKey);
  // Five characters at most, counted without the blanks around them (the formatter keeps the limit).
  port->setMaxLength(5);
  CXNumberFormatter::attach(port, tr("The port"), CXNumberFormatter::Range::wholeNumbers(1, 65535),
                            [](const QString& text) { UserDefaults::standard().setValue(kHTTPPortKey, text); });
  port->setFixedWidth(80);
  UserDefaults::standard().observe(kHTTPPortKey, port, [port](const QVariant&) {
    port->setText(QString::number(httpPort()));
  }, true);
  row->addWidget(port);
  row->addStretch(1);
  auto* visit = new QPushButton(tr("Visit Server"), pane);
  visit->setObjectName(QStringLiteral("visitServer"));
  connect(visit, &QPushButton::clicked, this, &PreferencesWindowController::visitServer);
  row->addWidget(visit);
  auto* help = new QPushButton(tr("Help"), pane);
  help->setObjectName(QStringLiteral("httpHelp"));
  connect(help, &QPushButton::clicked, this, &PreferencesWindowController::httpHelpButtonAction);
  row->addWidget(help);
  layout->addLayout(row);

  auto* note = new QVWrappingLabel(tr("Browsers and programs on your network read the XML, JSON and HTML pages of each open "
                             "site from this port."),
                          pane);
  layout->addWidget(note);
  return finishPane(pane);
}

QWidget* PreferencesWindowController::buildGraphPane() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("graphView"));
  auto* layout = new QVBoxLayout(pane);
  auto* note = new QVWrappingLabel(tr("Each graph window keeps its own period, colours and line styles with its site. Open a "
                             "graph from the Graphs menu of a site window; each property's graph colour is set in "
                             "the site's property list."),
                          pane);
  layout->addWidget(note);
  return finishPane(pane);
}

QWidget* PreferencesWindowController::buildLogPane() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("logView"));
  auto* layout = new QVBoxLayout(pane);
  layout->addWidget(boundCheckBox(tr("Keep a log"), kLogStateKey, pane));

  auto* form = new QFormLayout;
  auto* level = new QComboBox(pane);
  level->setObjectName(kLogLevelKey);
  level->addItems(QVLog::logLevelNameArray());
  UserDefaults::standard().observe(kLogLevelKey, level, [level](const QVariant&) {
    const QSignalBlocker quiet(level);
    level->setCurrentIndex(QVLog::sharedLog()->logLevel());
  }, true);
  connect(level, &QComboBox::currentIndexChanged, level, [](int index) {
    if (index >= 0) UserDefaults::standard().setValue(kLogLevelKey, index);
  });
  form->addRow(tr("Log messages up to:"), level);

  auto* days = new CXNumberSpinBox(tr("The number of days"), CXNumberFormatter::Range::wholeNumbers(1, 3650), pane);
  days->setObjectName(kLogDaysToKeepKey);
  days->setSuffix(tr(" days"));
  UserDefaults::standard().observe(kLogDaysToKeepKey, days, [days](const QVariant&) {
    const QSignalBlocker quiet(days);
    const long long stored = UserDefaults::standard().integerForKey(kLogDaysToKeepKey);
    days->setValue(stored > 0 ? int(std::min<long long>(stored, 3650)) : 30);
  }, true);
  connect(days, &QSpinBox::valueChanged, days, [](int value) { UserDefaults::standard().setValue(kLogDaysToKeepKey, value); });
  form->addRow(tr("Keep logs for:"), days);
  layout->addLayout(form);

  layout->addWidget(boundCheckBox(tr("Remove older logs every night"), kRemoveLogsKey, pane));
  layout->addWidget(boundCheckBox(tr("Also write every message to standard error"), kLogStandardErrorKey, pane));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* show = new QPushButton(tr("Show Log"), pane);
  show->setObjectName(QStringLiteral("showConsole"));
  connect(show, &QPushButton::clicked, this, &PreferencesWindowController::showConsoleWindow);
  row->addWidget(show);
  layout->addLayout(row);
  return finishPane(pane);
}

QWidget* PreferencesWindowController::buildUpdatePane() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("updateView"));
  auto* layout = new QVBoxLayout(pane);
  preFlightSwitch_ = new QCheckBox(tr("Offer test builds before their release"), pane);
  preFlightSwitch_->setObjectName(kCheckForPreFlightBuildsKey);
  connect(preFlightSwitch_, &QCheckBox::toggled, this, &PreferencesWindowController::setCheckForPreFlightBuilds);
  layout->addWidget(preFlightSwitch_);
  auto* note = new QVWrappingLabel(tr("Test builds bring new stations and fixes sooner, and may hold new faults."), pane);
  layout->addWidget(note);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* check = new QPushButton(tr("Check Now"), pane);
  check->setObjectName(QStringLiteral("checkForUpdates"));
  connect(check, &QPushButton::clicked, this, [] { QVUpdateController::checkServerVersion(); });
  row->addWidget(check);
  layout->addLayout(row);
  return finishPane(pane);
}

void PreferencesWindowController::awakeFromNib() {
  UserDefaults& defaults = UserDefaults::standard();
  lastSelectedToolbarItemIdentifier_ = defaults.stringForKey(kLastPaneKey);
  setCheckForPreFlightBuilds(defaults.boolForKey(kCheckForPreFlightBuildsKey));
  showPane(paneForStoredText(lastSelectedToolbarItemIdentifier_).pane);
}

QWidget* PreferencesWindowController::paneView(Pane pane) const {
  switch (pane) {
    case Pane::WebServer: return webServerView_;
    case Pane::Graph: return graphView_;
    case Pane::Log: return logView_;
    case Pane::Update: return updateView_;
  }
  return webServerView_;
}

QString PreferencesWindowController::selectedToolbarItemIdentifier() const {
  const QAction* checked = toolbarItems_ ? toolbarItems_->checkedAction() : nullptr;
  return checked ? checked->objectName() : QString();
}

void PreferencesWindowController::showPane(Pane pane) {
  const PaneInfo& entry = info(pane);
  for (QAction* action : toolbarItems_->actions())
    if (action->objectName() == entry.toolbarIdentifier) action->setChecked(true);
  resizeView(containerView_, window_, paneView(pane));
  current_ = pane;
  lastSelectedToolbarItemIdentifier_ = entry.storedText;
  UserDefaults::standard().setValue(kLastPaneKey, entry.storedText);
}

void PreferencesWindowController::resizeView(QWidget* container, QMainWindow* window, QWidget* newPane) {
  if (!container || !window || !newPane || newPane == shownPane_) return;
  // Sizes as laid out now, also before the window was first shown.
  window->ensurePolished();
  if (window->layout()) window->layout()->activate();
  const QRect frame = window->geometry();
  const int containerHeight = container->height();
  if (shownPane_) {
    container->layout()->removeWidget(shownPane_);
    shownPane_->hide();
    shownPane_->setParent(shelf_);
  }
  const QRect next = resizedWindowFrame(frame, containerHeight, newPane->height());
  container->setFixedHeight(newPane->height());
  newPane->setParent(container);
  container->layout()->addWidget(newPane);
  newPane->show();
  shownPane_ = newPane;
  window->setFixedHeight(next.height());
  window->setGeometry(next);
}

void PreferencesWindowController::visitServer() {
  CXDesktopServices::openURL(QUrl(QStringLiteral("http://localhost:%1").arg(httpPort())));
}

void PreferencesWindowController::httpHelpButtonAction() {
  QString base = UserDefaults::standard().stringForKey(kUserGuideKey);
  while (base.endsWith(u'/')) base.chop(1);
  CXDesktopServices::openURL(QUrl(QStringLiteral("%1/doku.php?%2").arg(base, QStringLiteral("id=application_preferences"))));
}

void PreferencesWindowController::showConsoleWindow() {
  // Through the desktop opener, which tells the user when nothing can show the file.
  const QString path = QVLog::sharedLog()->logFilePath();
  if (!path.isEmpty()) CXDesktopServices::openURL(QUrl::fromLocalFile(path));
}

void PreferencesWindowController::setCheckForPreFlightBuilds(bool on) {
  checkForPreFlightBuilds_ = on;
  if (preFlightSwitch_) {
    const QSignalBlocker quiet(preFlightSwitch_);
    preFlightSwitch_->setChecked(on);
  }
  applyUpdateFeed(on);
  UserDefaults::standard().setValue(kCheckForPreFlightBuildsKey, on);
}
