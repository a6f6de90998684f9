/*
 * Lays out the settings pane and keeps it in step with the agent in both directions. Choices in
 * the port menu and check boxes go straight to the agent's setters; changes in the agent come back
 * through the connections held in agentObservations_, which awakeFromNib() makes. The widgets must
 * exist by then, since refreshSettings() and showPortNames() use them unguarded. The handlers look
 * the agent up again through kestrelAgent() each time and do nothing if that gives null.
 */
#include "KestrelViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Kestrel/KestrelAgent.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace {

const QString kUserGuideAddressKey = QStringLiteral("UserGuideAddress");

// Called from the constructor, so the addresses are registered before a button can ask for them.
void registerPaneDefaults() {
  UserDefaults::standard().registerDefaults({
      {KestrelViewController::kWebSiteAddressKey, QStringLiteral("https://kestrelinstruments.com")},
      {KestrelViewController::kWarrantyAddressKey, QStringLiteral("https://kestrelinstruments.com/warranty")},
      {kUserGuideAddressKey, QStringLiteral("https://www.cirrolux.org/guide")},
  });
}

}  // namespace

const QString KestrelViewController::kWebSiteAddressKey = QStringLiteral("KestrelWebSiteAddress");
const QString KestrelViewController::kWarrantyAddressKey = QStringLiteral("KestrelWarrantyAddress");
const QString KestrelViewController::kHelpPage = QStringLiteral("id=kestrel_agent");

KestrelViewController::KestrelViewController() { registerPaneDefaults(); }

// Qt would drop these connections only in the QObject destructor, when this class's members are
// already gone; a signal in between would reach a half-destroyed pane.
KestrelViewController::~KestrelViewController() { stopObservingAgent(); }

// Null when there is no agent or when it is of another class, so callers have to check.
KestrelAgent* KestrelViewController::kestrelAgent() const { return qobject_cast<KestrelAgent*>(agent()); }

QWidget* KestrelViewController::loadView() {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);

  auto* form = new QFormLayout;
  portBox_ = new QComboBox(pane);
  form->addRow(tr("Bluetooth serial port:"), portBox_);
  layout->addLayout(form);

  auto* connection = new QWidget(pane);
  new QVBoxLayout(connection);
  layout->addWidget(connection);
  // The base gets an empty widget that already has a layout to put its connection view in.
  setConnectionView(connection);

  obtainArchiveCheckBox_ = new QCheckBox(tr("Download the meter's stored log when the agent starts"), pane);
  clearArchiveCheckBox_ = new QCheckBox(tr("Clear the meter's log after downloading it"), pane);
  syncTimeCheckBox_ = new QCheckBox(tr("Set the meter's clock to this computer's time"), pane);
  layout->addWidget(obtainArchiveCheckBox_);
  layout->addWidget(clearArchiveCheckBox_);
  layout->addWidget(syncTimeCheckBox_);
  // A log the agent does not clear, and why, stays in sight until it changes.
  auto* memoryNotice = new QLabel(pane);
  memoryNotice->setObjectName(QStringLiteral("memoryNotice"));
  memoryNotice->setWordWrap(true);
  layout->addWidget(memoryNotice);
  const auto showNotice = [memoryNotice](const QString& text) {
    memoryNotice->setText(text);
    memoryNotice->setVisible(!text.isEmpty());
  };
  // Shows the notice that already stands; the signal connected below reports only later changes.
  // The label is that connection's context object, so the pointer captured in showNotice is not
  // used after the label is destroyed.
  showNotice(kestrelAgent() ? kestrelAgent()->standingNotice() : QString());
  if (KestrelAgent* meter = kestrelAgent())
    connect(meter, &WeatherAgent::standingNoticeChanged, memoryNotice, showNotice);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout;
  visitManufacturerWebSiteButton_ = new QPushButton(tr("Visit Kestrel"), pane);
  meterSupportButton_ = new QPushButton(tr("Meter Support"), pane);
  helpButton_ = new QPushButton(tr("Help"), pane);
  buttons->addWidget(visitManufacturerWebSiteButton_);
  buttons->addWidget(meterSupportButton_);
  buttons->addStretch(1);
  buttons->addWidget(helpButton_);
  layout->addLayout(buttons);

  connect(visitManufacturerWebSiteButton_, &QPushButton::clicked, this,
          &KestrelViewController::visitManufacturerWebSiteButtonAction);
  connect(meterSupportButton_, &QPushButton::clicked, this, &KestrelViewController::meterSupportButtonAction);
  connect(helpButton_, &QPushButton::clicked, this, &KestrelViewController::helpButtonAction);
  // activated comes only from a choice by the user, not from setCurrentIndex(), so filling the
  // menu does not write a port back to the agent.
  connect(portBox_, &QComboBox::activated, this, [this](int index) {
    if (KestrelAgent* meter = kestrelAgent()) meter->setPortName(portBox_->itemText(index));
  });
  // toggled, unlike activated, also fires when code changes the box, which is why
  // refreshSettings() blocks the signals of all three boxes.
  connect(obtainArchiveCheckBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (KestrelAgent* meter = kestrelAgent()) meter->setObtainArchive(on);
  });
  connect(clearArchiveCheckBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (KestrelAgent* meter = kestrelAgent()) meter->setClearArchive(on);
  });
  connect(syncTimeCheckBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (KestrelAgent* meter = kestrelAgent()) meter->setSyncTimeToMac(on);
  });
  return pane;
}

