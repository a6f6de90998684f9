#include "PeetBrosViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "PeetBros/PeetBrosAgent.h"
#include "QVWrappingLabel.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace {

const QString kUserGuideAddressKey = QStringLiteral("UserGuideAddress");

void registerPaneDefaults() {
  UserDefaults::standard().registerDefaults({
      {PeetBrosViewController::kWebSiteAddressKey, QStringLiteral("https://www.peetbros.com")},
      {kUserGuideAddressKey, QStringLiteral("https://www.cirrolux.org/guide")},
  });
}

}  // namespace

const QString PeetBrosViewController::kWebSiteAddressKey = QStringLiteral("PeetBrosWebSiteAddress");
const QString PeetBrosViewController::kHelpPage = QStringLiteral("id=peet_bros_ultimeter");

PeetBrosViewController::PeetBrosViewController() { registerPaneDefaults(); }

PeetBrosViewController::~PeetBrosViewController() { stopObservingAgent(); }

PeetBrosAgent* PeetBrosViewController::peetBrosAgent() const { return qobject_cast<PeetBrosAgent*>(agent()); }

QWidget* PeetBrosViewController::loadView() {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);

  auto* connectionForm = new QFormLayout;
  connectionTypeBox_ = new QComboBox(pane);
  connectionForm->addRow(tr("Connection:"), connectionTypeBox_);
  layout->addLayout(connectionForm);

  auto* connection = new QWidget(pane);
  auto* connectionLayout = new QVBoxLayout(connection);
  connectionLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(connection);
  setConnectionView(connection);
  connectionShelf_ = new QWidget(pane);
  connectionShelf_->hide();

  ipView_ = new QWidget(connectionShelf_);
  auto* ipForm = new QFormLayout(ipView_);
  networkAddressField_ = new QLineEdit(ipView_);
  networkAddressField_->setPlaceholderText(tr("host or host:port"));
  ipForm->addRow(tr("Adapter address:"), networkAddressField_);
  networkAddressProblem_ = new QVWrappingLabel(QString(), ipView_);
  networkAddressProblem_->setStyleSheet(QStringLiteral("color: #b00020;"));
  ipForm->addRow(QString(), networkAddressProblem_);

  serialView_ = new QWidget(connectionShelf_);
  auto* serialForm = new QFormLayout(serialView_);
  serialPortBox_ = new QComboBox(serialView_);
  serialForm->addRow(tr("Serial port:"), serialPortBox_);

  serialViewNoDriver_ = new QWidget(connectionShelf_);
  auto* noDriverLayout = new QVBoxLayout(serialViewNoDriver_);
  auto* noDriver = new QVWrappingLabel(tr("No serial port was found. Connect the station's serial adapter and make sure "
                                 "its driver is installed, then open this pane again."),
                              serialViewNoDriver_);
  noDriverLayout->addWidget(noDriver);

  syncTimeCheckBox_ = new QCheckBox(tr("Set the station's clock when connecting"), pane);
  layout->addWidget(syncTimeCheckBox_);
  rainInTenthsOfMillimeterCheckBox_ = new QCheckBox(tr("The rain gauge counts 0.1 mm (metric rain gauge)"), pane);
  layout->addWidget(rainInTenthsOfMillimeterCheckBox_);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout;
  visitManufacturerWebSiteButton_ = new QPushButton(tr("Visit Peet Bros."), pane);
  helpButton_ = new QPushButton(tr("Help"), pane);
  buttons->addWidget(visitManufacturerWebSiteButton_);
  buttons->addStretch(1);
  buttons->addWidget(helpButton_);
  layout->addLayout(buttons);

  connect(visitManufacturerWebSiteButton_, &QPushButton::clicked, this,
          &PeetBrosViewController::visitManufacturerWebSiteButtonAction);
  connect(helpButton_, &QPushButton::clicked, this, &PeetBrosViewController::helpButtonAction);
  connect(connectionTypeBox_, &QComboBox::activated, this, [this](int index) {
    if (PeetBrosAgent* station = peetBrosAgent()) station->setConnectionType(connectionTypeBox_->itemText(index));
  });
  connect(serialPortBox_, &QComboBox::activated, this, [this](int index) {
    if (PeetBrosAgent* station = peetBrosAgent()) station->setPortName(serialPortBox_->itemText(index));
  });
  connect(networkAddressField_, &QLineEdit::editingFinished, this, &PeetBrosViewController::takeNetworkAddress);
  connect(syncTimeCheckBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (PeetBrosAgent* station = peetBrosAgent()) station->setSyncTime(on);
  });
  connect(rainInTenthsOfMillimeterCheckBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (PeetBrosAgent* station = peetBrosAgent()) station->setRainInTenthsOfMillimeter(on);
  });
  return pane;
}

