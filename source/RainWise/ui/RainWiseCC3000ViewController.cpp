/*
 * Builds the CC-3000 settings form in code, ties it to the site's agent and answers the agent's
 * questions during a firmware upgrade. loadView() makes the widgets and wires the buttons;
 * awakeFromNib() has to come after it, because it removes a tab, picks the serial area and
 * connects the form to the agent. A tab index read from an archive waits in archivedTabIndex_
 * until the form exists. An upgrade goes from the button to the agent, which comes back through
 * chooseFirmwareFile() and confirmFirmwareFile().
 */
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

// One holder serves every pane in the process and is built on first use. It starts as an empty
// function, which chooseFirmwareFile() takes as the sign to open Qt's own dialog.
RainWiseCC3000ViewController::FileDialog& fileDialog() {
  static RainWiseCC3000ViewController::FileDialog dialog;
  return dialog;
}

// Works like fileDialog(): while the function is empty, confirmFirmwareFile() asks with its own
// message box.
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

// Gives nullptr both for a pane without an agent and for an agent of another class, so test the
// result before dereferencing it.
RainWiseCC3000Agent* RainWiseCC3000ViewController::cc3000Agent() const {
  return qobject_cast<RainWiseCC3000Agent*>(agent());
}

void RainWiseCC3000ViewController::encodeWithCoder(KeyedArchiver& coder) const {
  AgentViewController::encodeWithCoder(coder);
  // A pane whose form was not built, or that has no last tab, writes back the index it was decoded
  // with, so saving it again does not lose the tab. indexOf() gives -1 for a page that is not in
  // the tab widget, and decoding uses the same -1 for "no tab".
  const int index = controls_.tabView && controls_.lastTabSelected
                        ? controls_.tabView->indexOf(controls_.lastTabSelected)
                        : archivedTabIndex_;
  coder.encodeInt(QStringLiteral("lastTabSelected"), index);
}

void RainWiseCC3000ViewController::initWithCoder(KeyedUnarchiver& coder) {
  // Read before the base class decodes, so that the index is already in place should that step
  // build the form and run awakeFromNib().
  archivedTabIndex_ = coder.decodeInt(QStringLiteral("lastTabSelected"), -1);
  AgentViewController::initWithCoder(coder);
}

// Finds the area by parentage, not by a stored flag: the one in use is the child of
// serialConnectivityView_. Until the first choice all three areas belong to the pane, so the
// result is nullptr.
QWidget* RainWiseCC3000ViewController::shownSerialView() const {
  if (!serialConnectivityView_) return nullptr;
  for (QWidget* candidate : {serialDriverInstalledView_.data(), serialDriverNotInstalledView_.data(),
                             cc3000NotConnectedView_.data()})
    if (candidate && candidate->parentWidget() == serialConnectivityView_) return candidate;
  return nullptr;
}

