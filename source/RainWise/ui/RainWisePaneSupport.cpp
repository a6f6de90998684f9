/*
 * Builds the controls both settings panes share and ties them to the agent. A pane calls
 * makePane() first, since the tabs need its tab view and the button row needs its layout, and
 * binds only after the controls exist. Each binding copies the agent's value into the control,
 * then connects both directions: agent signals update the control, and user input calls the
 * agent's setter. Programmatic updates are kept from returning to the agent as if the user had
 * made them. The pointers in SharedControls become null when their widgets are deleted, so the
 * binding functions accept null controls.
 */
#include "RainWisePaneSupport.h"

#include <sys/utsname.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Agents/SerialNetworkAgent.h"
#include "QVWrappingLabel.h"
#include "RainWise/RainWiseAgent.h"
#include "UserDefaults.h"
#include "Widgets/ui/AgentViewController.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace rainwise_ui {

namespace {

// Drops surrounding spaces and every trailing slash, so that callers can append a path starting
// with "/" without doubling it: an address saved as "host/guide//" becomes "host/guide".
QString trimmedAddress(const QString& key) {
  QString address = UserDefaults::standard().stringForKey(key).trimmed();
  while (address.endsWith(u'/')) address.chop(1);
  return address;
}

}  // namespace

void registerDefaults() {
  UserDefaults::standard().registerDefaults({
      {kUserGuideAddressKey, QStringLiteral("https://www.cirrolux.org/guide")},
      {kManufacturerAddressKey, QStringLiteral("https://rainwise.com")},
      {kFtdiHostKey, QStringLiteral("https://ftdichip.com")},
  });
}

QUrl userGuidePage(const QString& pageId) {
  // Registering here lets the address be read even when no pane has been made yet.
  registerDefaults();
  // Both values go into one arg() call, which replaces the markers in a single pass; a "%2" inside
  // the saved address is therefore not taken for the page's marker.
  return QUrl(QStringLiteral("%1/doku.php?%2").arg(trimmedAddress(kUserGuideAddressKey), pageId));
}

QUrl manufacturerWebSite() {
  registerDefaults();
  return QUrl(trimmedAddress(kManufacturerAddressKey));
}

QUrl ftdiDriverPage() {
  registerDefaults();
  return QUrl(trimmedAddress(kFtdiHostKey) + QStringLiteral("/Drivers/VCP.htm"));
}

void openPage(const QUrl& url) {
  // An address that does not parse, or is empty, opens nothing.
  if (url.isValid() && !url.isEmpty()) CXDesktopServices::openURL(url);
}

bool isFtdiDriverInstalled() {
  utsname name{};
  // If uname() fails the release stays empty, and only a driver that is already loaded can be
  // found.
  const QString release = uname(&name) == 0 ? QString::fromLocal8Bit(name.release) : QString();
  return isFtdiDriverInstalled(QStringLiteral("/"), release);
}

bool isFtdiDriverInstalled(const QString& root, const QString& release) {
  // The root loses its trailing slash because each path below starts with one: "/" becomes "" and
  // "/tmp/root/" becomes "/tmp/root".
  const QString base = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
  // Loaded now (a built-in driver shows here too once the USB serial core registered it).
  if (QFileInfo::exists(base + QStringLiteral("/sys/bus/usb-serial/drivers/ftdi_sio")) ||
      QFileInfo::exists(base + QStringLiteral("/sys/module/ftdi_sio")))
    return true;
  // Without a release there is no telling which kernel's module folder to search.
  if (release.isEmpty()) return false;
  const QString modules = base + QStringLiteral("/lib/modules/") + release;
  // Distributions may compress their modules, so the plain file and its compressed forms all count
  // as installed.
  for (const QString& suffix : {QStringLiteral(".ko"), QStringLiteral(".ko.xz"), QStringLiteral(".ko.zst"),
                                QStringLiteral(".ko.gz")})
    if (QFileInfo::exists(modules + QStringLiteral("/kernel/drivers/usb/serial/ftdi_sio") + suffix)) return true;
  // Built into the kernel: the kernel's list of built-in modules names it.
  QFile builtin(modules + QStringLiteral("/modules.builtin"));
  if (builtin.open(QIODevice::ReadOnly)) {
    // Each line keeps its line break when read, so it is trimmed before the comparison with the
    // full module path.
    while (!builtin.atEnd())
      if (builtin.readLine().trimmed() == "kernel/drivers/usb/serial/ftdi_sio.ko") return true;
  }
  return false;
}

