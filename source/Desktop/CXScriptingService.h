#pragma once
// The application's scripting interface on the session bus: a script (or a shell command such
// as "gdbus call --session --dest org.cirrolux.Cirrolux --object-path /org/cirrolux/Cirrolux
// --method org.cirrolux.Cirrolux.Scripting.Start 'My Station'") starts and stops the agent of an
// open site, named as its document is named.
//
// The application controller registers each site's agent under its document's name when the
// site opens and removes it when the site closes. A start or stop goes the way a script's command
// goes: through the agent's scripting handlers to its agent window, which starts a stopped agent
// and stops a running one without asking. An agent without a window is started or stopped by the
// same rules directly.
//
// Methods of org.cirrolux.Cirrolux.Scripting at /org/cirrolux/Cirrolux:
//   Sites() -> as             the names of the open sites, sorted
//   IsRunning(s site) -> b
//   Start(s site) -> b        whether the agent runs afterwards
//   Stop(s site) -> b         whether the agent runs afterwards
// An unknown site answers the error org.cirrolux.Cirrolux.Error.UnknownSite; a start that fails
// answers org.cirrolux.Cirrolux.Error.StartFailed with the agent's error text.
//
// Session bus only: the system bus is shared by every user of the machine.

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "Error.h"

class WeatherAgent;
class CXScriptingAdaptor;

class CXScriptingService : public QObject {
  Q_OBJECT

 public:
  static inline const QString kServiceName = QStringLiteral("org.cirrolux.Cirrolux");
  static inline const QString kObjectPath = QStringLiteral("/org/cirrolux/Cirrolux");
  static inline const QString kInterfaceName = QStringLiteral("org.cirrolux.Cirrolux.Scripting");
  static inline const QString kUnknownSiteError = QStringLiteral("org.cirrolux.Cirrolux.Error.UnknownSite");
  static inline const QString kStartFailedError = QStringLiteral("org.cirrolux.Cirrolux.Error.StartFailed");

  explicit CXScriptingService(QObject* parent = nullptr);
  ~CXScriptingService() override;

  // A site's agent under its document's name (not owned; an agent that goes away is forgotten).
  // Answers false, changing nothing, when another live agent holds the name already.
  bool registerAgent(const QString& siteName, WeatherAgent* agent);
  void unregisterAgent(const QString& siteName);
  void unregisterAgent(WeatherAgent* agent);
  WeatherAgent* agent(const QString& siteName) const;
  QStringList siteNames() const;

  // Exports the interface on `bus` and claims the service name there. Answers false, with a log
  // line, when the bus is not connected or the object path or the name is taken (another copy
  // of the program runs).
  bool registerOnBus(const QDBusConnection& bus);
  bool registerOnSessionBus() { return registerOnBus(QDBusConnection::sessionBus()); }
  void unregisterFromBus();
  bool isRegistered() const { return bus_.has_value(); }

  // The work of Start and Stop: whether the site is open, the agent's running state afterwards,
  // and the error of a failed start.
  struct Outcome {
    bool known = false;
    bool running = false;
    OptionalError error;
  };
  Outcome start(const QString& siteName);
  Outcome stop(const QString& siteName);

 private:
  QMap<QString, QPointer<WeatherAgent>> agents_;
  std::unique_ptr<CXScriptingAdaptor> adaptor_;
  std::optional<QDBusConnection> bus_;
};