// The order of the tabs matters: Connection goes in first and Logger Settings second, because
// awakeFromNib() takes the latter out by its index, kLoggerSettingsTab.
QWidget* RainWiseCC3000ViewController::loadView() {
  QWidget* pane = rainwise_ui::makePane(controls_, QStringLiteral("RainWiseCC3000View"));
  QTabWidget* tabView = controls_.tabView;

  // ---- Connection
  const rainwise_ui::ConnectionTab connectionTab = rainwise_ui::makeConnectionTab(controls_);
  rainwise_ui::addNetworkAddressRow(controls_, connectionTab.typeForm, connectionTab.tab);
  // Kept so that awakeFromNib() can hide the address field together with its label, as one row of
  // the form.
  networkAddressRows_ = connectionTab.typeForm;

  serialConnectivityView_ = new QWidget(connectionTab.tab);
  serialConnectivityView_->setObjectName(QStringLiteral("serialConnectivityView"));
  new QVBoxLayout(serialConnectivityView_);
  serialConnectivityView_->layout()->setContentsMargins(0, 0, 0, 0);
  connectionTab.layout->addWidget(serialConnectivityView_);

  // The three serial areas wait hidden until one is chosen.
  serialDriverInstalledView_ = new QWidget(pane);
  serialDriverInstalledView_->setObjectName(QStringLiteral("serialDriverInstalledView"));
  rainwise_ui::addSerialPortRow(controls_, new QFormLayout(serialDriverInstalledView_), serialDriverInstalledView_);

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

  // The areas are children of the pane but sit in none of its layouts, so if left visible they
  // would be drawn over its top left corner.
  for (QWidget* area : {serialDriverInstalledView_.data(), serialDriverNotInstalledView_.data(),
                        cc3000NotConnectedView_.data()})
    area->hide();

  auto* connection = new QWidget(connectionTab.tab);
  connection->setObjectName(QStringLiteral("connectionView"));
  new QVBoxLayout(connection);
  connectionTab.layout->addWidget(connection);
  connectionTab.layout->addStretch(1);
  tabView->addTab(connectionTab.tab, tr("Connection"));

  // ---- The logger's own settings (taken out at load)
  auto* loggerTab = new QWidget;
  auto* loggerForm = new QFormLayout(loggerTab);
  auto* firmwareVersion = new QLabel(cc3000Agent() ? cc3000Agent()->firmwareVersion() : QString(), loggerTab);
  loggerForm->addRow(tr("Firmware:"), firmwareVersion);
  tabView->addTab(loggerTab, tr("Logger Settings"));

  // ---- Log
  rainwise_ui::addLogTab(controls_, cc3000Agent(), [this](QWidget* logTab, QVBoxLayout* logLayout) {
    auto* intervalForm = new QFormLayout;
    // 0 leaves the logger's own interval.
    loggingIntervalField_ = new CXNumberSpinBox(
        tr("The logging interval"),
        CXNumberFormatter::Range::wholeNumbers(1, double(kMaxLoggingIntervalMinutes)).withZeroAllowed(), logTab);
    loggingIntervalField_->setObjectName(QStringLiteral("loggingIntervalField"));
    loggingIntervalField_->setSuffix(tr(" min"));
    // Qt shows this text in place of the number while the field stands at its minimum.
    loggingIntervalField_->setSpecialValueText(tr("Logger's own"));
    intervalForm->addRow(tr("Logging interval:"), loggingIntervalField_);
    logLayout->addLayout(intervalForm);
  });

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
  tabView->addTab(firmwareTab, tr("Firmware"));

  rainwise_ui::addPaneButtons(controls_, *this, pane);
  connect(ftdiButton_, &QPushButton::clicked, this, &RainWiseCC3000ViewController::ftdiSiteButtonAction);
  connect(upgradeFirmwareButton_, &QPushButton::clicked, this,
          &RainWiseCC3000ViewController::upgradeFirmwareButtonAction);

  setConnectionView(connection);
  return pane;
}

// Meant for one pass per built form: once the logger tab is gone, another tab holds its index, and
// a second pass would take that one out.
void RainWiseCC3000ViewController::awakeFromNib() {
  AgentViewController::awakeFromNib();
  QTabWidget* tabView = controls_.tabView;
  if (tabView && tabView->count() > kLoggerSettingsTab) {
    QWidget* loggerTab = tabView->widget(kLoggerSettingsTab);
    // removeTab() only detaches the page and does not destroy it, hence the delete. The tabs
    // behind it move down by one, and archived indexes count the tabs in this shortened order.
    tabView->removeTab(kLoggerSettingsTab);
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
      if (networkAddressRows_ && controls_.networkAddressField)
        networkAddressRows_->setRowVisible(controls_.networkAddressField.data(),
                                           agent->connectionType() == agent->ipConnectionName());
    };
    // The signal reports later changes only, so the first state is set by hand.
    followConnectionType();
    connect(agent, &SerialNetworkAgent::connectionTypeChanged, this, followConnectionType);
    // From here on the agent holds a pointer to this pane, which the destructor takes back.
    agent->setFirmwareFileChooser(this);
    rainwise_ui::bindSharedControls(this, agent, controls_);
    // Filled before valueChanged is connected below, so showing the value does not write it back.
    // An interval of 2000 in the agent shows as 1440 and one of -5 as 0, while the agent keeps its
    // own number until the field is edited.
    loggingIntervalField_->setValue(int(qBound(qint64(0), agent->loggingInterval(), kMaxLoggingIntervalMinutes)));
    connect(agent, &RainWiseAgent::settingsChanged, loggingIntervalField_, [this, agent] {
      // Without the blocker, setValue() would emit valueChanged and send the value, possibly
      // clamped, back to the agent that has just announced its settings.
      const QSignalBlocker blocker(loggingIntervalField_);
      loggingIntervalField_->setValue(int(qBound(qint64(0), agent->loggingInterval(), kMaxLoggingIntervalMinutes)));
    });
    connect(loggingIntervalField_, &QSpinBox::valueChanged, this, [this](int minutes) {
      // The agent is looked up at each edit, not captured, so an edit made when the pane has no
      // CC-3000 agent does nothing.
      if (RainWiseCC3000Agent* current = cc3000Agent()) current->setLoggingInterval(minutes);
    });
  }

  // Has to follow the removal of the logger tab, since the index was saved without it. An index of
  // -1, or one past the last tab, leaves the current tab as it is.
  if (tabView && archivedTabIndex_ >= 0 && archivedTabIndex_ < tabView->count())
    tabView->setCurrentIndex(int(archivedTabIndex_));
  rainwise_ui::trackLastTab(this, controls_);
}

