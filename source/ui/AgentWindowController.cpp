#include "AgentWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMetaProperty>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "AgentStatusViewController.h"
#include "Widgets/ui/AgentViewController.h"
#include "AgentViewControllerRegistry.h"
#include "Agents/CirroluxErrors.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "CXDocument.h"
#include "Widgets/ui/CXIdentifierFormatters.h"
#include "Widgets/ui/CXLedImage.h"
#include "Widgets/ui/CXNumberFormatter.h"
#include "Widgets/ui/CXReadOnlyField.h"
#include "DBManager.h"
#include "Documents/GCXWebDocuments.h"
#include "QVLog.h"
#include "QVWrappingLabel.h"
#include "Services/ServiceController.h"
#include "Services/ui/StatusViewController.h"
#include "SharingServices.h"
#include "TextNumber.h"
#include "UserDefaults.h"

namespace {

const char* const kComponent = "AgentWindowController";

const QString kAgent = QStringLiteral("Agent");
const QString kSharing = QStringLiteral("Sharing");
const QString kSite = QStringLiteral("Site");
const QString kGraphs = QStringLiteral("Graphs");
const QString kUserGuideAddressKey = QStringLiteral("UserGuideAddress");

const QString kSQLiteSiteKey = QStringLiteral("SQLiteWebSiteAddress");

QByteArray siteAddress(const QString& key) {
  QString base = UserDefaults::standard().stringForKey(key).trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base.toUtf8();
}

QUrl addressOf(const QString& key, const QByteArray& encodedPath) {
  return QUrl::fromEncoded(siteAddress(key) + encodedPath);
}

QByteArray queryValue(const QString& text) { return UploadAddress::percentEncoded(text); }

// The identifier (the Qt property `property`) of the service archived under `serviceKey`, or empty
// while the agent or the service is missing.
QString identifier(const WeatherAgent* agent, const char* serviceKey, const char* property) {
  const UploadService* service = agent ? agent->service(QLatin1String(serviceKey)) : nullptr;
  return service ? service->property(property).toString().trimmed() : QString();
}

// One field of the window bound to a Qt property of one of the agent's services: the field shows
// the property and follows its change signal; what the user types goes back into the property.
// The object is looked up again when the agent replaces a service.
class PropertyBinding : public QObject {
  Q_OBJECT
 public:
  PropertyBinding(QWidget* field, std::function<QObject*()> target, const char* property)
      : QObject(field), field_(field), target_(std::move(target)), property_(property) {
    if (auto* edit = qobject_cast<QLineEdit*>(field))
      connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) { write(text); });
    else if (auto* box = qobject_cast<QCheckBox*>(field))
      connect(box, &QCheckBox::toggled, this, [this](bool on) { write(on); });
    rebind();
  }

  Q_SLOT void rebind() {
    disconnect(observation_);
    object_ = target_ ? target_() : nullptr;
    field_->setEnabled(object_ != nullptr);
    if (!object_) return;
    const QMetaObject* meta = object_->metaObject();
    const int index = meta->indexOfProperty(property_);
    if (index < 0) return;
    const QMetaProperty property = meta->property(index);
    if (property.hasNotifySignal())
      observation_ = connect(object_, property.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("refresh()")));
    refresh();
  }

  Q_SLOT void refresh() {
    if (!object_) return;
    const QVariant value = object_->property(property_);
    if (auto* edit = qobject_cast<QLineEdit*>(field_.data())) {
      if (edit->text() != value.toString()) edit->setText(value.toString());
    } else if (auto* box = qobject_cast<QCheckBox*>(field_.data())) {
      const QSignalBlocker quiet(box);
      box->setChecked(value.toBool());
    }
  }

 private:
  void write(const QVariant& value) {
    if (object_) object_->setProperty(property_, value);
  }

  QPointer<QWidget> field_;
  std::function<QObject*()> target_;
  const char* property_;
  QPointer<QObject> object_;
  QMetaObject::Connection observation_;
};

QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  return button;
}

QPushButton* helpButton(QWidget* parent) {
  auto* button = linkButton(QStringLiteral("?"), parent);
  button->setObjectName(QStringLiteral("helpButton"));
  button->setToolTip(QObject::tr("Help"));
  button->setFixedWidth(28);
  return button;
}

