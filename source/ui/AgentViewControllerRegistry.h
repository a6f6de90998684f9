#pragma once
// The drivers' settings panes by class name. The agent window makes the pane of a site from the
// name its agent's viewControllerClass() gives. The registry holds the rows of the interface's
// class table (ui/InterfaceClasses.cpp) from the start; the program registers the same rows with
// the keyed archive, so that a stored pane decodes by the same name.

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "Widgets/ui/AgentViewController.h"
#include "KeyedArchiver.h"

class AgentViewControllerRegistry {
 public:
  using Factory = std::function<AgentViewController*()>;

  static AgentViewControllerRegistry& instance();

  void registerClass(const QString& name, Factory factory);
  bool isRegistered(const QString& name) const;
  // A new pane of the named class (not yet given its agent), or none for a name nobody
  // registered.
  std::unique_ptr<AgentViewController> create(const QString& name) const;
  QStringList registeredNames() const;

 private:
  AgentViewControllerRegistry();

  mutable QMutex mutex_;
  QHash<QString, Factory> factories_;
};

// Registers a pane at load time, for the panes of a library loaded at run time and of the tests;
// the program's panes are rows of its class table.
template <typename T>
struct AgentViewControllerRegistration {
  explicit AgentViewControllerRegistration(const QString& name) {
    AgentViewControllerRegistry::instance().registerClass(name, [] { return static_cast<AgentViewController*>(new T()); });
    ClassRegistry::instance().registerClass(name, [] { return static_cast<Archivable*>(new T()); });
  }
};
