#pragma once
// The user interface's archivable classes in one table: the drivers' settings panes (by the name a
// driver row's viewControllerClass gives), the instrument windows, the site windows and their
// views. The program registers them when it starts, with the core's classes (registerCoreClasses);
// the pane registry reads its rows from here. Registering twice changes nothing.

#include <vector>

#include "KeyedArchiver.h"

class AgentViewController;

struct AgentViewControllerClass {
  QString name;
  AgentViewController* (*make)();
};

// The settings panes of the drivers.
const std::vector<AgentViewControllerClass>& agentViewControllerClasses();

// The core's classes, the panes and every other class of the table, the families' pane
// pictures and the graph themes.
void registerInterfaceClasses();