// A field bound to the Qt property `property` of the agent's service of `serviceKey`, looked up
// again whenever the agent replaces its services.
void bindToService(QWidget* field, WeatherAgent* agent, const QString& serviceKey, const char* property) {
  QPointer<WeatherAgent> guarded(agent);
  auto* binding = new PropertyBinding(
      field, [guarded, serviceKey]() -> QObject* { return guarded ? guarded->service(serviceKey) : nullptr; },
      property);
  if (agent) QObject::connect(agent, &WeatherAgent::servicesChanged, binding, &PropertyBinding::rebind);
}

// A sharing tab's fields, each bound to its service.
QFormLayout* makeServiceFields(const SharingTabDescriptor& row, QWidget* tab, WeatherAgent* agent) {
  auto* form = new QFormLayout;
  for (const SharingField& f : row.fields) {
    auto* edit = new QLineEdit(tab);
    edit->setObjectName(f.objectName);
    if (f.validator) {
      QValidator* validator = f.validator();
      validator->setParent(edit);
      edit->setValidator(validator);
    }
    if (f.secret) edit->setEchoMode(QLineEdit::Password);
    if (f.readOnly) {
      setShownReadOnly(edit);
      edit->setToolTip(
          AgentWindowController::tr("The server the service uses; it is a setting of the program, not of the site."));
    }
    bindToService(edit, agent, row.serviceKey, f.property);
    form->addRow(AgentWindowController::tr(f.label), edit);
  }
  return form;
}

// A sharing tab's choices of what its service shares.
QHBoxLayout* makeShareChoices(const SharingTabDescriptor& row, QWidget* tab, WeatherAgent* agent) {
  auto* choices = new QHBoxLayout;
  for (const SharingSwitch& choice : row.switches) {
    auto* box = new QCheckBox(AgentWindowController::tr(choice.label), tab);
    box->setObjectName(QLatin1String(choice.property));
    bindToService(box, agent, row.serviceKey, choice.property);
    choices->addWidget(box);
  }
  choices->addStretch();
  return choices;
}

}  // namespace

AgentWindowController::AgentWindowController() { registerDefaults(); }

AgentWindowController::~AgentWindowController() {
  QVLog::log(QVLog::kDebug, QStringLiteral("Deallocating %1").arg(QStringLiteral("AgentWindowController")), kComponent);
  disconnect(runningObservation_);
  lastSelectedToolbarItemIdentifier_.clear();
  agentStatusViewController_.reset();
  statusViewControllers_.clear();
  if (ownedAgent_ && ownedAgent_->agentWindowControllerScriptingReference() == this)
    ownedAgent_->setAgentWindowControllerScriptingReference(nullptr);
  if (ownedAgent_ && ownedAgent_->isRunning()) ownedAgent_->stop();
  startAgentAtStartup_ = false;
  viewController_.reset();
  ownedAgent_.reset();
}

void AgentWindowController::registerDefaults() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  QVariantMap defaults{
      {kUserGuideAddressKey, QStringLiteral("https://www.cirrolux.org/guide")},
      {GCXWebDocuments::kMapServiceAddressKey, GCXWebDocuments::kDefaultMapServiceAddress},
      {kSQLiteSiteKey, QStringLiteral("https://www.sqlite.org")},
  };
  for (const SharingWebSite& site : sharingWebSites()) defaults.insert(site.key, site.defaultAddress);
  UserDefaults::standard().registerDefaults(defaults);
}

// ---------------------------------------------------------------------------------------------
// Set-up and archive

void AgentWindowController::initWithAgent(std::unique_ptr<WeatherAgent> agent) {
  ownedAgent_ = std::move(agent);
  CXWindowController::initWithAgent(ownedAgent_.get());
  if (ownedAgent_) {
    ownedAgent_->setAgentWindowControllerScriptingReference(this);
    stationName_ = ownedAgent_->stationName();
  }
  makeViewController();
  observeAgent();
  lastSelectedToolbarItemIdentifier_ = kAgent;
}

void AgentWindowController::makeViewController() {
  viewController_.reset();
  if (!ownedAgent_) return;
  const QString className = ownedAgent_->viewControllerClass();
  viewController_ = AgentViewControllerRegistry::instance().create(className);
  if (!viewController_ && !className.isEmpty()) {
    QVLog::log(QVLog::kInfo, QStringLiteral("This build has no settings pane of class %1").arg(className), kComponent);
  }
  if (viewController_) viewController_->initWithAgent(ownedAgent_.get());
}

