#include "DavisViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Davis/DavisAgent.h"
#include "DavisUSBLogger.h"
#include "QVSerialManager.h"
#include "QVWrappingLabel.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "Widgets/ui/CXNumberFormatter.h"
#include "Widgets/ui/CXReadOnlyField.h"

namespace {

const char* const kComponent = "Davis Pane";

// The archive periods the console keeps, in minutes.
constexpr int kArchiveIntervals[] = {1, 5, 10, 15, 30, 60, 120};

void registerPageDefaults() {
  UserDefaults& defaults = UserDefaults::standard();
  const QVariantMap registered = defaults.registeredDefaults();
  QVariantMap missing;
  const std::pair<QString, QString> pages[] = {
      {DavisViewController::kDavisWebSiteKey, QStringLiteral("https://www.davisinstruments.com")},
      {DavisViewController::kSiLabsWebSiteKey, QStringLiteral("https://www.silabs.com")},
      {DavisViewController::kUserGuideKey, QStringLiteral("https://www.cirrolux.org/guide")},
  };
  for (const auto& [key, address] : pages)
    if (!registered.contains(key)) missing.insert(key, address);
  if (!missing.isEmpty()) defaults.registerDefaults(missing);
}

QLabel* noteLabel(const QString& text, QWidget* parent) {
  return new QVWrappingLabel(text, parent);
}

// Each control is kept in its typed slot and named after the setting or action it serves.
template <typename Slot, typename Widget>
Widget* remember(Slot& slot, const QString& name, Widget* widget) {
  widget->setObjectName(name);
  slot = widget;
  return widget;
}

// A view of the connection area that only says something, made on `shelf` into `slot`.
QWidget* noteView(QPointer<QWidget>& slot, QWidget* shelf, const QString& name, const QString& text) {
  slot = new QWidget(shelf);
  slot->setObjectName(name);
  (new QVBoxLayout(slot))->addWidget(noteLabel(text, slot));
  return slot;
}

}  // namespace

DavisViewController::DavisViewController() { registerPageDefaults(); }

DavisViewController::~DavisViewController() {
  stopObservingAgent();
  // The view the connection area shows leaves it before the pane goes, as the base expects of
  // its own sub-panes.
  if (current_ && connectionArea_ && connectionArea_->layout()) connectionArea_->layout()->removeWidget(current_);
}

DavisAgent* DavisViewController::davisAgent() const { return qobject_cast<DavisAgent*>(agent()); }

// ---------------------------------------------------------------------------------------------
// The form

