#pragma once
// The drivers' settings panes by class name. The agent window makes the pane of a site from the
// name its agent's viewControllerClass() gives; a driver's pane file registers its class here
// with one line at file scope:
//
//   const AgentViewControllerRegistration<DavisViewController> kPane(QStringLiteral("DavisViewController"));
//
// The same line registers the class with the keyed archive's class registry too, so that a
// stored pane decodes by the same name. (The program links the UI library whole, so a pane file
// that nothing else refers to still takes part.)

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "AgentViewController.h"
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
  mutable QMutex mutex_;
  QHash<QString, Factory> factories_;
};

template <typename T>
struct AgentViewControllerRegistration {
  explicit AgentViewControllerRegistration(const QString& name) {
    AgentViewControllerRegistry::instance().registerClass(name, [] { return static_cast<AgentViewController*>(new T()); });
    ClassRegistry::instance().registerClass(name, [] { return static_cast<Archivable*>(new T()); });
  }
};
