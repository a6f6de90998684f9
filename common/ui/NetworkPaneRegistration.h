#pragma once
// How the network stations' settings panes become known by name: the agent window makes a site's
// pane from the name its agent's viewControllerClass() gives, and the site document decodes a
// stored pane by the same name. Each pane file registers its class with one line at file scope:
//
//   const NetworkPaneRegistration<TWIViewController> kPane(QStringLiteral("TWIViewController"));

#include <QString>
#include <functional>

#include "KeyedArchiver.h"

class AgentViewController;

// The agent window's registry of panes by class name.
void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory);

template <typename T>
struct NetworkPaneRegistration {
  explicit NetworkPaneRegistration(const QString& className) : archive(className) {
    registerAgentViewController(className, [] { return static_cast<AgentViewController*>(new T()); });
  }
  ArchivableRegistration<T> archive;
};
