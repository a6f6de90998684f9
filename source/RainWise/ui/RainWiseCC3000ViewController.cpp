#include "RainWiseCC3000ViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "QVWrappingLabel.h"
#include "RainWisePaneSupport.h"
#include "Widgets/ui/CXNumberFormatter.h"

namespace {

// The logger's own settings tab of the form, taken out at load.
constexpr int kLoggerSettingsTab = 1;
// LOGINT accepts whole minutes; 0 leaves the logger's own interval.
constexpr qint64 kMaxLoggingIntervalMinutes = 1440;

RainWiseCC3000ViewController::FileDialog& fileDialog() {
  static RainWiseCC3000ViewController::FileDialog dialog;
  return dialog;
}

RainWiseCC3000ViewController::Confirmation& confirmation() {
  static RainWiseCC3000ViewController::Confirmation confirm;
  return confirm;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QVWrappingLabel(text, parent);
  return label;
}

}  // namespace

void RainWiseCC3000ViewController::setFirmwareFileDialog(FileDialog dialog) { fileDialog() = std::move(dialog); }
void RainWiseCC3000ViewController::setFirmwareConfirmation(Confirmation confirm) { confirmation() = std::move(confirm); }

RainWiseCC3000ViewController::RainWiseCC3000ViewController() { rainwise_ui::registerDefaults(); }

RainWiseCC3000ViewController::~RainWiseCC3000ViewController() {
  // The agent outlives the pane in the agent window; it must not ask a pane that is gone.
  if (RainWiseCC3000Agent* agent = cc3000Agent()) agent->setFirmwareFileChooser(nullptr);
}

RainWiseCC3000Agent* RainWiseCC3000ViewController::cc3000Agent() const {
  return qobject_cast<RainWiseCC3000Agent*>(agent());
}

void RainWiseCC3000ViewController::encodeWithCoder(KeyedArchiver& coder) const {
  AgentViewController::encodeWithCoder(coder);
  const int index = tabView_ && lastTabSelected_ ? tabView_->indexOf(lastTabSelected_) : archivedTabIndex_;
  coder.encodeInt(QStringLiteral("lastTabSelected"), index);
}

void RainWiseCC3000ViewController::initWithCoder(KeyedUnarchiver& coder) {
  archivedTabIndex_ = coder.decodeInt(QStringLiteral("lastTabSelected"), -1);
  AgentViewController::initWithCoder(coder);
}

void RainWiseCC3000ViewController::setLastTabSelected(QWidget* tab) {
  lastTabSelected_ = tab;
  if (tabView_ && tab && tabView_->indexOf(tab) >= 0) tabView_->setCurrentWidget(tab);
}

QWidget* RainWiseCC3000ViewController::shownSerialView() const {
  if (!serialConnectivityView_) return nullptr;
  for (QWidget* candidate : {serialDriverInstalledView_.data(), serialDriverNotInstalledView_.data(),
                             cc3000NotConnectedView_.data()})
    if (candidate && candidate->parentWidget() == serialConnectivityView_) return candidate;
  return nullptr;
}