QWidget* DavisViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("DavisView"));
  auto* paneLayout = new QVBoxLayout(pane);
  spareViews_ = new QWidget(pane);
  spareViews_->hide();

  tabView_ = new QTabWidget(pane);
  paneLayout->addWidget(tabView_);

  // ---- Connection tab, in the tab view before it is filled: the first tab is laid out as it
  // goes in, and filled it would be laid out twice.
  auto* connectionTab = new QWidget;
  auto* connectionLayout = new QVBoxLayout(connectionTab);
  tabView_->addTab(connectionTab, tr("Connection"));
  auto* loggerRow = new QFormLayout;
  connectionTypeBox_ = new QComboBox(connectionTab);
  connectionTypeBox_->setObjectName(QStringLiteral("connectionTypeBox"));
  loggerRow->addRow(tr("Data logger:"), connectionTypeBox_);
  connectionLayout->addLayout(loggerRow);

  connectionArea_ = new QWidget(connectionTab);
  connectionArea_->setObjectName(QStringLiteral("connectionView"));
  auto* areaLayout = new QVBoxLayout(connectionArea_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  connectionLayout->addWidget(connectionArea_);
  setConnectionView(connectionArea_);

  // Serial logger, with its port menu.
  serialView_ = new QWidget(spareViews_);
  serialView_->setObjectName(QStringLiteral("serialView"));
  auto* serialLayout = new QFormLayout(serialView_);
  serialPortBox_ = new QComboBox(serialView_);
  serialPortBox_->setObjectName(QStringLiteral("serialPortBox"));
  serialLayout->addRow(tr("Serial port:"), serialPortBox_);
  serialLayout->addRow(noteLabel(tr("Choose the port of the data logger's serial adapter, or \"%1\" to try the "
                                    "application without a station.")
                                     .arg(WeatherAgent::kEmulationSerialPortName),
                                 serialView_));

  // The other views of the connection area are made the first time one is shown or asked for.

  auto* firmwareRow = new QFormLayout;
  firmwareTextField_ = new QLineEdit(connectionTab);
  firmwareTextField_->setObjectName(QStringLiteral("firmwareTextField"));
  setShownReadOnly(firmwareTextField_);
  firmwareRow->addRow(tr("Firmware:"), firmwareTextField_);
  connectionLayout->addLayout(firmwareRow);
  connectionLayout->addStretch();

  auto* pagesRow = new QHBoxLayout;
  auto* maker = new QPushButton(tr("Davis Web Site"), connectionTab);
  auto* firmware = new QPushButton(tr("Firmware Updates"), connectionTab);
  auto* help = new QPushButton(tr("Help"), connectionTab);
  remember(controls_.visitManufacturer, QStringLiteral("visitManufacturer"), maker);
  remember(controls_.visitFirmwarePage, QStringLiteral("visitFirmwarePage"), firmware);
  remember(controls_.help, QStringLiteral("help"), help);
  pagesRow->addWidget(maker);
  pagesRow->addWidget(firmware);
  pagesRow->addStretch();
  pagesRow->addWidget(help);
  connectionLayout->addLayout(pagesRow);

  // ---- Station and Archive tabs: their pages are filled when first shown, or when their
  // controls are asked for; until then the window has nothing to make, lay out or polish for them.
  for (const QString& title : {tr("Station"), tr("Archive")}) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    tabView_->addTab(page, title);
  }
  connect(tabView_, &QTabWidget::currentChanged, this, [this](int index) {
    lastTabSelected_ = index;
    fillTab(index);
  });
  connect(maker, &QPushButton::clicked, this, &DavisViewController::visitManufacturerWebSiteButtonAction);
  connect(firmware, &QPushButton::clicked, this, &DavisViewController::visitSiLabsFirmwareUpdatePageButtonAction);
  connect(help, &QPushButton::clicked, this, &DavisViewController::helpButtonAction);
  return pane;
}

QWidget* DavisViewController::makeStationTab() {
  // Sensors and the console's one-request settings.
  auto* stationTab = new QWidget;
  auto* stationLayout = new QVBoxLayout(stationTab);
  stationLayout->addWidget(remember(controls_.haveSolarSensor, QStringLiteral("haveSolarSensor"),
                                    new QCheckBox(tr("The station has solar radiation and UV sensors"), stationTab)));
  stationLayout->addWidget(remember(controls_.rainTipInMM, QStringLiteral("rainTipInMM"),
                                    new QCheckBox(tr("The rain collector counts 0.2 mm per tip"), stationTab)));
  stationLayout->addWidget(remember(controls_.syncTimeToMac, QStringLiteral("syncTimeToMac"),
                                    new QCheckBox(tr("Set the console's clock from this computer"), stationTab)));
  auto* sendForm = new QFormLayout;
  const auto sendRow = [&](const QString& label, QPointer<QLineEdit>& field, const QString& fieldName,
                           QPointer<QPushButton>& button, const QString& buttonName, const QString& hint) {
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(stationTab);
    edit->setPlaceholderText(hint);
    row->addWidget(remember(field, fieldName, edit));
    row->addWidget(remember(button, buttonName, new QPushButton(tr("Send"), stationTab)));
    sendForm->addRow(label, row);
  };
  sendRow(tr("Barometer:"), controls_.barometerToSend, QStringLiteral("barometerToSend"), controls_.sendBarometer,
          QStringLiteral("sendBarometer"), tr("inHg"));
  sendRow(tr("Year rain:"), controls_.yearRainToSend, QStringLiteral("yearRainToSend"), controls_.sendYearRain,
          QStringLiteral("sendYearRain"), tr("inches"));
  sendRow(tr("Year ET:"), controls_.yearETToSend, QStringLiteral("yearETToSend"), controls_.sendYearET,
          QStringLiteral("sendYearET"), tr("inches"));
  // A value reaches the agent once the field takes it. The console takes 20 to 32.5 inHg, or 0
  // for its own reading; its year totals are counts of 16 bits, hundredths of an inch.
  const auto number = [this](QLineEdit* edit, const QString& subject, const CXNumberFormatter::Range& range,
                             void (DavisAgent::*setter)(const QString&)) {
    CXNumberFormatter::attach(edit, subject, range, [this, setter](const QString& value) {
      if (DavisAgent* a = davisAgent()) (a->*setter)(value);
    });
  };
  number(controls_.barometerToSend, tr("The barometer"),
         CXNumberFormatter::Range::decimals(20, 32.5, tr("inHg")).withZeroAllowed(),
         &DavisAgent::setBarometerToSend);
  number(controls_.yearRainToSend, tr("The year rain"), CXNumberFormatter::Range::decimals(0, 655.35, tr("inches")),
         &DavisAgent::setYearRainToSend);
  number(controls_.yearETToSend, tr("The year ET"), CXNumberFormatter::Range::decimals(0, 655.35, tr("inches")),
         &DavisAgent::setYearETToSend);
  auto* lampRow = new QHBoxLayout;
  lampRow->addWidget(remember(controls_.lampOn, QStringLiteral("lampOn"), new QPushButton(tr("On"), stationTab)));
  lampRow->addWidget(remember(controls_.lampOff, QStringLiteral("lampOff"), new QPushButton(tr("Off"), stationTab)));
  lampRow->addStretch();
  sendForm->addRow(tr("Console backlight:"), lampRow);
  stationLayout->addLayout(sendForm);
  stationLayout->addStretch();
  return stationTab;
}

