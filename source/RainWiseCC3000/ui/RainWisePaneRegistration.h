#pragma once
// How the RainWise settings panes become known by class name: to the agent window, which makes
// a site's pane from the name its agent's viewControllerClass() gives, and to the keyed
// archive's class registry, so that a stored pane decodes by the same name. Each pane's source
// registers its class with one line at file scope:
//
//   const RainWisePaneRegistration<RainWiseWS2000ViewController> kPane(QStringLiteral("RainWiseWS2000ViewController"));

#include <QString>
#include <functional>

#include "AgentViewController.h"
#include "KeyedArchiver.h"

// The agent window's pane registry: `factory` makes a new pane of `className` that has not yet
// been given its agent.
void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory);

template <typename T>
struct RainWisePaneRegistration {
  explicit RainWisePaneRegistration(const QString& name) {
    registerAgentViewController(name, [] { return static_cast<AgentViewController*>(new T()); });
    ClassRegistry::instance().registerClass(name, [] { return static_cast<Archivable*>(new T()); });
  }
};
