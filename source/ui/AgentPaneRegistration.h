#pragma once
// The drivers' settings panes by class name: the agent window makes a site's pane from the name
// its agent's viewControllerClass() gives. A driver's pane file registers its class with one line
// at file scope:
//
//   const AgentPaneRegistration<PeetBrosViewController> kPane(QStringLiteral("PeetBrosViewController"));
//
// The line registers the class with the keyed archive's class registry too, so that a stored
// pane decodes by the same name.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "AgentViewController.h"
#include "KeyedArchiver.h"

void registerAgentViewController(const QString& className, std::function<AgentViewController*()> factory);

// A new pane of the named class (not yet given its agent), or none for a name nobody registered.
std::unique_ptr<AgentViewController> makeAgentViewController(const QString& className);
QStringList registeredAgentViewControllers();

template <typename T>
struct AgentPaneRegistration {
  explicit AgentPaneRegistration(const QString& className) {
    registerAgentViewController(className, [] { return static_cast<AgentViewController*>(new T()); });
    ClassRegistry::instance().registerClass(className, [] { return static_cast<Archivable*>(new T()); });
  }
};
