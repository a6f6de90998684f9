#pragma once
// The stand-in table of panes by class name (see NetworkPaneRegistry.cpp).

#include <QString>
#include <memory>

#include "AgentViewController.h"
#include "NetworkPaneRegistration.h"

// A new pane of the registered class (not yet given its agent), or none for a name nobody registered.
std::unique_ptr<AgentViewController> makeNetworkPane(const QString& className);