QWidget* DavisViewController::makeArchiveTab() {
  auto* archiveTab = new QWidget;
  auto* archiveLayout = new QVBoxLayout(archiveTab);
  archiveLayout->addWidget(remember(controls_.obtainArchive, QStringLiteral("obtainArchive"),
                                    new QCheckBox(tr("Download the console's archive"), archiveTab)));
  archiveLayout->addWidget(remember(controls_.clearArchive, QStringLiteral("clearArchive"),
                                    new QCheckBox(tr("Clear the console's archive after each download"), archiveTab)));
  archiveLayout->addWidget(remember(controls_.sendArchiveInterval, QStringLiteral("sendArchiveInterval"),
                                    new QCheckBox(tr("Send the archive interval after each start"), archiveTab)));
  auto* intervalRow = new QHBoxLayout;
  auto* interval = new QComboBox(archiveTab);
  for (int minutes : kArchiveIntervals)
    interval->addItem(minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes), QVariant::fromValue<qlonglong>(minutes));
  intervalRow->addWidget(remember(controls_.archiveInterval, QStringLiteral("archiveInterval"), interval));
  intervalRow->addWidget(remember(controls_.sendArchiveIntervalNow, QStringLiteral("sendArchiveIntervalNow"), new QPushButton(tr("Send Now"), archiveTab)));
  intervalRow->addStretch();
  auto* intervalForm = new QFormLayout;
  intervalForm->addRow(tr("Archive interval:"), intervalRow);
  archiveLayout->addLayout(intervalForm);
  archiveLayout->addWidget(noteLabel(tr("Sending an archive interval erases the console's archive."), archiveTab));
  archiveLayout->addStretch();
  return archiveTab;
}

void DavisViewController::fillTab(int index) {
  if (!tabView_ || index < kStationTab || index > kArchiveTab || filledTabs_.contains(index)) return;
  QWidget* page = tabView_->widget(index);
  if (!page) return;
  filledTabs_.insert(index);
  QWidget* form = index == kStationTab ? makeStationTab() : makeArchiveTab();
  page->layout()->addWidget(form);
  // A page on the screen shows its form at once, laid out.
  if (page->isVisible()) {
    form->show();
    page->layout()->activate();
  }
  if (awake_) {
    bindTabControls();
    refreshSettings();
  }
}

const DavisViewController::Controls& DavisViewController::controls() {
  fillTab(kStationTab);
  fillTab(kArchiveTab);
  if (spareViews_) {
    usbViewNoDriver();
    ipView();
  }
  return controls_;
}

// ---------------------------------------------------------------------------------------------
// The connection area's views, each made once, on the shelf until shown

