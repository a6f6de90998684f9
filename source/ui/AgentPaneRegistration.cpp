#include "AgentPaneRegistration.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct PaneFactories {
  QMutex mutex;
  QHash<QString, std::function<AgentViewController*()>> byName;
};

// Made on first use: pane files register themselves while the program loads, in any order.
PaneFactories& factories() {
  static PaneFactories table;
  return table;
}

}  // namespace

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory) {
  if (className.isEmpty() || !factory) return;
  PaneFactories& table = factories();
  QMutexLocker lock(&table.mutex);
  table.byName.insert(className, std::move(factory));
}

std::unique_ptr<AgentViewController> makeAgentViewController(const QString& className) {
  std::function<AgentViewController*()> factory;
  {
    PaneFactories& table = factories();
    QMutexLocker lock(&table.mutex);
    factory = table.byName.value(className);
  }
  if (!factory) return nullptr;
  return std::unique_ptr<AgentViewController>(factory());
}

QStringList registeredAgentViewControllers() {
  PaneFactories& table = factories();
  QMutexLocker lock(&table.mutex);
  QStringList names = table.byName.keys();
  names.sort();
  return names;
}
