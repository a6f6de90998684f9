#include "AgentViewControllerRegistry.h"

#include <QMutexLocker>

#include "InterfaceClasses.h"

AgentViewControllerRegistry& AgentViewControllerRegistry::instance() {
  static AgentViewControllerRegistry registry;
  return registry;
}

AgentViewControllerRegistry::AgentViewControllerRegistry() {
  for (const AgentViewControllerClass& row : agentViewControllerClasses()) {
    AgentViewController* (*make)() = row.make;
    factories_.insert(row.name, [make] { return make(); });
  }
}

void AgentViewControllerRegistry::registerClass(const QString& name, Factory factory) {
  if (name.isEmpty() || !factory) return;
  QMutexLocker lock(&mutex_);
  factories_.insert(name, std::move(factory));
}

bool AgentViewControllerRegistry::isRegistered(const QString& name) const {
  QMutexLocker lock(&mutex_);
  return factories_.contains(name);
}

std::unique_ptr<AgentViewController> AgentViewControllerRegistry::create(const QString& name) const {
  Factory factory;
  {
    QMutexLocker lock(&mutex_);
    factory = factories_.value(name);
  }
  if (!factory) return nullptr;
  return std::unique_ptr<AgentViewController>(factory());
}

QStringList AgentViewControllerRegistry::registeredNames() const {
  QMutexLocker lock(&mutex_);
  QStringList names = factories_.keys();
  names.sort();
  return names;
}