namespace {

// These are free functions without a tr() of their own, so their texts share one translation
// context.
QString translated(const char* source) {
  return QCoreApplication::translate("rainwise_ui", source);
}

// The menu reports back through activated, which Qt emits only for a choice the user makes, so
// filling it or following the agent never sets the type again. The guarded pointer covers an agent
// that is deleted before the pane.
void bindConnectionType(QObject* context, SerialNetworkAgent* agent, QComboBox* popUp) {
  if (!agent || !popUp) return;
  popUp->clear();
  popUp->addItems(agent->connectionTypes());
  auto show = [popUp](const QString& type) {
    const QSignalBlocker blocker(popUp);
    // A type missing from the list gives index -1, which leaves the menu without a selection.
    popUp->setCurrentIndex(popUp->findText(type));
  };
  show(agent->connectionType());
  QObject::connect(agent, &SerialNetworkAgent::connectionTypeChanged, popUp, show);
  QObject::connect(popUp, &QComboBox::activated, context, [guarded = QPointer(agent), popUp](int index) {
    if (guarded && index >= 0) guarded->setConnectionType(popUp->itemText(index));
  });
}

void bindNetworkAddress(QObject* context, SerialNetworkAgent* agent, QLineEdit* field) {
  if (!agent || !field) return;
  field->setText(agent->networkAddress());
  QObject::connect(agent, &SerialNetworkAgent::networkAddressChanged, field, [field](const QString& address) {
    // Setting the same text again would move the cursor to the end and drop the undo history while
    // the user edits, so equal text is left alone.
    if (field->text() != address) field->setText(address);
  });
  // The signal comes on Return and also when the field loses focus, so the comparison keeps a mere
  // visit to the field from setting the address again.
  QObject::connect(field, &QLineEdit::editingFinished, context, [guarded = QPointer(agent), field] {
    if (guarded && field->text() != guarded->networkAddress()) guarded->setNetworkAddress(field->text());
  });
}

void selectPort(SerialNetworkAgent* agent, QComboBox* popUp) {
  if (!agent || !popUp) return;
  const QSignalBlocker blocker(popUp);
  popUp->setCurrentIndex(popUp->findText(agent->portName()));
}

// Binds each box through a pair of member function pointers, so one loop serves all three
// settings. A box that was not made is skipped.
void bindLogSwitches(QObject* context, RainWiseAgent* agent, QCheckBox* obtainArchive, QCheckBox* clearArchive,
                     QCheckBox* syncTime) {
  if (!agent) return;
  const QPointer<RainWiseAgent> guarded(agent);
  using Setter = void (RainWiseAgent::*)(bool);
  using Getter = bool (RainWiseAgent::*)() const;
  const struct {
    QCheckBox* box;
    Getter get;
    Setter set;
  } switches[] = {{obtainArchive, &RainWiseAgent::obtainArchive, &RainWiseAgent::setObtainArchive},
                  {clearArchive, &RainWiseAgent::clearArchive, &RainWiseAgent::setClearArchive},
                  {syncTime, &RainWiseAgent::syncTimeToMac, &RainWiseAgent::setSyncTimeToMac}};
  for (const auto& entry : switches) {
    QCheckBox* box = entry.box;
    if (!box) continue;
    const Getter get = entry.get;
    const Setter set = entry.set;
    auto refresh = [guarded, box, get] {
      if (!guarded) return;
      // Unlike a menu's activated, toggled is also emitted for changes made in code. Without the
      // blocker, refreshing one box from settingsChanged would call the agent's setter again.
      const QSignalBlocker blocker(box);
      box->setChecked((guarded.data()->*get)());
    };
    refresh();
    // The signal does not say which setting changed, so every box reads its own value again.
    QObject::connect(agent, &RainWiseAgent::settingsChanged, box, refresh);
    QObject::connect(box, &QCheckBox::toggled, context, [guarded, set](bool on) {
      if (guarded) (guarded.data()->*set)(on);
    });
  }
}

// The label is made even without an agent or a notice, but stays hidden while its text is empty so
// that it leaves no gap in the tab.
QWidget* addMemoryNotice(QWidget* tab, QBoxLayout* layout, RainWiseAgent* agent) {
  auto* notice = new QVWrappingLabel(agent ? agent->standingNotice() : QString(), tab);
  notice->setObjectName(QStringLiteral("memoryNotice"));
  notice->setVisible(agent && !agent->standingNotice().isEmpty());
  layout->addWidget(notice);
  if (agent)
    QObject::connect(agent, &WeatherAgent::standingNoticeChanged, notice, [notice](const QString& text) {
      notice->setText(text);
      notice->setVisible(!text.isEmpty());
    });
  return notice;
}

}  // namespace