QWidget* RainWiseCC3000ViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("RainWiseCC3000View"));
  auto* layout = new QVBoxLayout(pane);
  tabView_ = new QTabWidget(pane);
  layout->addWidget(tabView_);

  // ---- Connection
  auto* connectionTab = new QWidget;
  auto* connectionLayout = new QVBoxLayout(connectionTab);
  auto* typeForm = new QFormLayout;
  connectionTypeBox_ = new QComboBox(connectionTab);
  connectionTypeBox_->setObjectName(QStringLiteral("connectionTypeBox"));
  typeForm->addRow(tr("Connection:"), connectionTypeBox_);
  networkAddressField_ = new QLineEdit(connectionTab);
  networkAddressField_->setObjectName(QStringLiteral("networkAddressField"));
  networkAddressField_->setPlaceholderText(tr("host or host:port"));
  typeForm->addRow(tr("Adapter address:"), networkAddressField_);
  networkAddressRows_ = typeForm;
  connectionLayout->addLayout(typeForm);

  serialConnectivityView_ = new QWidget(connectionTab);
  serialConnectivityView_->setObjectName(QStringLiteral("serialConnectivityView"));
  new QVBoxLayout(serialConnectivityView_);
  serialConnectivityView_->layout()->setContentsMargins(0, 0, 0, 0);
  connectionLayout->addWidget(serialConnectivityView_);

  // The three serial areas wait hidden until one is chosen.
  serialDriverInstalledView_ = new QWidget(pane);
  serialDriverInstalledView_->setObjectName(QStringLiteral("serialDriverInstalledView"));
  auto* portForm = new QFormLayout(serialDriverInstalledView_);
  serialPortBox_ = new QComboBox(serialDriverInstalledView_);
  serialPortBox_->setObjectName(QStringLiteral("serialPortBox"));
  portForm->addRow(tr("Serial port:"), serialPortBox_);

  serialDriverNotInstalledView_ = new QWidget(pane);
  serialDriverNotInstalledView_->setObjectName(QStringLiteral("serialDriverNotInstalledView"));
  auto* noDriverLayout = new QVBoxLayout(serialDriverNotInstalledView_);
  noDriverLayout->addWidget(wrappedLabel(
      tr("The CC-3000 connects through an FTDI USB serial chip, and this computer has no driver for it. Install "
         "the kernel's ftdi_sio module (or visit FTDI's driver page), then open this pane again."),
      serialDriverNotInstalledView_));
  ftdiButton_ = new QPushButton(tr("FTDI Drivers..."), serialDriverNotInstalledView_);
  ftdiButton_->setObjectName(QStringLiteral("ftdiButton"));
  noDriverLayout->addWidget(ftdiButton_, 0, Qt::AlignLeft);

  cc3000NotConnectedView_ = new QWidget(pane);
  cc3000NotConnectedView_->setObjectName(QStringLiteral("cc3000NotConnectedView"));
  auto* notConnectedLayout = new QVBoxLayout(cc3000NotConnectedView_);
  notConnectedLayout->addWidget(wrappedLabel(
      tr("No serial port was found. Connect the CC-3000 with its USB cable, then open this pane again."),
      cc3000NotConnectedView_));

  for (QWidget* area : {serialDriverInstalledView_.data(), serialDriverNotInstalledView_.data(),
                        cc3000NotConnectedView_.data()})
    area->hide();

  auto* connection = new QWidget(connectionTab);
  connection->setObjectName(QStringLiteral("connectionView"));
  new QVBoxLayout(connection);
  connectionLayout->addWidget(connection);
  connectionLayout->addStretch(1);
  tabView_->addTab(connectionTab, tr("Connection"));

  // ---- The logger's own settings (taken out at load)
  auto* loggerTab = new QWidget;
  auto* loggerForm = new QFormLayout(loggerTab);
  auto* firmwareVersion = new QLabel(cc3000Agent() ? cc3000Agent()->firmwareVersion() : QString(), loggerTab);
  loggerForm->addRow(tr("Firmware:"), firmwareVersion);
  tabView_->addTab(loggerTab, tr("Logger Settings"));

  // ---- Log
  auto* logTab = new QWidget;
  auto* logLayout = new QVBoxLayout(logTab);
  obtainArchiveCheckBox_ = new QCheckBox(tr("Download the logger's memory when the agent starts"), logTab);
  obtainArchiveCheckBox_->setObjectName(QStringLiteral("obtainArchiveCheckBox"));
  clearArchiveCheckBox_ = new QCheckBox(tr("Clear the logger's memory after a complete download"), logTab);
  clearArchiveCheckBox_->setObjectName(QStringLiteral("clearArchiveCheckBox"));
  syncTimeCheckBox_ = new QCheckBox(tr("Set the logger's clock from this computer"), logTab);
  syncTimeCheckBox_->setObjectName(QStringLiteral("syncTimeCheckBox"));
  logLayout->addWidget(obtainArchiveCheckBox_);
  logLayout->addWidget(clearArchiveCheckBox_);
  logLayout->addWidget(syncTimeCheckBox_);
  auto* intervalForm = new QFormLayout;
  // 0 leaves the logger's own interval.
  loggingIntervalField_ = new CXNumberSpinBox(
      tr("The logging interval"), CXNumberFormatter::Range::wholeNumbers(1, double(kMaxLoggingIntervalMinutes)).withZeroAllowed(),
      logTab);
  loggingIntervalField_->setObjectName(QStringLiteral("loggingIntervalField"));
  loggingIntervalField_->setSuffix(tr(" min"));
  loggingIntervalField_->setSpecialValueText(tr("Logger's own"));
  intervalForm->addRow(tr("Logging interval:"), loggingIntervalField_);
  logLayout->addLayout(intervalForm);
  rainwise_ui::addMemoryNotice(logTab, logLayout, cc3000Agent());
  logLayout->addStretch(1);
  tabView_->addTab(logTab, tr("Log"));

  // ---- Firmware
  auto* firmwareTab = new QWidget;
  auto* firmwareLayout = new QVBoxLayout(firmwareTab);
  firmwareLayout->addWidget(wrappedLabel(
      tr("Writes a new firmware image from RainWise into the CC-3000. The logger restarts when the upgrade is "
         "complete; keep it connected and powered until then."),
      firmwareTab));
  upgradeFirmwareButton_ = new QPushButton(tr("Upgrade Firmware..."), firmwareTab);
  upgradeFirmwareButton_->setObjectName(QStringLiteral("upgradeFirmwareButton"));
  firmwareLayout->addWidget(upgradeFirmwareButton_, 0, Qt::AlignLeft);
  firmwareLayout->addStretch(1);
  tabView_->addTab(firmwareTab, tr("Firmware"));

  const rainwise_ui::PaneButtons buttons = rainwise_ui::addPaneButtons(pane, layout);
  manufacturerButton_ = buttons.manufacturer;
  helpButton_ = buttons.help;

  connect(helpButton_, &QPushButton::clicked, this, &RainWiseCC3000ViewController::helpButtonAction);
  connect(manufacturerButton_, &QPushButton::clicked, this,
          &RainWiseCC3000ViewController::visitManufacturerWebSiteButtonAction);
  connect(ftdiButton_, &QPushButton::clicked, this, &RainWiseCC3000ViewController::ftdiSiteButtonAction);
  connect(upgradeFirmwareButton_, &QPushButton::clicked, this,
          &RainWiseCC3000ViewController::upgradeFirmwareButtonAction);

  setConnectionView(connection);
  return pane;
}