QWidget* DavisViewController::serialViewNoDriver() {
  if (!serialViewNoDriver_ && spareViews_)
    noteView(serialViewNoDriver_, spareViews_, QStringLiteral("serialViewNoDriver"),
             tr("No serial port was found. Connect the data logger's serial adapter, then choose the data logger "
                "again."));
  return serialViewNoDriver_;
}

QWidget* DavisViewController::usbViewNoDriver() {
  if (!usbViewNoDriver_ && spareViews_) {
    // USB logger without a loaded driver: on Linux the kernel brings the driver, so there is
    // nothing to download and the driver page's button stays hidden.
    usbViewNoDriver_ = new QWidget(spareViews_);
    usbViewNoDriver_->setObjectName(QStringLiteral("usbViewNoDriver"));
    auto* noDriverLayout = new QVBoxLayout(usbViewNoDriver_);
    noDriverLayout->addWidget(noteLabel(tr("The WeatherLink USB data logger needs the kernel's cp210x driver, which "
                                           "is not loaded. Plug the logger in (the kernel loads the driver for it), "
                                           "then choose the data logger again."),
                                        usbViewNoDriver_));
    auto* driverButton = new QPushButton(tr("Driver Download..."), usbViewNoDriver_);
    remember(controls_.visitDriverPage, QStringLiteral("visitDriverPage"), driverButton);
    driverButton->hide();
    connect(driverButton, &QPushButton::clicked, this, &DavisViewController::visitSiLabsButtonAction);
    noDriverLayout->addWidget(driverButton);
  }
  return usbViewNoDriver_;
}

QWidget* DavisViewController::usbViewOutdatedDriver() {
  // Kept for the form's sake; a kernel driver is never outdated, so it is never shown.
  if (!usbViewOutdatedDriver_ && spareViews_)
    noteView(usbViewOutdatedDriver_, spareViews_, QStringLiteral("usbViewOutdatedDriver"),
             tr("The USB-to-UART driver is too old for the data logger."));
  return usbViewOutdatedDriver_;
}

QWidget* DavisViewController::usbViewNotPluggedIn() {
  if (!usbViewNotPluggedIn_ && spareViews_)
    noteView(usbViewNotPluggedIn_, spareViews_, QStringLiteral("usbViewNotPluggedIn"),
             tr("The cp210x driver is loaded, but no WeatherLink USB data logger is plugged in. Plug it in, then "
                "choose the data logger again."));
  return usbViewNotPluggedIn_;
}

QWidget* DavisViewController::usbViewDriver() {
  if (!usbViewDriver_ && spareViews_) {
    usbViewDriver_ = new QWidget(spareViews_);
    usbViewDriver_->setObjectName(QStringLiteral("usbViewDriver"));
    auto* usbLayout = new QFormLayout(usbViewDriver_);
    usbPortBox_ = new QComboBox(usbViewDriver_);
    usbPortBox_->setObjectName(QStringLiteral("usbPortBox"));
    usbLayout->addRow(tr("Logger port:"), usbPortBox_);
    // The menu sets the agent's port as the user chooses; it is filled with its signals blocked.
    connect(usbPortBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
      DavisAgent* a = davisAgent();
      if (a && awake_ && index >= 0) a->setPortName(usbPortBox_->itemText(index));
    });
  }
  return usbViewDriver_;
}

QWidget* DavisViewController::ipView() {
  if (!ipView_ && spareViews_) {
    // Network logger.
    ipView_ = new QWidget(spareViews_);
    ipView_->setObjectName(QStringLiteral("ipView"));
    auto* ipLayout = new QFormLayout(ipView_);
    auto* address = new QLineEdit(ipView_);
    address->setPlaceholderText(tr("host or host:port"));
    remember(controls_.networkAddress, QStringLiteral("networkAddress"), address);
    ipLayout->addRow(tr("Address:"), address);
    ipLayout->addRow(noteLabel(tr("The WeatherLinkIP data logger's address on the network; its port is %1 unless "
                                  "given.")
                                   .arg(DavisAgent::kWeatherLinkIPPort),
                               ipView_));
    connect(address, &QLineEdit::textChanged, this, [this](const QString& value) {
      if (DavisAgent* a = davisAgent(); a && awake_) a->setNetworkAddress(value);
    });
    if (DavisAgent* a = davisAgent(); a && awake_) {
      const QSignalBlocker quiet(address);
      address->setText(a->networkAddress());
    }
  }
  return ipView_;
}