void AgentWindowController::observeAgent() {
  disconnect(runningObservation_);
  if (ownedAgent_)
    runningObservation_ =
        connect(ownedAgent_.get(), &WeatherAgent::isRunningChanged, this, &AgentWindowController::runningChanged);
}

void AgentWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  // The agent window always reopens with its document.
  coder.encodeBool(QStringLiteral("showing"), true);
  coder.encodeObject(QStringLiteral("agent"), ownedAgent_.get());
  coder.encodeString(QStringLiteral("lastSelectedToolbarItemIdentifier"), lastSelectedToolbarItemIdentifier_);
  coder.encodeInt(QStringLiteral("lastTabSelected"), lastTabSelected_);
  coder.encodeInt(QStringLiteral("sharingLastTabSelected"), sharingLastTabSelected_);
  coder.encodeString(QStringLiteral("stationName"), agent() ? agent()->stationName() : stationName_);
  if (viewController_) coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
  coder.encodeBool(QStringLiteral("startAgentAtStartup"), startAgentAtStartup_);
}

void AgentWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  ownedAgent_ = coder.decodeOwnedObject<WeatherAgent>(QStringLiteral("agent"));
  CXWindowController::initWithAgent(ownedAgent_.get());
  if (ownedAgent_) ownedAgent_->setAgentWindowControllerScriptingReference(this);
  lastSelectedToolbarItemIdentifier_ =
      coder.decodeString(QStringLiteral("lastSelectedToolbarItemIdentifier"), kAgent);
  lastTabSelected_ = coder.decodeInt(QStringLiteral("lastTabSelected"));
  sharingLastTabSelected_ = coder.decodeInt(QStringLiteral("sharingLastTabSelected"));
  stationName_ = coder.decodeString(QStringLiteral("stationName"));
  viewController_ = coder.decodeOwnedObject<AgentViewController>(QStringLiteral("viewController"));
  // A stored pane for another agent than the window's (a damaged document) is not kept.
  if (viewController_ && viewController_->agent() != ownedAgent_.get()) viewController_.reset();
  // A package written before this build had the driver's pane gets one now.
  if (!viewController_) makeViewController();
  startAgentAtStartup_ = coder.decodeBool(QStringLiteral("startAgentAtStartup"));
  observeAgent();
}

QString AgentWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
  return QStringLiteral("Agent - %1").arg(displayName);
}

void AgentWindowController::retitle() {
  if (document()) setWindowTitleText(windowTitleForDocumentDisplayName(document()->displayName()));
}

// ---------------------------------------------------------------------------------------------
// Start and stop

OptionalError AgentWindowController::startAgent() {
  if (!agent()) return std::nullopt;
  if (OptionalError error = agent()->start()) {
    showStartFailure(*error);
    CXAlert::showError(*error, isWindowLoaded() ? window() : nullptr);
    return error;
  }
  startAgentAtStartup_ = true;
  return std::nullopt;
}

OptionalError AgentWindowController::stopAgent(bool unconditionally) {
  if (!unconditionally && !shouldStop()) return CirroluxErrors::stopCancelled();
  if (agent()) agent()->stop();
  startAgentAtStartup_ = false;
  return std::nullopt;
}

void AgentWindowController::startStop() {
  if (agent() && agent()->isRunning()) {
    stopAgent();
    return;
  }
  if (OptionalError error = startAgent()) {
    stopAgent();
    // The stop wrote "Agent stopped."; the pane goes on saying why the start failed.
    showStartFailure(*error);
  }
}

QString AgentWindowController::startFailureStatus(const Error& error) {
  QString text = QStringLiteral("The agent could not start. %1").arg(error.localizedDescription());
  if (!error.failureReason.isEmpty()) text += QStringLiteral(": ") + error.failureReason;
  if (!error.recoverySuggestion.isEmpty()) text += QLatin1Char(' ') + error.recoverySuggestion;
  return text;
}

void AgentWindowController::showStartFailure(const Error& error) {
  if (agent()) agent()->setStatus(startFailureStatus(error));
}

