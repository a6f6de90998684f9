// Until the agent window keeps its own registry of settings panes, the factories wait here. The
// definition is weak: the agent window's registry (or another family's stand-in of the same
// function) takes its place wherever one is linked, so every pane lands in one table.

#include "RainWisePaneRegistration.h"

#include <QHash>

namespace {

QHash<QString, std::function<AgentViewController*()>>& paneFactories() {
  static QHash<QString, std::function<AgentViewController*()>> factories;
  return factories;
}

}  // namespace

__attribute__((weak)) void registerAgentViewController(const QString& className,
                                                       std::function<AgentViewController*()> factory) {
  if (className.isEmpty() || !factory) return;
  paneFactories().insert(className, std::move(factory));
}
