#include "USBPaneRegistry.h"

#include <QHash>
#include <QMutex>

#include "AgentViewController.h"

namespace {

struct Table {
  QMutex mutex;
  QHash<QString, std::function<AgentViewController*()>> factories;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory) {
  Table& t = table();
  QMutexLocker lock(&t.mutex);
  t.factories.insert(className, std::move(factory));
}

std::unique_ptr<AgentViewController> makeAgentViewController(const QString& className) {
  std::function<AgentViewController*()> factory;
  {
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    factory = t.factories.value(className);
  }
  return factory ? std::unique_ptr<AgentViewController>(factory()) : nullptr;
}