bool RainWiseCC3000ViewController::ftdiDriverInstalled() const { return rainwise_ui::isFtdiDriverInstalled(); }

// The driver is tested first, so without it the ports are not even listed and the driver advice
// stays up.
void RainWiseCC3000ViewController::chooseSerialView() {
  if (!serialConnectivityView_) return;
  if (!ftdiDriverInstalled()) {
    showSerialView(serialDriverNotInstalledView_);
    return;
  }
  // While the ports are listed the menu's area shows, empty; the listing settles the area.
  showSerialView(serialDriverInstalledView_);
  // The callback may run before this call returns or some time later. The port area therefore has
  // to be shown before the call; shown after it, it would replace the "not connected" area that an
  // immediate empty list had just put up.
  listAvailablePortNames([this](const QStringList& ports) {
    if (ports.isEmpty()) {
      showSerialView(cc3000NotConnectedView_);
      return;
    }
    // Filling the menu and selecting the agent's port is what the port's change notice did for
    // the bound menu.
    rainwise_ui::bindPortName(this, cc3000Agent(), controls_.serialPortBox, ports);
  });
}

// shownSerialView() supplies the area to be replaced, which is nullptr on the first call because
// nothing has been moved into place yet.
void RainWiseCC3000ViewController::showSerialView(QWidget* area) {
  rainwise_ui::showInPlaceOf(serialConnectivityView_, shownSerialView(), area, view());
}

void RainWiseCC3000ViewController::helpButtonAction() {
  rainwise_ui::openPage(rainwise_ui::userGuidePage(kHelpPage));
}

void RainWiseCC3000ViewController::visitManufacturerWebSiteButtonAction() {
  rainwise_ui::openPage(rainwise_ui::manufacturerWebSite());
}

void RainWiseCC3000ViewController::ftdiSiteButtonAction() { rainwise_ui::openPage(rainwise_ui::ftdiDriverPage()); }

// Registers this pane again right before the start, so that the agent's questions come to the pane
// whose button was pressed even if another chooser was set since the form loaded.
void RainWiseCC3000ViewController::upgradeFirmwareButtonAction() {
  RainWiseCC3000Agent* agent = cc3000Agent();
  if (!agent) return;
  agent->setFirmwareFileChooser(this);
  agent->performFirmwareUpgrade();
}

// Both dialogs report a cancelled choice as an empty path, which becomes nullopt here so that the
// agent never receives an empty file name.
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
  // The two-argument arg() fills both places in one pass, so a file name that itself contains "%2"
  // is shown as it is and does not swallow the size.
  QMessageBox box(QMessageBox::Warning, tr("Upgrade Firmware"),
                  tr("Write the firmware file \"%1\" (%2 bytes) into the CC-3000?")
                      .arg(QFileInfo(path).fileName(), QLocale().toString(sizeBytes)),
                  QMessageBox::NoButton, parent);
  box.setInformativeText(tr("The logger stops recording while it takes the new firmware and restarts when done."));
  QPushButton* upgrade = box.addButton(tr("Upgrade"), QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  // With Cancel as the default, pressing Enter by habit does not start the write.
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
  // Only a click on the Upgrade button counts as consent; Cancel, Escape and closing the box all
  // give false.
  return box.clickedButton() == upgrade;
}