void RainWiseCC3000ViewController::awakeFromNib() {
  AgentViewController::awakeFromNib();
  if (tabView_ && tabView_->count() > kLoggerSettingsTab) {
    QWidget* loggerTab = tabView_->widget(kLoggerSettingsTab);
    tabView_->removeTab(kLoggerSettingsTab);
    delete loggerTab;
  }
  chooseSerialView();

  RainWiseCC3000Agent* agent = cc3000Agent();
  if (agent) {
    // The serial area (port, or the driver the serial link needs) means nothing while the
    // logger is reached through a network-to-serial adapter.
    // Likewise the adapter's network address means nothing on a serial cable.
    auto followConnectionType = [this, agent] {
      if (serialConnectivityView_) serialConnectivityView_->setVisible(agent->connectionType() == agent->serialConnectionName());
      if (networkAddressRows_ && networkAddressField_)
        networkAddressRows_->setRowVisible(networkAddressField_.data(), agent->connectionType() == agent->ipConnectionName());
    };
    followConnectionType();
    connect(agent, &SerialNetworkAgent::connectionTypeChanged, this, followConnectionType);
    agent->setFirmwareFileChooser(this);
    rainwise_ui::bindConnectionType(this, agent, connectionTypeBox_);
    rainwise_ui::bindNetworkAddress(this, agent, networkAddressField_);
    rainwise_ui::bindLogSwitches(this, agent, obtainArchiveCheckBox_, clearArchiveCheckBox_, syncTimeCheckBox_);
    loggingIntervalField_->setValue(int(qBound(qint64(0), agent->loggingInterval(), kMaxLoggingIntervalMinutes)));
    connect(agent, &RainWiseAgent::settingsChanged, loggingIntervalField_, [this, agent] {
      const QSignalBlocker blocker(loggingIntervalField_);
      loggingIntervalField_->setValue(int(qBound(qint64(0), agent->loggingInterval(), kMaxLoggingIntervalMinutes)));
    });
    connect(loggingIntervalField_, &QSpinBox::valueChanged, this, [this](int minutes) {
      if (RainWiseCC3000Agent* current = cc3000Agent()) current->setLoggingInterval(minutes);
    });
  }

  if (tabView_) {
    if (archivedTabIndex_ >= 0 && archivedTabIndex_ < tabView_->count())
      tabView_->setCurrentIndex(int(archivedTabIndex_));
    lastTabSelected_ = tabView_->currentWidget();
    connect(tabView_, &QTabWidget::currentChanged, this, [this](int index) {
      lastTabSelected_ = tabView_->widget(index);
    });
  }
}

