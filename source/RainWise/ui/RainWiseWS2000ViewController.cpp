/*
 * Builds the WS-2000 settings pane from the shared parts and adds what this logger needs: a
 * connection area that swaps between three views, and a note on clearing the memory. loadView()
 * makes every widget, and awakeFromNib() then binds them, so the controls have to exist by that
 * time. Changes of connection type arrive at connectionTypeDidChange(), which picks the view from
 * the type and from whether the port menu has entries.
 */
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

// Ends the notices before the members they use are destroyed. If no agent was ever bound the
// handle is empty, and disconnecting it does nothing.
RainWiseWS2000ViewController::~RainWiseWS2000ViewController() { disconnect(connectionTypeObservation_); }

// Null when there is no agent or it is of another class; callers check for both at once.
RainWiseWS2000Agent* RainWiseWS2000ViewController::ws2000Agent() const {
  return qobject_cast<RainWiseWS2000Agent*>(agent());
}

// Reads the view from the layout instead of keeping a separate record. The first item is the right
// one because showInPlaceOf() inserts there.
QWidget* RainWiseWS2000ViewController::shownConnectionView() const {
  if (!connectionView() || !connectionView()->layout() || connectionView()->layout()->count() == 0) return nullptr;
  return connectionView()->layout()->itemAt(0)->widget();
}

QWidget* RainWiseWS2000ViewController::loadView() {
  QWidget* pane = rainwise_ui::makePane(controls_, QStringLiteral("RainWiseWS2000View"));

  // ---- Connection
  const rainwise_ui::ConnectionTab connectionTab = rainwise_ui::makeConnectionTab(controls_);
  auto* connection = new QWidget(connectionTab.tab);
  connection->setObjectName(QStringLiteral("connectionView"));
  // The container starts with an empty layout, which showInPlaceOf() requires before it will place
  // a view.
  auto* connectionViewLayout = new QVBoxLayout(connection);
  connectionViewLayout->setContentsMargins(0, 0, 0, 0);
  connectionTab.layout->addWidget(connection);
  connectionTab.layout->addStretch(1);

  // The three connection views wait hidden until the connection type picks one.
  ipView_ = new QWidget(pane);
  ipView_->setObjectName(QStringLiteral("ipView"));
  rainwise_ui::addNetworkAddressRow(controls_, new QFormLayout(ipView_), ipView_);

  serialView_ = new QWidget(pane);
  serialView_->setObjectName(QStringLiteral("serialView"));
  rainwise_ui::addSerialPortRow(controls_, new QFormLayout(serialView_), serialView_);

  serialViewNoDriver_ = new QWidget(pane);
  serialViewNoDriver_->setObjectName(QStringLiteral("serialViewNoDriver"));
  auto* noDriverLayout = new QVBoxLayout(serialViewNoDriver_);
  auto* noDriverText = new QVWrappingLabel(
      tr("No serial port was found. Connect the WS-2000's serial cable (or its USB serial adapter), then open this "
         "pane again."),
      serialViewNoDriver_);
  noDriverLayout->addWidget(noDriverText);
  // They are children of the pane outside any layout, so without hiding they would be drawn over
  // its top left corner.
  for (QWidget* view : {ipView_.data(), serialView_.data(), serialViewNoDriver_.data()}) view->hide();
  controls_.tabView->addTab(connectionTab.tab, tr("Connection"));

  // ---- Log
  rainwise_ui::addLogTab(controls_, ws2000Agent(), [this](QWidget* logTab, QVBoxLayout* logLayout) {
    // The logger does not tell its clock: its memory can be cleared safely only on a clock this
    // computer has set.
    clearNeedsClockNote_ = new QVWrappingLabel(
        tr("The WS-2000's memory is cleared only when this computer sets its clock: with \"Set the logger's clock "
           "from this computer\" off, the memory is kept."),
        logTab);
    clearNeedsClockNote_->setObjectName(QStringLiteral("clearNeedsClockNote"));
    clearNeedsClockNote_->hide();
    logLayout->addWidget(clearNeedsClockNote_);
  });

  rainwise_ui::addPaneButtons(controls_, *this, pane);
  // showInConnectionView() works on this container, so it has to be set before awakeFromNib()
  // runs.
  setConnectionView(connection);
  return pane;
}

void RainWiseWS2000ViewController::awakeFromNib() {
  AgentViewController::awakeFromNib();
  // The serial view is the starting choice, so a pane without an agent still shows one.
  showInConnectionView(serialView_);
  rainwise_ui::trackLastTab(this, controls_);

  RainWiseWS2000Agent* agent = ws2000Agent();
  // Tabs are tracked above this point, so that works without an agent too.
  if (!agent) return;
  rainwise_ui::bindSharedControls(this, agent, controls_);
  // The menu stays empty until the ports are there; the agent's port is left as it is.
  listAvailablePortNames([this, guarded = QPointer(agent)](const QStringList& ports) {
    if (guarded) rainwise_ui::bindPortName(this, guarded, controls_.serialPortBox, ports);
  });
  const auto showClockNote = [this, guarded = QPointer(agent)] {
    // The note appears in one case of four: clearing on and clock setting off. Either switch
    // changing runs this again through settingsChanged.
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

// Does nothing, as this pane follows its agent through signal connections.
void RainWiseWS2000ViewController::observeValueForKeyPath(const QString&, bool) {}

// Any type other than the agent's serial one shows the address view. For serial, a menu with ports
// shows the port row and an empty one shows the text asking for a cable.
void RainWiseWS2000ViewController::connectionTypeDidChange(const QString& type) {
  RainWiseWS2000Agent* agent = ws2000Agent();
  if (!agent) return;
  if (type != agent->serialConnectionName()) {
    showInConnectionView(ipView_);
    return;
  }
  QComboBox* ports = controls_.serialPortBox;
  if (ports && ports->count() > 0) {
    // The menu always has a selected port to give the agent.
    if (ports->currentIndex() < 0) ports->setCurrentIndex(0);
    // Selecting an entry in code does not emit activated, so the port has to be given to the agent
    // here. With three ports listed and none selected, the agent gets the first.
    agent->setPortName(ports->currentText());
    showInConnectionView(serialView_);
  } else {
    showInConnectionView(serialViewNoDriver_);
  }
}

// The pane itself is the parking place, so the views not chosen stay alive as its hidden children
// and can be shown again.
void RainWiseWS2000ViewController::showInConnectionView(QWidget* chosen) {
  rainwise_ui::showInPlaceOf(connectionView(), shownConnectionView(), chosen, view());
}

void RainWiseWS2000ViewController::helpButtonAction() {
  rainwise_ui::openPage(rainwise_ui::userGuidePage(kHelpPage));
}

void RainWiseWS2000ViewController::visitManufacturerWebSiteButtonAction() {
  rainwise_ui::openPage(rainwise_ui::manufacturerWebSite());
}
