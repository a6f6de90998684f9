#pragma once
// What the station agent and its callers need of the agent's plug-in manager. The manager
// (PlugInSupport/CXPlugInManager) lives above the agent and reaches it; the agent holds it through
// this interface and has a new one made by makeAgentPlugInManager(), which the manager's own file
// defines.

#include <QList>
#include <QString>
#include <memory>

#include "Error.h"
#include "KeyedArchiver.h"

class CXPlugInInstance;
class WeatherAgent;

class AgentPlugInManager : public Archivable {
 public:
  ~AgentPlugInManager() override = default;

  // Sets the plug-in folders and the agent, loads every plug-in and sends each didLoad.
  virtual void initWithAgent(WeatherAgent* agent) = 0;
  // The agent that owns this manager (not owned).
  virtual WeatherAgent* agent() const = 0;
  // A bundle installed while the program runs: loaded and sent didLoad at once.
  virtual OptionalError loadPlugIn(const QString& bundlePath) = 0;
  // Every plug-in is sent willUnload and dropped.
  virtual void unloadPlugIns() = 0;
  // The loaded instances in loading order; the manager owns them.
  virtual QList<CXPlugInInstance*> availablePlugIns() const = 0;
};

// A new, empty plug-in manager of the program's kind (PlugInSupport/CXPlugInManager.cpp).
std::unique_ptr<AgentPlugInManager> makeAgentPlugInManager();