// Unlike the other bindings this one needs the list of ports, so it is called separately once that
// list is known. Call it once for each menu, since every call adds its own connections.
void bindPortName(QObject* context, SerialNetworkAgent* agent, QComboBox* popUp, const QStringList& ports) {
  if (!agent || !popUp) return;
  popUp->clear();
  // Only the ports discovery lists can be chosen; nothing typed by hand becomes a device path.
  popUp->addItems(ports);
  selectPort(agent, popUp);
  QObject::connect(agent, &SerialNetworkAgent::portNameChanged, popUp, [agent, popUp] { selectPort(agent, popUp); });
  QObject::connect(popUp, &QComboBox::activated, context, [guarded = QPointer(agent), popUp](int index) {
    if (guarded && index >= 0) guarded->setPortName(popUp->itemText(index));
  });
}

QWidget* makePane(SharedControls& controls, const QString& objectName) {
  auto* pane = new QWidget;
  pane->setObjectName(objectName);
  auto* layout = new QVBoxLayout(pane);
  controls.tabView = new QTabWidget(pane);
  layout->addWidget(controls.tabView);
  return pane;
}

// The tab is made without a parent; the caller has to add it to the tab view, which then owns it.
ConnectionTab makeConnectionTab(SharedControls& controls) {
  auto* tab = new QWidget;
  auto* layout = new QVBoxLayout(tab);
  auto* typeForm = new QFormLayout;
  controls.connectionTypeBox = new QComboBox(tab);
  controls.connectionTypeBox->setObjectName(QStringLiteral("connectionTypeBox"));
  typeForm->addRow(translated("Connection:"), controls.connectionTypeBox);
  layout->addLayout(typeForm);
  return {tab, layout, typeForm};
}

void addNetworkAddressRow(SharedControls& controls, QFormLayout* form, QWidget* parent) {
  controls.networkAddressField = new QLineEdit(parent);
  controls.networkAddressField->setObjectName(QStringLiteral("networkAddressField"));
  controls.networkAddressField->setPlaceholderText(translated("host or host:port"));
  form->addRow(translated("Adapter address:"), controls.networkAddressField);
}

void addSerialPortRow(SharedControls& controls, QFormLayout* form, QWidget* parent) {
  controls.serialPortBox = new QComboBox(parent);
  controls.serialPortBox->setObjectName(QStringLiteral("serialPortBox"));
  form->addRow(translated("Serial port:"), controls.serialPortBox);
}