QComboBox* DavisViewController::usbPortBox() {
  usbViewDriver();
  return usbPortBox_;
}

// ---------------------------------------------------------------------------------------------
// Following the agent

void DavisViewController::awakeFromNib() {
  stopObservingAgent();
  AgentViewController::awakeFromNib();
  showConnectionView(serialView_);
  DavisAgent* davis = davisAgent();
  if (!davis) return;

  {
    const QSignalBlocker quiet(connectionTypeBox_);
    connectionTypeBox_->clear();
    connectionTypeBox_->addItems(davis->connectionTypes());
  }
  // The menus are filled with their signals blocked, so every change of a choice is the user's.
  agentObservations_ << connect(connectionTypeBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    DavisAgent* a = davisAgent();
    if (a && index >= 0) a->setConnectionType(connectionTypeBox_->itemText(index));
  });
  // (The USB logger's menu, made with its view, sets the port while the agent is observed.)
  agentObservations_ << connect(serialPortBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    DavisAgent* a = davisAgent();
    if (a && index >= 0) a->setPortName(serialPortBox_->itemText(index));
  });
  agentObservations_ << connect(davis, &SerialNetworkAgent::connectionTypeChanged, this,
                                &DavisViewController::connectionTypeChanged);
  agentObservations_ << connect(davis, &SerialNetworkAgent::portNameChanged, this, [this](const QString& name) {
    for (QComboBox* menu : {serialPortBox_.data(), usbPortBox_.data()}) {
      if (!menu) continue;
      const int index = menu->findText(name);
      if (index >= 0) {
        const QSignalBlocker quiet(menu);
        menu->setCurrentIndex(index);
      }
    }
  });
  agentObservations_ << connect(davis, &SerialNetworkAgent::networkAddressChanged, this,
                                &DavisViewController::refreshSettings);
  agentObservations_ << connect(davis, &DavisAgent::settingsChanged, this, &DavisViewController::refreshSettings);
  agentObservations_ << connect(davis, &WeatherAgent::statusChanged, this, &DavisViewController::refreshFirmware);

  // The controls write the agent's settings as they are edited, from now on: the tabs' controls
  // bound as their tabs are filled, the address field and the USB menu (made with their views)
  // while the agent is observed.
  awake_ = true;
  bindTabControls();

  refreshSettings();
  refreshFirmware();
  // The current connection type is delivered as a change would be; the views that show ports
  // wait for a listing made on a worker thread.
  const QString type = davis->connectionType();
  {
    const QSignalBlocker quiet(connectionTypeBox_);
    connectionTypeBox_->setCurrentIndex(connectionTypeBox_->findText(type));
  }
  if (type != davis->usbConnectionName() && type != davis->serialConnectionName()) {
    cancelPortListing();
    connectionTypeChanged(type);
    return;
  }
  // The USB views need the listing itself (the logger's driver shows in it), not only the names.
  listPortsInBackground([this](const QMap<QString, QString>& ports) {
    if (DavisAgent* a = davisAgent()) showConnection(a->connectionType(), &ports);
  });
}

