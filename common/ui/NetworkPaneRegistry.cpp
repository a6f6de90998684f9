// The table behind registerAgentViewController() until the agent window's own registry of panes
// is part of the program; it keeps the same function, so the panes' registration lines stay as
// they are when that registry takes over (this file then goes).

#include <QHash>

#include "NetworkPaneRegistry.h"

namespace {

QHash<QString, std::function<AgentViewController*()>>& factories() {
  static QHash<QString, std::function<AgentViewController*()>> table;
  return table;
}

}  // namespace

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory) {
  factories().insert(className, std::move(factory));
}

std::unique_ptr<AgentViewController> makeNetworkPane(const QString& className) {
  const auto it = factories().constFind(className);
  return std::unique_ptr<AgentViewController>(it == factories().constEnd() ? nullptr : (*it)());
}
