#include "RainWiseWS2000ViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "QVWrappingLabel.h"
#include "RainWisePaneSupport.h"

RainWiseWS2000ViewController::RainWiseWS2000ViewController() { rainwise_ui::registerDefaults(); }

RainWiseWS2000ViewController::~RainWiseWS2000ViewController() { disconnect(connectionTypeObservation_); }

RainWiseWS2000Agent* RainWiseWS2000ViewController::ws2000Agent() const {
  return qobject_cast<RainWiseWS2000Agent*>(agent());
}

void RainWiseWS2000ViewController::setLastTabSelected(QWidget* tab) {
  lastTabSelected_ = tab;
  if (tabView_ && tab && tabView_->indexOf(tab) >= 0) tabView_->setCurrentWidget(tab);
}

QWidget* RainWiseWS2000ViewController::shownConnectionView() const {
  if (!connectionView() || !connectionView()->layout() || connectionView()->layout()->count() == 0) return nullptr;
  return connectionView()->layout()->itemAt(0)->widget();
}

QWidget* RainWiseWS2000ViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("RainWiseWS2000View"));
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
  connectionLayout->addLayout(typeForm);

  auto* connection = new QWidget(connectionTab);
  connection->setObjectName(QStringLiteral("connectionView"));
  auto* connectionViewLayout = new QVBoxLayout(connection);
  connectionViewLayout->setContentsMargins(0, 0, 0, 0);
  connectionLayout->addWidget(connection);
  connectionLayout->addStretch(1);

  // The three connection views wait hidden until the connection type picks one.
  ipView_ = new QWidget(pane);
  ipView_->setObjectName(QStringLiteral("ipView"));
  auto* ipForm = new QFormLayout(ipView_);
  networkAddressField_ = new QLineEdit(ipView_);
  networkAddressField_->setObjectName(QStringLiteral("networkAddressField"));
  networkAddressField_->setPlaceholderText(tr("host or host:port"));
  ipForm->addRow(tr("Adapter address:"), networkAddressField_);

  serialView_ = new QWidget(pane);
  serialView_->setObjectName(QStringLiteral("serialView"));
  auto* serialForm = new QFormLayout(serialView_);
  serialPortBox_ = new QComboBox(serialView_);
  serialPortBox_->setObjectName(QStringLiteral("serialPortBox"));
  serialForm->addRow(tr("Serial port:"), serialPortBox_);

  serialViewNoDriver_ = new QWidget(pane);
  serialViewNoDriver_->setObjectName(QStringLiteral("serialViewNoDriver"));
  auto* noDriverLayout = new QVBoxLayout(serialViewNoDriver_);
  auto* noDriverText = new QVWrappingLabel(
      tr("No serial port was found. Connect the WS-2000's serial cable (or its USB serial adapter), then open this "
         "pane again."),
      serialViewNoDriver_);
  noDriverLayout->addWidget(noDriverText);
  for (QWidget* view : {ipView_.data(), serialView_.data(), serialViewNoDriver_.data()}) view->hide();
  tabView_->addTab(connectionTab, tr("Connection"));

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
  // The logger does not tell its clock: its memory can be cleared safely only on a clock this
  // computer has set.
  clearNeedsClockNote_ = new QVWrappingLabel(
      tr("The WS-2000's memory is cleared only when this computer sets its clock: with \"Set the logger's clock from "
         "this computer\" off, the memory is kept."),
      logTab);
  clearNeedsClockNote_->setObjectName(QStringLiteral("clearNeedsClockNote"));
  clearNeedsClockNote_->hide();
  logLayout->addWidget(clearNeedsClockNote_);
  rainwise_ui::addMemoryNotice(logTab, logLayout, ws2000Agent());
  logLayout->addStretch(1);
  tabView_->addTab(logTab, tr("Log"));

  const rainwise_ui::PaneButtons buttons = rainwise_ui::addPaneButtons(pane, layout);
  manufacturerButton_ = buttons.manufacturer;
  helpButton_ = buttons.help;

  connect(helpButton_, &QPushButton::clicked, this, &RainWiseWS2000ViewController::helpButtonAction);
  connect(manufacturerButton_, &QPushButton::clicked, this,
          &RainWiseWS2000ViewController::visitManufacturerWebSiteButtonAction);

  setConnectionView(connection);
  return pane;
}

void RainWiseWS2000ViewController::awakeFromNib() {
  AgentViewController::awakeFromNib();
  showInConnectionView(serialView_);

  if (tabView_) {
    lastTabSelected_ = tabView_->currentWidget();
    connect(tabView_, &QTabWidget::currentChanged, this, [this](int index) { lastTabSelected_ = tabView_->widget(index); });
  }

  RainWiseWS2000Agent* agent = ws2000Agent();
  if (!agent) return;
  rainwise_ui::bindConnectionType(this, agent, connectionTypeBox_);
  rainwise_ui::bindNetworkAddress(this, agent, networkAddressField_);
  // The menu stays empty until the ports are there; the agent's port is left as it is.
  listAvailablePortNames([this, guarded = QPointer(agent)](const QStringList& ports) {
    if (guarded) rainwise_ui::bindPortName(this, guarded, serialPortBox_, ports);
  });
  rainwise_ui::bindLogSwitches(this, agent, obtainArchiveCheckBox_, clearArchiveCheckBox_, syncTimeCheckBox_);
  const auto showClockNote = [this, guarded = QPointer(agent)] {
    if (guarded && clearNeedsClockNote_)
      clearNeedsClockNote_->setVisible(guarded->clearArchive() && !guarded->syncTimeToMac());
  };
  connect(agent, &RainWiseAgent::settingsChanged, this, showClockNote);
  showClockNote();
  connectionTypeObservation_ = connect(agent, &SerialNetworkAgent::connectionTypeChanged, this,
                                       &RainWiseWS2000ViewController::connectionTypeDidChange);
  // The first notice comes at once.
  connectionTypeDidChange(agent->connectionType());
}

void RainWiseWS2000ViewController::observeValueForKeyPath(const QString&, bool) {}

void RainWiseWS2000ViewController::connectionTypeDidChange(const QString& type) {
  RainWiseWS2000Agent* agent = ws2000Agent();
  if (!agent) return;
  if (type != agent->serialConnectionName()) {
    showInConnectionView(ipView_);
    return;
  }
  if (serialPortBox_ && serialPortBox_->count() > 0) {
    // The menu always has a selected port to give the agent.
    if (serialPortBox_->currentIndex() < 0) serialPortBox_->setCurrentIndex(0);
    agent->setPortName(serialPortBox_->currentText());
    showInConnectionView(serialView_);
  } else {
    showInConnectionView(serialViewNoDriver_);
  }
}

void RainWiseWS2000ViewController::showInConnectionView(QWidget* chosen) {
  QWidget* connection = connectionView();
  if (!chosen || !connection || !connection->layout()) return;
  QWidget* current = shownConnectionView();
  if (current == chosen) return;
  QLayout* layout = connection->layout();
  if (current) {
    layout->removeWidget(current);
    current->hide();
    current->setParent(view());
  }
  chosen->setParent(connection);
  if (auto* box = qobject_cast<QBoxLayout*>(layout))
    box->insertWidget(0, chosen);
  else
    layout->addWidget(chosen);
  chosen->show();
}

void RainWiseWS2000ViewController::helpButtonAction() {
  rainwise_ui::openPage(rainwise_ui::userGuidePage(kHelpPage));
}

void RainWiseWS2000ViewController::visitManufacturerWebSiteButtonAction() {
  rainwise_ui::openPage(rainwise_ui::manufacturerWebSite());
}