void PeetBrosViewController::awakeFromNib() {
  AgentViewController::awakeFromNib();
  stopObservingAgent();
  PeetBrosAgent* station = peetBrosAgent();
  if (!station) return;
  agentObservations_ << connect(station, &SerialNetworkAgent::connectionTypeChanged, this,
                                &PeetBrosViewController::connectionTypeChanged);
  agentObservations_ << connect(station, &PeetBrosAgent::settingsChanged, this, &PeetBrosViewController::refreshSettings);
  agentObservations_ << connect(station, &SerialNetworkAgent::portNameChanged, this, [this](const QString& name) {
    const int index = serialPortBox_->findText(name);
    if (index >= 0) serialPortBox_->setCurrentIndex(index);
  });
  agentObservations_ << connect(station, &SerialNetworkAgent::networkAddressChanged, this,
                                [this](const QString& address) { networkAddressField_->setText(address); });
  connectionTypeBox_->clear();
  connectionTypeBox_->addItems(station->connectionTypes());
  fillPortMenu();
  networkAddressField_->setText(station->networkAddress());
  refreshSettings();
  // As if the connection type had just changed: the pane opens on the matching view.
  connectionTypeChanged(station->connectionType());
}

void PeetBrosViewController::observeValueForKeyPath(const QString&, bool) {}

QStringList PeetBrosViewController::portNames() const {
  return portNames_ ? *portNames_ : AgentViewController::portNames();
}

void PeetBrosViewController::setPortNames(const QStringList& names) {
  portNames_ = names;
  cancelPortListing();
  if (!serialPortBox_) return;
  fillPortMenu();
  if (PeetBrosAgent* station = peetBrosAgent()) connectionTypeChanged(station->connectionType());
}

void PeetBrosViewController::fillPortMenu() {
  if (portNames_) {
    showPortNames(*portNames_);
    return;
  }
  // Until the names are there the menu is empty and the agent's port untouched; then the view of
  // the connection type chosen by then is shown again.
  fillingPortMenu_ = true;
  withPortNames([this](const QStringList& names) {
    showPortNames(names);
    PeetBrosAgent* station = peetBrosAgent();
    if (!fillingPortMenu_ && station) connectionTypeChanged(station->connectionType());
  });
  fillingPortMenu_ = false;
}

void PeetBrosViewController::showPortNames(const QStringList& names) {
  menuPortNames_ = names;
  serialPortBox_->clear();
  serialPortBox_->addItems(names);
  const PeetBrosAgent* station = peetBrosAgent();
  const int index = station ? serialPortBox_->findText(station->portName()) : -1;
  serialPortBox_->setCurrentIndex(index >= 0 ? index : 0);
}

void PeetBrosViewController::connectionTypeChanged(const QString& newType) {
  PeetBrosAgent* station = peetBrosAgent();
  if (!station) return;
  const int typeIndex = connectionTypeBox_->findText(newType);
  if (typeIndex >= 0) connectionTypeBox_->setCurrentIndex(typeIndex);
  QWidget* wanted = ipView_;
  if (newType == station->serialConnectionName()) {
    if (!menuPortNames_) {
      wanted = serialView_;  // its menu fills when the listing arrives
    } else if (!menuPortNames_->isEmpty()) {
      wanted = serialView_;
      station->setPortName(serialPortBox_->currentText());
    } else {
      wanted = serialViewNoDriver_;
    }
  }
  if (wanted != shownConnectionView_) showConnectionView(wanted);
}

void PeetBrosViewController::showConnectionView(QWidget* view) {
  QLayout* layout = connectionView()->layout();
  if (shownConnectionView_) {
    layout->removeWidget(shownConnectionView_);
    shownConnectionView_->hide();
    shownConnectionView_->setParent(connectionShelf_);
  }
  view->setParent(connectionView());
  layout->addWidget(view);
  view->show();
  shownConnectionView_ = view;
}

void PeetBrosViewController::takeNetworkAddress() {
  PeetBrosAgent* station = peetBrosAgent();
  if (!station) return;
  const QString text = networkAddressField_->text().trimmed();
  const auto parsed = SerialNetworkAgent::parseNetworkAddress(text, 0);
  // A malformed address stays in the field to be mended; the agent keeps the one it has.
  if (!parsed || parsed->first.isEmpty()) {
    networkAddressProblem_->setText(tr("Not a network address: enter a host name or IP address, optionally "
                                       "followed by \":\" and a port."));
    return;
  }
  networkAddressProblem_->clear();
  station->setNetworkAddress(text);
}

void PeetBrosViewController::refreshSettings() {
  const PeetBrosAgent* station = peetBrosAgent();
  if (!station) return;
  const QSignalBlocker blockSync(syncTimeCheckBox_);
  const QSignalBlocker blockRain(rainInTenthsOfMillimeterCheckBox_);
  syncTimeCheckBox_->setChecked(station->syncTime());
  rainInTenthsOfMillimeterCheckBox_->setChecked(station->rainInTenthsOfMillimeter());
}

void PeetBrosViewController::visitManufacturerWebSiteButtonAction() {
  CXDesktopServices::openURL(QUrl(UserDefaults::standard().stringForKey(kWebSiteAddressKey)));
}

void PeetBrosViewController::helpButtonAction() { CXDesktopServices::openURL(userGuidePage(kHelpPage)); }

void PeetBrosViewController::sheetDidEnd(int) {}

void PeetBrosViewController::stopObservingAgent() {
  for (const QMetaObject::Connection& observation : std::as_const(agentObservations_)) disconnect(observation);
  agentObservations_.clear();
}