bool RainWiseCC3000ViewController::ftdiDriverInstalled() const { return rainwise_ui::isFtdiDriverInstalled(); }

void RainWiseCC3000ViewController::chooseSerialView() {
  if (!serialConnectivityView_) return;
  if (!ftdiDriverInstalled()) {
    showSerialView(serialDriverNotInstalledView_);
    return;
  }
  // While the ports are listed the menu's area shows, empty; the listing settles the area.
  showSerialView(serialDriverInstalledView_);
  listAvailablePortNames([this](const QStringList& ports) {
    if (ports.isEmpty()) {
      showSerialView(cc3000NotConnectedView_);
      return;
    }
    // Filling the menu and selecting the agent's port is what the port's change notice did for
    // the bound menu.
    rainwise_ui::bindPortName(this, cc3000Agent(), serialPortBox_, ports);
  });
}

void RainWiseCC3000ViewController::showSerialView(QWidget* area) {
  if (!area || !serialConnectivityView_) return;
  QWidget* shown = shownSerialView();
  if (shown == area) return;
  if (shown) {
    serialConnectivityView_->layout()->removeWidget(shown);
    shown->hide();
    shown->setParent(view());
  }
  area->setParent(serialConnectivityView_);
  serialConnectivityView_->layout()->addWidget(area);
  area->show();
}

void RainWiseCC3000ViewController::helpButtonAction() {
  rainwise_ui::openPage(rainwise_ui::userGuidePage(kHelpPage));
}

void RainWiseCC3000ViewController::visitManufacturerWebSiteButtonAction() {
  rainwise_ui::openPage(rainwise_ui::manufacturerWebSite());
}

void RainWiseCC3000ViewController::ftdiSiteButtonAction() { rainwise_ui::openPage(rainwise_ui::ftdiDriverPage()); }

void RainWiseCC3000ViewController::upgradeFirmwareButtonAction() {
  RainWiseCC3000Agent* agent = cc3000Agent();
  if (!agent) return;
  agent->setFirmwareFileChooser(this);
  agent->performFirmwareUpgrade();
}

std::optional<QString> RainWiseCC3000ViewController::chooseFirmwareFile() {
  QWidget* parent = view();
  const QString path = fileDialog() ? fileDialog()(parent)
                                    : QFileDialog::getOpenFileName(parent, tr("Choose the CC-3000 Firmware File"));
  if (path.isEmpty()) return std::nullopt;
  return path;
}

bool RainWiseCC3000ViewController::confirmFirmwareFile(const QString& path, qint64 sizeBytes) {
  QWidget* parent = view();
  if (confirmation()) return confirmation()(parent, path, sizeBytes);
  QMessageBox box(QMessageBox::Warning, tr("Upgrade Firmware"),
                  tr("Write the firmware file \"%1\" (%2 bytes) into the CC-3000?")
                      .arg(QFileInfo(path).fileName(), QLocale().toString(sizeBytes)),
                  QMessageBox::NoButton, parent);
  box.setInformativeText(tr("The logger stops recording while it takes the new firmware and restarts when done."));
  QPushButton* upgrade = box.addButton(tr("Upgrade"), QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
  return box.clickedButton() == upgrade;
}
