#pragma once
// The object exported on the session bus for CXScriptingService: the interface's methods, which
// turn the service's outcomes into D-Bus replies and errors.

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

class CXScriptingService;

class CXScriptingAdaptor : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.cirrolux.Cirrolux.Scripting")

 public:
  explicit CXScriptingAdaptor(CXScriptingService& service) : service_(service) {}

 public slots:
  Q_SCRIPTABLE QStringList Sites();
  Q_SCRIPTABLE bool IsRunning(const QString& site);
  Q_SCRIPTABLE bool Start(const QString& site);
  Q_SCRIPTABLE bool Stop(const QString& site);

 private:
  bool knownSite(const QString& site);
  CXScriptingService& service_;
};
