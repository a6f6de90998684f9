#include "DavisPaneRegistry.h"

#include <QHash>

namespace {

QHash<QString, std::function<AgentViewController*()>>& factories() {
  static QHash<QString, std::function<AgentViewController*()>> table;
  return table;
}

}  // namespace

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory) {
  factories().insert(className, std::move(factory));
}

AgentViewController* makeAgentViewController(const QString& className) {
  const auto it = factories().constFind(className);
  return it == factories().constEnd() ? nullptr : (*it)();
}