QString AgentWindowController::stopWarningText(const QString& message) {
  return QStringLiteral(
             "%1\n\nIf you wish to go ahead and stop the agent (at the risk of losing some data), click the Stop "
             "button.\n\nIf you would rather not risk losing any data, click the Don't Stop button and wait for the "
             "operations to complete.")
      .arg(message);
}

void AgentWindowController::alertUserOfRisksOfStoppingAgentWithTitle(const QString& title, const QString& message) {
  CXAlert::Request request{title, stopWarningText(message), {QStringLiteral("Don't Stop"), QStringLiteral("Stop")}, true};
  const int answer = CXAlert::run(request, isWindowLoaded() ? window() : nullptr);
  if (answer != 1) return;
  if (agent() && agent()->db()) agent()->db()->queue().cancelAllOperations();
  if (agent()) agent()->stop();
  startAgentAtStartup_ = false;
}

OptionalError AgentWindowController::startAgentIfNeeded() {
  if (startAgentAtStartup_ && agent() && !agent()->isRunning()) return startAgent();
  return std::nullopt;
}

void AgentWindowController::handleStartScriptCommand() {
  if (agent() && !agent()->isRunning()) startAgent();
}

void AgentWindowController::handleStopScriptCommand() {
  if (agent() && agent()->isRunning()) stopAgent(true);
}

void AgentWindowController::runningChanged(bool running) {
  if (!startStopToolbarItem_) return;
  startStopToolbarItem_->setIcon(QIcon(CXLedImage::pixmap(running ? QStringLiteral("LED-Green") : QStringLiteral("LED-Red"), 24)));
  startStopToolbarItem_->setText(running ? tr("Running") : tr("Stopped"));
}

// ---------------------------------------------------------------------------------------------
// The window

QWidget* AgentWindowController::makeWindow() {
  auto* w = new QMainWindow;
  w->setObjectName(QStringLiteral("AgentWindow"));
  toolbar_ = new QToolBar(tr("Toolbar"), w);
  toolbar_->setObjectName(QStringLiteral("toolbar"));
  toolbar_->setMovable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  w->addToolBar(toolbar_);

  viewItems_ = new QActionGroup(w);
  viewItems_->setExclusive(true);
  const QList<QPair<QString, QString>> views{{kAgent, tr("Agent")}, {kSharing, tr("Sharing")}, {kSite, tr("Site")}};
  for (const auto& [identifier, label] : views) {
    QAction* item = toolbar_->addAction(label);
    item->setObjectName(identifier);
    item->setCheckable(true);
    viewItems_->addAction(item);
    connect(item, &QAction::triggered, this, [this, identifier = identifier] { showView(identifier); });
  }
  toolbar_->addSeparator();
  struct ActionItem {
    QString identifier;
    QString label;
    void (AgentWindowController::*action)();
  };
  const QList<ActionItem> actions{
      {QStringLiteral("Properties"), tr("Properties"), &AgentWindowController::showPropertiesView},
      {QStringLiteral("Instruments"), tr("Instruments"), &AgentWindowController::showInstrumentsView},
      {QStringLiteral("DataCustodian"), tr("Data Custodian"), &AgentWindowController::showDataCustodianView},
      {QStringLiteral("Summary"), tr("Summary"), &AgentWindowController::showSummaryView},
      {QStringLiteral("Log"), tr("Log"), &AgentWindowController::showLog},
  };
  for (const ActionItem& a : actions) {
    QAction* item = toolbar_->addAction(a.label);
    item->setObjectName(a.identifier);
    connect(item, &QAction::triggered, this, a.action);
  }
  auto* graphs = new QToolButton(toolbar_);
  graphs->setObjectName(kGraphs);
  graphs->setText(kGraphs);
  graphs->setPopupMode(QToolButton::InstantPopup);
  graphs->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  QAction* graphsItem = toolbar_->addWidget(graphs);
  graphsItem->setObjectName(kGraphs);
  graphsItem->setText(kGraphs);
  auto* spacer = new QWidget(toolbar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);
  startStopToolbarItem_ = toolbar_->addAction(QString());
  startStopToolbarItem_->setObjectName(QStringLiteral("StartStop"));
  connect(startStopToolbarItem_, &QAction::triggered, this, &AgentWindowController::startStop);
  runningChanged(agent() && agent()->isRunning());

  // The views scroll inside a window the user has made smaller than they are.
  auto* scroller = new QScrollArea(w);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  hostView_ = new QStackedWidget;
  hostView_->setObjectName(QStringLiteral("hostView"));
  scroller->setWidget(hostView_);
  w->setCentralWidget(scroller);
  agentView_ = makeAgentView();

  // 1. The settings pane into its holder, the agent view into the host area. The Sharing and
  // Site views are made the first time they are shown (or asked for), and join the host area
  // then; until that, the window has nothing to lay out or draw for them.
  // The agent view goes in first, while it is empty: becoming the host area's current view lays
  // it out, and the panes are laid out once the window shows anyway.
  hostView_->addWidget(agentView_);
  hostView_->setCurrentWidget(agentView_);
  if (viewController_) agentSettingsView_->layout()->addWidget(viewController_->view());
  // 2. The view of the stored toolbar item.
  showView(lastSelectedToolbarItemIdentifier_.isEmpty() ? kAgent : lastSelectedToolbarItemIdentifier_);
  // 3. The Graphs pull-down (nothing until a document is attached).
  updateGraphToolbarIconMenu(document());
  // 4. The agent status pane.
  WeatherAgent* a = agent();
  agentStatusViewController_ = std::make_unique<AgentStatusViewController>(a);
  agentStatusView_->layout()->addWidget(agentStatusViewController_->view());

  w->resize(880, 580);
  return w;
}

