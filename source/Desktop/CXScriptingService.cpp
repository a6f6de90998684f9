#include "CXScriptingService.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <algorithm>

#include "Agents/WeatherAgent.h"
#include "CXScriptingAdaptor.h"
#include "QVLog.h"

namespace {

constexpr const char* kComponent = "CXScriptingService";

}  // namespace

CXScriptingService::CXScriptingService(QObject* parent)
    : QObject(parent), adaptor_(std::make_unique<CXScriptingAdaptor>(*this)) {}

CXScriptingService::~CXScriptingService() { unregisterFromBus(); }

bool CXScriptingService::registerAgent(const QString& siteName, WeatherAgent* agent) {
  if (!agent || siteName.isEmpty()) return false;
  const auto found = agents_.constFind(siteName);
  if (found != agents_.constEnd() && found.value() && found.value() != agent) {
    QVLog::log(QVLog::kWarning,
               QStringLiteral("Another open site is named \"%1\"; scripts reach the first one").arg(siteName), kComponent);
    return false;
  }
  agents_.insert(siteName, agent);
  return true;
}

void CXScriptingService::unregisterAgent(const QString& siteName) { agents_.remove(siteName); }

void CXScriptingService::unregisterAgent(WeatherAgent* agent) {
  for (auto it = agents_.begin(); it != agents_.end();) {
    if (it.value() == agent || !it.value())
      it = agents_.erase(it);
    else
      ++it;
  }
}

WeatherAgent* CXScriptingService::agent(const QString& siteName) const { return agents_.value(siteName).data(); }

QStringList CXScriptingService::siteNames() const {
  QStringList names;
  for (auto it = agents_.constBegin(); it != agents_.constEnd(); ++it)
    if (it.value()) names << it.key();
  std::sort(names.begin(), names.end());
  return names;
}

bool CXScriptingService::registerOnBus(const QDBusConnection& bus) {
  unregisterFromBus();
  if (!bus.isConnected()) {
    QVLog::log(QVLog::kNotice, QStringLiteral("No session bus; scripting is off"), kComponent);
    return false;
  }
  QDBusConnection connection(bus);
  if (!connection.registerObject(kObjectPath, adaptor_.get(), QDBusConnection::ExportScriptableSlots)) {
    QVLog::log(QVLog::kWarning, QStringLiteral("The scripting object is taken on the session bus"), kComponent);
    return false;
  }
  if (!connection.registerService(kServiceName)) {
    connection.unregisterObject(kObjectPath);
    QVLog::log(QVLog::kWarning,
               QStringLiteral("%1 is taken on the session bus (%2); scripting is off")
                   .arg(kServiceName, connection.lastError().message()),
               kComponent);
    return false;
  }
  bus_ = connection;
  return true;
}

void CXScriptingService::unregisterFromBus() {
  if (!bus_) return;
  bus_->unregisterService(kServiceName);
  bus_->unregisterObject(kObjectPath);
  bus_.reset();
}

CXScriptingService::Outcome CXScriptingService::start(const QString& siteName) {
  WeatherAgent* target = agent(siteName);
  if (!target) return {false, false, std::nullopt};
  if (target->isRunning()) return {true, true, std::nullopt};
  QVLog::log(QVLog::kInfo, QStringLiteral("A script starts the agent of \"%1\"").arg(siteName), kComponent);
  if (target->agentWindowControllerScriptingReference()) {
    // The agent window starts it and shows a failure to the user.
    target->handleStartScriptCommand();
    return {true, target->isRunning(), std::nullopt};
  }
  const OptionalError error = target->start();
  return {true, target->isRunning(), error};
}

CXScriptingService::Outcome CXScriptingService::stop(const QString& siteName) {
  WeatherAgent* target = agent(siteName);
  if (!target) return {false, false, std::nullopt};
  if (!target->isRunning()) return {true, false, std::nullopt};
  QVLog::log(QVLog::kInfo, QStringLiteral("A script stops the agent of \"%1\"").arg(siteName), kComponent);
  if (target->agentWindowControllerScriptingReference())
    target->handleStopScriptCommand();
  else
    target->stop();
  return {true, target->isRunning(), std::nullopt};
}

// ---------------------------------------------------------------------------------------------

bool CXScriptingAdaptor::knownSite(const QString& site) {
  if (service_.agent(site)) return true;
  if (calledFromDBus())
    sendErrorReply(CXScriptingService::kUnknownSiteError, QStringLiteral("No open site is named \"%1\".").arg(site));
  return false;
}

QStringList CXScriptingAdaptor::Sites() { return service_.siteNames(); }

bool CXScriptingAdaptor::IsRunning(const QString& site) {
  if (!knownSite(site)) return false;
  return service_.agent(site)->isRunning();
}

bool CXScriptingAdaptor::Start(const QString& site) {
  if (!knownSite(site)) return false;
  const CXScriptingService::Outcome outcome = service_.start(site);
  if (outcome.error && calledFromDBus())
    sendErrorReply(CXScriptingService::kStartFailedError, outcome.error->description);
  return outcome.running;
}

bool CXScriptingAdaptor::Stop(const QString& site) {
  if (!knownSite(site)) return false;
  return service_.stop(site).running;
}
