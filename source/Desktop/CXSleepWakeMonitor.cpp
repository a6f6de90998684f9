#include "CXSleepWakeMonitor.h"

#include <QDBusError>

#include "Agents/WeatherAgent.h"
#include "QVLog.h"

namespace {

constexpr const char* kComponent = "CXSleepWakeMonitor";

}  // namespace

CXSleepWakeMonitor::CXSleepWakeMonitor(QObject* parent) : CXSleepWakeMonitor(QDBusConnection::systemBus(), parent) {}

CXSleepWakeMonitor::CXSleepWakeMonitor(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
  watch(bus);
}

CXSleepWakeMonitor::~CXSleepWakeMonitor() {
  if (watching_)
    bus_.disconnect(kLogindService, kLogindPath, kLogindManagerInterface, QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
}

void CXSleepWakeMonitor::watch(const QDBusConnection& bus) {
  if (!bus.isConnected()) {
    QVLog::log(QVLog::kNotice, QStringLiteral("No system bus; agents are not told of sleep and wake"), kComponent);
    return;
  }
  watching_ = bus_.connect(kLogindService, kLogindPath, kLogindManagerInterface, QStringLiteral("PrepareForSleep"),
                           this, SLOT(prepareForSleep(bool)));
  if (!watching_)
    QVLog::log(QVLog::kNotice, QStringLiteral("Cannot watch logind for sleep and wake: %1").arg(bus_.lastError().message()),
               kComponent);
}

void CXSleepWakeMonitor::addAgent(WeatherAgent* agent) {
  if (!agent || agents().contains(agent)) return;
  agents_ << agent;
}

void CXSleepWakeMonitor::removeAgent(WeatherAgent* agent) {
  agents_.removeIf([agent](const QPointer<WeatherAgent>& held) { return !held || held == agent; });
}

QList<WeatherAgent*> CXSleepWakeMonitor::agents() const {
  QList<WeatherAgent*> live;
  for (const QPointer<WeatherAgent>& agent : agents_)
    if (agent) live << agent.data();
  return live;
}

void CXSleepWakeMonitor::prepareForSleep(bool starting) {
  // A copy: an agent's stop or start may close its document and remove it from the list.
  const QList<QPointer<WeatherAgent>> agents = agents_;
  if (starting) {
    for (const QPointer<WeatherAgent>& agent : agents)
      if (agent) agent->receiveSleepNote();
    emit willSleep();
  } else {
    for (const QPointer<WeatherAgent>& agent : agents)
      if (agent) agent->receiveWakeNote();
    emit didWake();
  }
}