QWidget* AgentWindowController::ensureShareView() {
  if (shareView_ || !hostView_) return shareView_;
  shareView_ = makeShareView();
  // The window owns the view from here on, shown or not.
  hostView_->addWidget(shareView_);
  // The service panes, each into its holder.
  WeatherAgent* a = agent();
  for (const UploadServiceDescriptor& row : uploadServices()) {
    std::unique_ptr<StatusViewController> pane = StatusViewController::create(row.statusViewControllerClass(), a);
    if (!pane) continue;
    if (QWidget* holder = serviceStatusViews_.value(row.archiveKey)) holder->layout()->addWidget(pane->view());
    statusViewControllers_.push_back(std::move(pane));
  }
  return shareView_;
}

QWidget* AgentWindowController::ensureSiteView() {
  if (siteView_ || !hostView_) return siteView_;
  siteView_ = makeSiteView();
  hostView_->addWidget(siteView_);
  return siteView_;
}

QWidget* AgentWindowController::makeAgentView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("agentView"));
  auto* layout = new QVBoxLayout(view);
  agentSettingsView_ = new QWidget(view);
  agentSettingsView_->setObjectName(QStringLiteral("agentSettingsView"));
  auto* settingsLayout = new QVBoxLayout(agentSettingsView_);
  settingsLayout->setContentsMargins(0, 0, 0, 0);
  agentStatusView_ = new QWidget(view);
  agentStatusView_->setObjectName(QStringLiteral("agentStatusView"));
  auto* statusLayout = new QVBoxLayout(agentStatusView_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(agentSettingsView_, 1);
  layout->addWidget(agentStatusView_);
  return view;
}

QWidget* AgentWindowController::makeShareView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("shareView"));
  auto* layout = new QVBoxLayout(view);
  sharingTabView_ = new QTabWidget(view);
  sharingTabView_->setObjectName(QStringLiteral("sharingTabView"));
  layout->addWidget(sharingTabView_);
  for (const SharingTabDescriptor& row : sharingTabs()) addSharingTab(row);
  if (sharingLastTabSelected_ >= 0 && sharingLastTabSelected_ < sharingTabView_->count())
    sharingTabView_->setCurrentIndex(int(sharingLastTabSelected_));
  connect(sharingTabView_, &QTabWidget::currentChanged, this, [this](int index) { sharingLastTabSelected_ = index; });
  return view;
}

