// Until the agent window keeps its own registry of panes, the factories wait here; the agent
// window's registry takes over this function when it arrives.

#include "RainWisePaneRegistration.h"

#include <QHash>

namespace {

QHash<QString, std::function<AgentViewController*()>>& paneFactories() {
  static QHash<QString, std::function<AgentViewController*()>> factories;
  return factories;
}

}  // namespace

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory) {
  if (className.isEmpty() || !factory) return;
  paneFactories().insert(className, std::move(factory));
}