void addLogTab(SharedControls& controls, RainWiseAgent* agent, const LoggersOwnRows& loggersOwnRows) {
  auto* tab = new QWidget;
  auto* layout = new QVBoxLayout(tab);
  const struct {
    // A reference to the pointer in SharedControls, so that the loop below stores each new box
    // there for bindSharedControls() to find.
    QPointer<QCheckBox>& box;
    const char* title;
    const char* name;
  } switches[] = {
      {controls.obtainArchiveCheckBox, "Download the logger's memory when the agent starts", "obtainArchiveCheckBox"},
      {controls.clearArchiveCheckBox, "Clear the logger's memory after a complete download", "clearArchiveCheckBox"},
      {controls.syncTimeCheckBox, "Set the logger's clock from this computer", "syncTimeCheckBox"}};
  for (const auto& entry : switches) {
    entry.box = new QCheckBox(translated(entry.title), tab);
    entry.box->setObjectName(QString::fromLatin1(entry.name));
  }
  for (const auto& entry : switches) layout->addWidget(entry.box);
  // Called between the switches and the notice, so the logger's own rows appear in that place.
  if (loggersOwnRows) loggersOwnRows(tab, layout);
  addMemoryNotice(tab, layout, agent);
  layout->addStretch(1);
  controls.tabView->addTab(tab, translated("Log"));
}

void addPaneButtons(SharedControls& controls, AgentViewController& controller, QWidget* pane) {
  auto* buttons = new QHBoxLayout;
  controls.manufacturerButton = new QPushButton(translated("RainWise Web Site"), pane);
  controls.manufacturerButton->setObjectName(QStringLiteral("manufacturerButton"));
  controls.helpButton = new QPushButton(translated("Help"), pane);
  controls.helpButton->setObjectName(QStringLiteral("helpButton"));
  buttons->addWidget(controls.manufacturerButton);
  buttons->addStretch(1);
  buttons->addWidget(controls.helpButton);
  // Relies on the pane having a box layout, as makePane() gives it; the buttons land below the tab
  // view already in it.
  qobject_cast<QBoxLayout*>(pane->layout())->addLayout(buttons);
  QObject::connect(controls.helpButton, &QPushButton::clicked, &controller, &AgentViewController::helpButtonAction);
  QObject::connect(controls.manufacturerButton, &QPushButton::clicked, &controller,
                   [] { openPage(manufacturerWebSite()); });
}

// The serial port is left out because its menu can be filled only when the ports have been listed;
// see bindPortName().
void bindSharedControls(QObject* context, RainWiseAgent* agent, const SharedControls& controls) {
  bindConnectionType(context, agent, controls.connectionTypeBox);
  bindNetworkAddress(context, agent, controls.networkAddressField);
  bindLogSwitches(context, agent, controls.obtainArchiveCheckBox, controls.clearArchiveCheckBox,
                  controls.syncTimeCheckBox);
}

void trackLastTab(QObject* context, SharedControls& controls) {
  if (!controls.tabView) return;
  // The current tab is noted by hand because currentChanged reports later changes only.
  controls.lastTabSelected = controls.tabView->currentWidget();
  // The connection holds `controls` by reference and ends with `context`. When the last tab is
  // removed the index is -1, and the noted tab becomes null.
  QObject::connect(controls.tabView, &QTabWidget::currentChanged, context,
                   [&controls](int index) { controls.lastTabSelected = controls.tabView->widget(index); });
}

// The tab is noted even when it is not in the tab view; the check only keeps the view from being
// asked to show a stranger.
void setLastTabSelected(SharedControls& controls, QWidget* tab) {
  controls.lastTabSelected = tab;
  if (controls.tabView && tab && controls.tabView->indexOf(tab) >= 0) controls.tabView->setCurrentWidget(tab);
}

// Does nothing when `chosen` is already shown, so repeated notices of the same type cause no
// flicker. Otherwise the old view leaves the layout before it changes parent, and stays alive as a
// hidden child of `parking`.
void showInPlaceOf(QWidget* holder, QWidget* shown, QWidget* chosen, QWidget* parking) {
  if (!holder || !chosen || !holder->layout() || shown == chosen) return;
  QLayout* layout = holder->layout();
  if (shown) {
    layout->removeWidget(shown);
    shown->hide();
    shown->setParent(parking);
  }
  chosen->setParent(holder);
  // Inserting at 0 keeps the view in first place, ahead of anything else in the layout; other
  // kinds of layout can only append.
  if (auto* box = qobject_cast<QBoxLayout*>(layout))
    box->insertWidget(0, chosen);
  else
    layout->addWidget(chosen);
  // A widget is hidden after a change of parent, so it has to be shown explicitly.
  chosen->show();
}

}  // namespace rainwise_ui
