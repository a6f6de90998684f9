#pragma once
// Who performs the scripted start and stop of an agent (its agent window).

class AgentScriptingHandler {
 public:
  virtual ~AgentScriptingHandler() = default;
  virtual void handleStartScriptCommand() = 0;
  virtual void handleStopScriptCommand() = 0;
};
