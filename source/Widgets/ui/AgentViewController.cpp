#include "AgentViewController.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Agents/USBAgent.h"
#include "Agents/WeatherAgent.h"
#include "QVSerialManager.h"
#include "QVWrappingLabel.h"
#include "UserDefaults.h"

namespace {

QWidget* plainSubPane(const QString& text, QWidget* parent) {
  auto* pane = new QWidget(parent);
  auto* layout = new QVBoxLayout(pane);
  auto* label = new QVWrappingLabel(text, pane);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return pane;
}

}  // namespace

AgentViewController::AgentViewController() = default;

AgentViewController::~AgentViewController() {
  stopObserving();
  if (shown_ && connectionView_ && connectionView_->layout()) connectionView_->layout()->removeWidget(shown_);
  shown_ = nullptr;
  delete view_.data();
}

void AgentViewController::initWithAgent(WeatherAgent* agent) {
  setAgent(agent);
  view();
  awakeFromNib();
}

void AgentViewController::encodeWithCoder(KeyedArchiver& coder) const { coder.encodeObject(QStringLiteral("agent"), agent_.data()); }

void AgentViewController::initWithCoder(KeyedUnarchiver& coder) {
  initWithAgent(coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent")));
}

QWidget* AgentViewController::view() {
  if (!view_) {
    view_ = loadView();
    if (!shelf_) {
      shelf_ = new QWidget(view_);
      shelf_->hide();
    }
    makePlainViews(view_);
    for (QWidget* pane : {agentStoppedView_.data(), stationConnectedView_.data(), stationNotConnectedView_.data()}) {
      if (pane && pane != shown_) {
        pane->setParent(shelf_);
        pane->hide();
      }
    }
  }
  return view_;
}

QUrl AgentViewController::userGuidePage(const QString& page) {
  QString base = UserDefaults::standard().stringForKey(QStringLiteral("UserGuideAddress"));
  while (base.endsWith(u'/')) base.chop(1);
  return QUrl(QStringLiteral("%1/doku.php?%2").arg(base, page));
}

QWidget* AgentViewController::loadView() {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  auto* connection = new QWidget(pane);
  new QVBoxLayout(connection);
  layout->addWidget(connection);
  setConnectionView(connection);
  return pane;
}

void AgentViewController::makePlainViews(QWidget* pane) {
  if (!connectionView_) {
    auto* connection = new QWidget(pane);
    if (pane->layout()) pane->layout()->addWidget(connection);
    connectionView_ = connection;
  }
  if (!connectionView_->layout()) new QVBoxLayout(connectionView_);
  if (!agentStoppedView_)
    agentStoppedView_ = plainSubPane(tr("The agent is stopped. Start it to connect to the station."), pane);
  if (!stationConnectedView_) stationConnectedView_ = plainSubPane(tr("The station is connected."), pane);
  if (!stationNotConnectedView_)
    stationNotConnectedView_ =
        plainSubPane(tr("The station is not connected. Check its cable and its power supply."), pane);
}

void AgentViewController::setAgent(WeatherAgent* agent) {
  if (agent_ == agent) return;
  stopObserving();
  agent_ = agent;
}

QStringList AgentViewController::portNames() const { return WeatherAgent::portNames(); }

void AgentViewController::listPortsInBackground(std::function<void(const QMap<QString, QString>&)> arrived) {
  listingPorts_ = true;
  const quint64 listing = ++portListing_;
  QVSerialManager::listAvailablePorts(this, [this, listing, arrived = std::move(arrived)](const QMap<QString, QString>& ports) {
    if (listing != portListing_) return;  // asked again or cancelled since
    listingPorts_ = false;
    WeatherAgent::notePortsListed(ports);
    arrived(ports);
  });
}

void AgentViewController::withPortNames(std::function<void(const QStringList&)> ready) {
  if (WeatherAgent::hasPortNames()) {
    cancelPortListing();
    ready(WeatherAgent::portNames());
    return;
  }
  listPortsInBackground([ready = std::move(ready)](const QMap<QString, QString>&) { ready(WeatherAgent::portNames()); });
}

void AgentViewController::cancelPortListing() {
  ++portListing_;
  listingPorts_ = false;
}

void AgentViewController::awakeFromNib() {
  stopObserving();
  if (!agent_) return;
  observations_ << connect(agent_, &WeatherAgent::isRunningChanged, this,
                           [this](bool running) { observeValueForKeyPath(QStringLiteral("isRunning"), running); });
  if (auto* usb = qobject_cast<USBAgent*>(agent_.data())) {
    observations_ << connect(usb, &USBAgent::devicePluggedInChanged, this, [this](bool pluggedIn) {
      observeValueForKeyPath(QStringLiteral("devicePluggedIn"), pluggedIn);
    });
    if (!usb->isRunning())
      show(agentStoppedView_);
    else
      // Setting the value it has makes the agent announce it, and the observation shows the
      // matching sub-pane.
      usb->setDevicePluggedIn(usb->devicePluggedIn());
  }
}

void AgentViewController::observeValueForKeyPath(const QString& key, bool value) {
  if (key == QLatin1String("isRunning")) {
    if (!value) {
      show(agentStoppedView_);
      return;
    }
    const auto* usb = qobject_cast<USBAgent*>(agent_.data());
    show(usb && usb->devicePluggedIn() ? stationConnectedView_ : stationNotConnectedView_);
  } else if (key == QLatin1String("devicePluggedIn")) {
    show(value ? stationConnectedView_ : stationNotConnectedView_);
  }
}

void AgentViewController::show(QWidget* subPane) {
  if (!subPane || !connectionView_ || subPane == shown_) return;
  QLayout* layout = connectionView_->layout();
  if (shown_) {
    if (layout) layout->removeWidget(shown_);
    shown_->hide();
    shown_->setParent(shelf_);
  }
  subPane->setParent(connectionView_);
  if (auto* box = qobject_cast<QBoxLayout*>(layout))
    box->insertWidget(0, subPane);
  else if (layout)
    layout->addWidget(subPane);
  subPane->show();
  shown_ = subPane;
}

void AgentViewController::stopObserving() {
  for (const QMetaObject::Connection& connection : std::as_const(observations_)) disconnect(connection);
  observations_.clear();
}