// Binds the controls of the tabs filled since the agent was last observed.
void DavisViewController::bindTabControls() {
  const auto check = [this](QCheckBox* box, void (DavisAgent::*setter)(bool)) {
    agentObservations_ << connect(box, &QCheckBox::toggled, this, [this, setter](bool on) {
      if (DavisAgent* a = davisAgent()) (a->*setter)(on);
    });
  };
  const auto action = [this](QPushButton* button, void (DavisAgent::*request)()) {
    agentObservations_ << connect(button, &QPushButton::clicked, this, [this, request, button] {
      // A value typed and sent at once, without leaving its field, is sent as typed if valid.
      CXNumberFormatter::takeEditsInProgress(button->window());
      if (DavisAgent* a = davisAgent()) (a->*request)();
    });
  };
  if (filledTabs_.contains(kStationTab) && !boundTabs_.contains(kStationTab)) {
    boundTabs_.insert(kStationTab);
    check(controls_.haveSolarSensor, &DavisAgent::setHaveSolarSensor);
    check(controls_.rainTipInMM, &DavisAgent::setRainTipInMM);
    check(controls_.syncTimeToMac, &DavisAgent::setSyncTimeToMac);
    action(controls_.sendBarometer, &DavisAgent::sendBaroElevToStation);
    action(controls_.sendYearRain, &DavisAgent::sendYearRainToStation);
    action(controls_.sendYearET, &DavisAgent::sendYearETToStation);
    action(controls_.lampOn, &DavisAgent::turnLampOn);
    action(controls_.lampOff, &DavisAgent::turnLampOff);
  }
  if (filledTabs_.contains(kArchiveTab) && !boundTabs_.contains(kArchiveTab)) {
    boundTabs_.insert(kArchiveTab);
    check(controls_.obtainArchive, &DavisAgent::setObtainArchive);
    check(controls_.clearArchive, &DavisAgent::setClearArchive);
    check(controls_.sendArchiveInterval, &DavisAgent::setSendArchiveInterval);
    QComboBox* interval = controls_.archiveInterval;
    agentObservations_ << connect(interval, &QComboBox::currentIndexChanged, this, [this, interval](int index) {
      DavisAgent* a = davisAgent();
      if (a && index >= 0) a->setArchiveInterval(interval->itemData(index).toLongLong());
    });
    action(controls_.sendArchiveIntervalNow, &DavisAgent::sendArchiveIntervalToStation);
  }
}

void DavisViewController::observeValueForKeyPath(const QString&, bool) {}

void DavisViewController::stopObservingAgent() {
  for (const QMetaObject::Connection& connection : std::as_const(agentObservations_)) disconnect(connection);
  agentObservations_.clear();
  awake_ = false;
  boundTabs_.clear();
}

void DavisViewController::refreshSettings() {
  DavisAgent* davis = davisAgent();
  if (!davis) return;
  // A tab not filled yet has no controls to show the settings; it shows them once filled.
  const auto setCheck = [](QCheckBox* box, bool on) {
    if (!box) return;
    const QSignalBlocker quiet(box);
    box->setChecked(on);
  };
  setCheck(controls_.haveSolarSensor, davis->haveSolarSensor());
  setCheck(controls_.rainTipInMM, davis->rainTipInMM());
  setCheck(controls_.syncTimeToMac, davis->syncTimeToMac());
  setCheck(controls_.obtainArchive, davis->obtainArchive());
  setCheck(controls_.clearArchive, davis->clearArchive());
  setCheck(controls_.sendArchiveInterval, davis->sendArchiveInterval());
  const auto setText = [](QLineEdit* edit, const QString& value, bool quietly) {
    // Left alone while it already says the same, so the cursor stays where the user types.
    if (!edit || edit->text() == value) return;
    const QSignalBlocker quiet(quietly ? edit : nullptr);
    edit->setText(value);
  };
  // A number field hears the agent's value, which is the one it goes back to.
  setText(controls_.barometerToSend, davis->barometerToSend(), false);
  setText(controls_.yearRainToSend, davis->yearRainToSend(), false);
  setText(controls_.yearETToSend, davis->yearETToSend(), false);
  setText(controls_.networkAddress, davis->networkAddress(), true);
  QComboBox* interval = controls_.archiveInterval;
  if (!interval) return;
  const QSignalBlocker quiet(interval);
  interval->setCurrentIndex(interval->findData(QVariant::fromValue<qlonglong>(davis->archiveInterval())));
}

void DavisViewController::refreshFirmware() {
  DavisAgent* davis = davisAgent();
  if (!davis || !firmwareTextField_) return;
  QString text = davis->firmwareVersion().value_or(QString());
  if (const std::optional<QString> date = davis->firmwareVersionDate(); date && !text.isEmpty())
    text = tr("%1 (%2)").arg(text, *date);
  firmwareTextField_->setText(text);
}

// ---------------------------------------------------------------------------------------------
// The connection view

QStringList DavisViewController::slabPortNames() const {
  return DavisUSBLogger::loggerPortNames(QVSerialManager::availablePorts());
}

void DavisViewController::fillPortMenu(QComboBox* menu, const QStringList& names, const QString& selected) {
  const QSignalBlocker quiet(menu);
  menu->clear();
  menu->addItems(names);
  const int index = menu->findText(selected);
  menu->setCurrentIndex(index >= 0 ? index : (names.isEmpty() ? -1 : 0));
}

