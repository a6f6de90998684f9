#pragma once
// Until the agent window's own registry of settings panes is part of the program, the Davis pane
// registers itself through this stand-in, which keeps the same function name and signature: the
// agent window makes a pane by the agent's viewControllerClass name.

#include <QString>
#include <functional>

class AgentViewController;

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory);
// A new pane of the registered class, or nullptr for a name nobody registered.
AgentViewController* makeAgentViewController(const QString& className);