// One tab: the share switch, the fields, the page buttons with help, and the status holder.
void AgentWindowController::addSharingTab(const SharingTabDescriptor& row) {
  const UploadServiceDescriptor* service = uploadServiceForKey(row.serviceKey);
  auto* tab = new QWidget;
  tab->setObjectName(row.name);
  auto* tabLayout = new QVBoxLayout(tab);
  if (service) tabLayout->addWidget(makeShareSwitch(row.title, service->shareKey, tab));
  tabLayout->addLayout(makeServiceFields(row, tab, agent()));
  tabLayout->addLayout(makePageButtons(row, tab));
  if (service) {
    auto* holder = new QWidget(tab);
    holder->setObjectName(row.name + QStringLiteral("StatusView"));
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(tr("Status"), tab);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(holder);
    tabLayout->addWidget(box);
    serviceStatusViews_.insert(row.serviceKey, holder);
  }
  tabLayout->addStretch();
  sharingTabView_->addTab(tab, row.title);
  if (!service) {
    // The built-in web server is set up in Preferences.
    httpStatusView_ = tab;
    auto* httpText =
        new QVWrappingLabel(tr("The built-in web server shares every open site with the browsers of your network. "
                               "Switch it on and choose its port in Preferences."),
                            httpStatusView_);
    tabLayout->insertWidget(0, httpText);
  }
  if (!row.switches.isEmpty()) tabLayout->insertLayout(2, makeShareChoices(row, tab, agent()));
}

QCheckBox* AgentWindowController::makeShareSwitch(const QString& title, const QString& key, QWidget* tab) {
  WeatherAgent* a = agent();
  QPointer<WeatherAgent> guarded(a);
  auto* share = new QCheckBox(tr("Share data with %1").arg(title), tab);
  share->setObjectName(QStringLiteral("share"));
  share->setEnabled(a != nullptr);
  if (a) {
    share->setChecked(a->shareSwitch(key));
    connect(share, &QCheckBox::toggled, this, [guarded, key](bool on) {
      if (guarded) guarded->setShareSwitch(key, on);
    });
    connect(a, &WeatherAgent::shareSwitchChanged, share, [share, key](const QString& changed, bool on) {
      if (changed != key) return;
      const QSignalBlocker quiet(share);
      share->setChecked(on);
    });
  }
  return share;
}

QHBoxLayout* AgentWindowController::makePageButtons(const SharingTabDescriptor& row, QWidget* tab) {
  auto* buttons = new QHBoxLayout;
  for (const SharingLink& l : row.links) {
    QPushButton* button = linkButton(tr(l.label), tab);
    const SharingLink* link = &l;
    const QString serviceKey = row.serviceKey;
    connect(button, &QPushButton::clicked, this, [this, link, serviceKey] { visitWebPage(*link, serviceKey); });
    buttons->addWidget(button);
  }
  buttons->addStretch();
  QPushButton* helpBtn = helpButton(tab);
  const QString topic = row.helpTopic;
  connect(helpBtn, &QPushButton::clicked, this, [this, topic] { helpPageAction(topic); });
  buttons->addWidget(helpBtn);
  return buttons;
}