void DavisViewController::connectionTypeChanged(const QString& type) { showConnection(type, nullptr); }

void DavisViewController::showConnection(const QString& type, const QMap<QString, QString>* listed) {
  DavisAgent* davis = davisAgent();
  if (!davis) return;
  {
    const QSignalBlocker quiet(connectionTypeBox_);
    connectionTypeBox_->setCurrentIndex(connectionTypeBox_->findText(type));
  }
  QWidget* chosen = nullptr;
  if (type == davis->usbConnectionName()) {
    const QMap<QString, QString> ports = listed ? *listed : QVSerialManager::availablePorts();
    if (DavisUSBLogger::driverPresent(ports)) {
      const QStringList loggerPorts = DavisUSBLogger::loggerPortNames(ports);
      fillPortMenu(usbPortBox(), loggerPorts, davis->portName());
      if (!loggerPorts.isEmpty()) {
        davis->setPortName(usbPortBox_->currentText());
        chosen = usbViewDriver();
      } else {
        chosen = usbViewNotPluggedIn();
      }
    } else {
      davis->setPortName(kLoggerPlaceholderPort);
      chosen = usbViewNoDriver();
    }
  } else if (type != davis->serialConnectionName()) {
    chosen = ipView();
  } else {
    const QStringList names = portNames();
    if (!davis->portName().contains(kLoggerPlaceholderPort)) {
      fillPortMenu(serialPortBox_, names, davis->portName());
      if (!names.isEmpty()) {
        davis->setPortName(serialPortBox_->currentText());
        chosen = serialView_;
      } else {
        chosen = serialViewNoDriver();
      }
    } else {
      // Coming from a USB logger without its driver: the serial menu's first port.
      fillPortMenu(serialPortBox_, names, QString());
      if (serialPortBox_->count() > 0) {
        davis->setPortName(serialPortBox_->itemText(0));
        chosen = serialView_;
      } else {
        davis->setPortName(QStringLiteral("Unknown"));
        chosen = serialViewNoDriver();
      }
    }
  }
  showConnectionView(chosen);
}

void DavisViewController::showConnectionView(QWidget* view) {
  if (!view || view == current_ || !connectionArea_) return;
  auto* layout = qobject_cast<QBoxLayout*>(connectionArea_->layout());
  if (current_) {
    layout->removeWidget(current_);
    current_->hide();
    current_->setParent(spareViews_);
  }
  view->setParent(connectionArea_);
  layout->insertWidget(0, view);
  view->show();
  current_ = view;
}

// ---------------------------------------------------------------------------------------------
// Pages and tabs

void DavisViewController::openPage(const QString& baseKey, const QString& pathOrQuery) {
  CXDesktopServices::openPageBelowSetting(baseKey, pathOrQuery, kComponent);
}

void DavisViewController::visitSiLabsButtonAction() { openPage(kSiLabsWebSiteKey, kDriverPagePath); }

void DavisViewController::visitSiLabsFirmwareUpdatePageButtonAction() { openPage(kDavisWebSiteKey, kFirmwarePagePath); }

void DavisViewController::visitManufacturerWebSiteButtonAction() { openPage(kDavisWebSiteKey, QStringLiteral("/")); }

void DavisViewController::helpButtonAction() { openPage(kUserGuideKey, QStringLiteral("/doku.php?") + kHelpPage); }

int DavisViewController::lastTabSelected() const { return tabView_ ? tabView_->currentIndex() : lastTabSelected_; }

void DavisViewController::setLastTabSelected(int index) {
  lastTabSelected_ = index;
  if (tabView_ && index >= 0 && index < tabView_->count()) tabView_->setCurrentIndex(index);
}

// ---------------------------------------------------------------------------------------------
// Archive

void DavisViewController::encodeWithCoder(KeyedArchiver& coder) const {
  AgentViewController::encodeWithCoder(coder);
  coder.encodeInt(QStringLiteral("lastTabSelected"), lastTabSelected());
}

void DavisViewController::initWithCoder(KeyedUnarchiver& coder) {
  AgentViewController::initWithCoder(coder);
  const qint64 tab = coder.decodeInt(QStringLiteral("lastTabSelected"));
  setLastTabSelected(tab >= 0 && tab <= 64 ? int(tab) : 0);
}