void KestrelViewController::awakeFromNib() {
  AgentViewController::awakeFromNib();
  // Drops the connections of an earlier call, so that waking the pane twice does not make each
  // change arrive twice.
  stopObservingAgent();
  KestrelAgent* meter = kestrelAgent();
  if (!meter) return;
  agentObservations_ << connect(meter, &KestrelAgent::settingsChanged, this, &KestrelViewController::refreshSettings);
  agentObservations_ << connect(meter, &SerialNetworkAgent::portNameChanged, this, [this](const QString& name) {
    // A name that is not in the menu gives -1 and leaves the current choice as it is.
    const int index = portBox_->findText(name);
    if (index >= 0) portBox_->setCurrentIndex(index);
  });
  fillPortMenu();
  refreshSettings();
}

QStringList KestrelViewController::portNames() const {
  return portNames_ ? *portNames_ : AgentViewController::portNames();
}

void KestrelViewController::setPortNames(const QStringList& names) {
  // From here on this list replaces the discovered ports, even when it is empty, because the
  // optional then holds a value. The running listing is cancelled so that its late result cannot
  // overwrite the menu. Before loadView() there is no menu yet, and awakeFromNib() fills it later.
  portNames_ = names;
  cancelPortListing();
  if (portBox_) fillPortMenu();
}

void KestrelViewController::fillPortMenu() {
  if (portNames_) {
    showPortNames(*portNames_);
    return;
  }
  // Until the names are there the menu is empty; the agent's port is left as it is.
  withPortNames([this](const QStringList& names) { showPortNames(names); });
}

void KestrelViewController::showPortNames(const QStringList& names) {
  // Adding items to an empty combo box makes the first one current, so the index has to be set
  // after the fill, to -1 if nothing matches.
  portBox_->clear();
  portBox_->addItems(names);
  const KestrelAgent* meter = kestrelAgent();
  // A stored port that is not listed now stays the agent's; the menu shows none of the others as
  // chosen until the user picks one.
  portBox_->setCurrentIndex(meter ? portBox_->findText(meter->portName()) : -1);
}

void KestrelViewController::refreshSettings() {
  const KestrelAgent* meter = kestrelAgent();
  if (!meter) return;
  // The blockers last until the method returns. Without them each setChecked() that changes a box
  // would run its toggled handler and send the value back to the agent it was just read from.
  const QSignalBlocker blockObtain(obtainArchiveCheckBox_);
  const QSignalBlocker blockClear(clearArchiveCheckBox_);
  const QSignalBlocker blockSync(syncTimeCheckBox_);
  obtainArchiveCheckBox_->setChecked(meter->obtainArchive());
  clearArchiveCheckBox_->setChecked(meter->clearArchive());
  // Clearing only follows a download.
  clearArchiveCheckBox_->setEnabled(meter->obtainArchive());
  syncTimeCheckBox_->setChecked(meter->syncTimeToMac());
}

void KestrelViewController::visitManufacturerWebSiteButtonAction() {
  CXDesktopServices::openURL(QUrl(UserDefaults::standard().stringForKey(kWebSiteAddressKey)));
}

void KestrelViewController::meterSupportButtonAction() {
  CXDesktopServices::openURL(QUrl(UserDefaults::standard().stringForKey(kWarrantyAddressKey)));
}

void KestrelViewController::helpButtonAction() { CXDesktopServices::openURL(userGuidePage(kHelpPage)); }

void KestrelViewController::stopObservingAgent() {
  // as_const keeps the loop from detaching the shared list and copying it.
  for (const QMetaObject::Connection& observation : std::as_const(agentObservations_)) disconnect(observation);
  agentObservations_.clear();
}