QWidget* AgentWindowController::makeSiteView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("siteView"));
  auto* layout = new QVBoxLayout(view);
  auto* form = new QFormLayout;
  WeatherAgent* a = agent();
  struct SiteField {
    QString label;
    QString objectName;
    std::optional<QString> (WeatherAgent::*read)() const;
    void (WeatherAgent::*write)(const std::optional<QString>&);
    void (WeatherAgent::*changed)();
  };
  const QList<SiteField> fields{
      {tr("Site name:"), QStringLiteral("siteName"), &WeatherAgent::siteName, &WeatherAgent::setSiteName,
       &WeatherAgent::siteNameChanged},
      {tr("Location:"), QStringLiteral("siteLocation"), &WeatherAgent::siteLocation, &WeatherAgent::setSiteLocation,
       &WeatherAgent::siteLocationChanged},
      {tr("Latitude:"), QStringLiteral("siteLatitude"), &WeatherAgent::siteLatitude, &WeatherAgent::setSiteLatitude,
       &WeatherAgent::siteLatitudeChanged},
      {tr("Longitude:"), QStringLiteral("siteLongitude"), &WeatherAgent::siteLongitude,
       &WeatherAgent::setSiteLongitude, &WeatherAgent::siteLongitudeChanged},
      {tr("Elevation (feet):"), QStringLiteral("siteElevation"), &WeatherAgent::siteElevation,
       &WeatherAgent::setSiteElevation, &WeatherAgent::siteElevationChanged},
  };
  // The place's numbers: a value reaches the agent only once the field takes it.
  const QHash<QString, std::pair<QString, CXNumberFormatter::Range>> numbers{
      {QStringLiteral("siteLatitude"), {tr("The latitude"), CXNumberFormatter::Range::decimals(-90, 90, tr("degrees"))}},
      {QStringLiteral("siteLongitude"),
       {tr("The longitude"), CXNumberFormatter::Range::decimals(-180, 180, tr("degrees"))}},
      {QStringLiteral("siteElevation"),
       {tr("The elevation"), CXNumberFormatter::Range::decimals(-1500, 30000, tr("feet"))
                                 .withUnitWords({{QStringLiteral("ft"), 1.0},
                                                 {QStringLiteral("feet"), 1.0},
                                                 {QStringLiteral("m"), 1.0 / 0.3048},
                                                 {QStringLiteral("meters"), 1.0 / 0.3048}})}},
  };
  for (const SiteField& f : fields) {
    auto* edit = new QLineEdit(view);
    edit->setObjectName(f.objectName);
    edit->setEnabled(a != nullptr);
    QPointer<WeatherAgent> guarded(a);
    const auto write = [guarded, f](const QString& text) {
      if (guarded) (guarded.data()->*f.write)(text);
    };
    if (a) {
      edit->setText((a->*f.read)().value_or(QString()));
      connect(a, f.changed, edit, [guarded, f, edit] {
        const QString text = guarded ? (guarded.data()->*f.read)().value_or(QString()) : QString();
        if (edit->text() != text) edit->setText(text);
      });
    }
    if (const auto number = numbers.constFind(f.objectName); number != numbers.constEnd()) {
      CXNumberFormatter::attach(edit, number->first, number->second, write);
    } else if (a) {
      connect(edit, &QLineEdit::textEdited, this, write);
    }
    form->addRow(f.label, edit);
  }
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  QPushButton* map = linkButton(tr("Show on Map"), view);
  map->setObjectName(QStringLiteral("mapButton"));
  connect(map, &QPushButton::clicked, this, &AgentWindowController::showSiteMap);
  buttons->addWidget(map);
  QPushButton* sqlite = linkButton(tr("Stored with SQLite"), view);
  sqlite->setFlat(true);
  connect(sqlite, &QPushButton::clicked, this, &AgentWindowController::sqliteLogoClicked);
  buttons->addWidget(sqlite);
  buttons->addStretch();
  QPushButton* help = helpButton(view);
  help->setObjectName(QStringLiteral("siteLocationHelpButton"));
  connect(help, &QPushButton::clicked, this, [this] { helpPageAction(QStringLiteral("setting_up_your_site#site_location")); });
  buttons->addWidget(help);
  layout->addLayout(buttons);
  layout->addStretch();
  return view;
}

void AgentWindowController::windowDidLoad() {
  retitle();
  if (document()) connect(document(), &CXDocument::fileNameChanged, this, &AgentWindowController::retitle);
  startAgentIfNeeded();
}

bool AgentWindowController::windowShouldClose() {
  if (document()) document()->shouldCloseWindowController(this);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Views and windows

QWidget* AgentWindowController::shownView() const { return hostView_ ? hostView_->currentWidget() : nullptr; }

QAction* AgentWindowController::toolbarItem(const QString& identifier) const {
  if (!toolbar_) return nullptr;
  for (QAction* item : toolbar_->actions())
    if (item->objectName() == identifier) return item;
  return nullptr;
}

void AgentWindowController::swapTo(QWidget* target, const QString& identifier) {
  if (!hostView_ || !target) return;
  lastSelectedToolbarItemIdentifier_ = identifier;
  if (QAction* item = toolbarItem(identifier)) item->setChecked(true);
  if (hostView_->currentWidget() == target) return;
  if (hostView_->indexOf(target) < 0) hostView_->addWidget(target);
  hostView_->setCurrentWidget(target);
}

void AgentWindowController::showAgentView() { swapTo(agentView_, kAgent); }
void AgentWindowController::showSharingView() { swapTo(ensureShareView(), kSharing); }
void AgentWindowController::showSiteView() { swapTo(ensureSiteView(), kSite); }

void AgentWindowController::showView(const QString& identifier) {
  if (identifier == kSharing)
    showSharingView();
  else if (identifier == kSite)
    showSiteView();
  else
    showAgentView();
}

void AgentWindowController::showPropertiesView() {
  if (document()) document()->showWeatherPropertiesWindow();
}

void AgentWindowController::showInstrumentsView() {
  if (document()) document()->showWeatherInstrumentWindow();
}

void AgentWindowController::showDataCustodianView() {
  if (document()) document()->showDataCustodianWindow();
}

void AgentWindowController::showSummaryView() {
  if (document()) document()->showWeatherSummaryWindow();
}

void AgentWindowController::showLog() {
  // Through the desktop opener, which tells the user when nothing can show the file.
  if (QVLog* log = QVLog::sharedLog(); log && !log->logFilePath().isEmpty())
    CXDesktopServices::openURL(QUrl::fromLocalFile(log->logFilePath()));
}

void AgentWindowController::updateGraphToolbarIconMenu(CXDocument* doc) {
  if (!doc || !toolbar_) return;
  QAction* item = nullptr;
  for (QAction* candidate : toolbar_->actions())
    if (candidate->text() == kGraphs) {
      item = candidate;
      break;
    }
  if (!item) return;
  auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(item));
  if (!button) return;
  QMenu* old = button->menu();
  button->setMenu(doc->createGraphMenu(button));
  delete old;
}

