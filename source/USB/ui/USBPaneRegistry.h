#pragma once
// The drivers' settings panes by class name: the agent window makes a site's pane from the name
// its agent's viewControllerClass() gives. Until the agent window's own registry is part of the
// program, the USB panes register here, under the same function name and signature. A pane file
// registers its class with one line at file scope:
//
//   const USBPaneRegistration<MaplinViewController> kPane(QStringLiteral("MaplinViewController"));
//
// which registers it with the keyed archive's class registry too, so a stored pane decodes.

#include <QString>
#include <functional>
#include <memory>

#include "AgentViewController.h"
#include "KeyedArchiver.h"

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory);

// A new pane of the registered class (not yet given its agent), or none for a name nobody
// registered.
std::unique_ptr<AgentViewController> makeAgentViewController(const QString& className);

template <typename T>
struct USBPaneRegistration {
  explicit USBPaneRegistration(const QString& className) {
    registerAgentViewController(className, [] { return static_cast<AgentViewController*>(new T()); });
    ClassRegistry::instance().registerClass(className, [] { return static_cast<Archivable*>(new T()); });
  }
};
