#pragma once
// Sleep and wake of the computer, from systemd-logind: the signal PrepareForSleep(true) comes
// before the system suspends or hibernates, PrepareForSleep(false) after it has resumed. Each
// agent given to the monitor receives receiveSleepNote() and receiveWakeNote() (a running agent
// stops before sleep and starts again after wake); willSleep() and didWake() tell anyone else.
//
// Only the signal of the bus name org.freedesktop.login1 counts: another client of the bus
// cannot make the agents stop. Without a system bus (a container, a session without logind)
// the monitor watches nothing and says so once in the log.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>

class WeatherAgent;

class CXSleepWakeMonitor : public QObject {
  Q_OBJECT

 public:
  static inline const QString kLogindService = QStringLiteral("org.freedesktop.login1");
  static inline const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
  static inline const QString kLogindManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");

  // Watches the system bus.
  explicit CXSleepWakeMonitor(QObject* parent = nullptr);
  // Watches `bus` (tests give a private bus playing logind).
  explicit CXSleepWakeMonitor(const QDBusConnection& bus, QObject* parent = nullptr);
  ~CXSleepWakeMonitor() override;

  bool isWatching() const { return watching_; }

  // Agents are not owned; one that goes away is forgotten. Adding an agent twice adds it once.
  void addAgent(WeatherAgent* agent);
  void removeAgent(WeatherAgent* agent);
  QList<WeatherAgent*> agents() const;

 signals:
  void willSleep();
  void didWake();

 private slots:
  void prepareForSleep(bool starting);

 private:
  void watch(const QDBusConnection& bus);

  QDBusConnection bus_;
  bool watching_ = false;
  QList<QPointer<WeatherAgent>> agents_;
};