void AgentWindowController::helpButtonAction() {
  if (viewController_) viewController_->helpButtonAction();
}

// ---------------------------------------------------------------------------------------------
// Web pages

QList<StatusViewController*> AgentWindowController::statusViewControllers() {
  ensureShareView();
  QList<StatusViewController*> panes;
  for (const std::unique_ptr<StatusViewController>& pane : statusViewControllers_) panes.append(pane.get());
  return panes;
}

QUrl AgentWindowController::webPageURL(const SharingLink& link, const QString& serviceKey, const WeatherAgent* a) {
  registerDefaults();
  const QString id = link.idProperty ? identifier(a, serviceKey.toUtf8().constData(), link.idProperty) : QString();
  if (id.isEmpty()) return addressOf(link.withoutID.siteKey, link.withoutID.path);
  const QByteArray encoded = link.identifier == SharingLink::Identifier::PathSegment
                                 ? UploadAddress::encodedPathSegment(id + link.idSuffix)
                                 : queryValue(id + link.idSuffix);
  return addressOf(link.beforeID.siteKey, link.beforeID.path + encoded);
}

QUrl AgentWindowController::sqlitePageURL() {
  registerDefaults();
  return addressOf(kSQLiteSiteKey, "/");
}

QUrl AgentWindowController::helpPageURL(const QString& topic) {
  registerDefaults();
  return QUrl(QString::fromUtf8(siteAddress(kUserGuideAddressKey)) + QStringLiteral("/doku.php?id=") + topic);
}

QUrl AgentWindowController::siteMapURL(const WeatherAgent& a) {
  registerDefaults();
  QByteArray base = UserDefaults::standard().stringForKey(GCXWebDocuments::kMapServiceAddressKey).trimmed().toUtf8();
  if (base.isEmpty()) base = GCXWebDocuments::kDefaultMapServiceAddress.toUtf8();
  const double latitude = leadingDouble(a.siteLatitude().value_or(QString()));
  const double longitude = leadingDouble(a.siteLongitude().value_or(QString()));
  if (latitude == 0 && longitude == 0) return QUrl::fromEncoded(base);
  if (!base.endsWith('/')) base += '/';
  QString name = a.siteName().value_or(QString()).trimmed();
  if (name.isEmpty()) name = QStringLiteral("Unnamed Site");
  const QByteArray query = printfFormatted("%f", latitude).toLatin1() + ",+" + printfFormatted("%f", longitude).toLatin1() +
                           "+(" + queryValue(name) + ")";
  return QUrl::fromEncoded(base + "maps?q=" + query + "&iwloc=A&hl=en");
}

bool AgentWindowController::openWebPage(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
    QVLog::log(QVLog::kWarning, QStringLiteral("Not opening %1: only web addresses are opened").arg(url.toDisplayString()),
               kComponent);
    return false;
  }
  CXDesktopServices::openURL(url);
  return true;
}

void AgentWindowController::showSiteMap() {
  if (agent()) openWebPage(siteMapURL(*agent()));
}

#include "AgentWindowController.moc"
