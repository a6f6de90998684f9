#pragma once
// The agent window: the main window of a site document. It owns the document's station agent,
// which travels inside this controller's archive in the package, so an opened package hands the
// agent to the document through it. Closing it closes the document; it always reopens.
//
// Archive keys (after the base's): "agent", "lastSelectedToolbarItemIdentifier" (absent:
// "Agent"), "lastTabSelected", "sharingLastTabSelected", "stationName", "startAgentAtStartup".
// The settings panes and the service panes are made afresh whenever the window loads.

#include <QString>
#include <memory>

#include "CXWindowController.h"
#include "Error.h"
#include "WeatherAgent.h"

class QLabel;
class QPushButton;

class AgentWindowController : public CXWindowController, public AgentScriptingHandler {
  Q_OBJECT
 public:
  AgentWindowController();
  ~AgentWindowController() override;

  QString archiveClassName() const override { return QStringLiteral("AgentWindowController"); }

  // Takes the agent (the controller owns it from here on).
  void initWithAgent(std::unique_ptr<WeatherAgent> agent);
  using CXWindowController::initWithAgent;

  // Sends the agent start; an error is shown and returned, else the start-at-opening flag is set.
  OptionalError startAgent();
  // Stops the agent at once and clears the start-at-opening flag.
  OptionalError stopAgent(bool unconditionally);
  OptionalError startAgentIfNeeded();
  bool startAgentAtStartup() const { return startAgentAtStartup_; }
  void setStartAgentAtStartup(bool on) { startAgentAtStartup_ = on; }
  QString lastSelectedToolbarItemIdentifier() const { return lastSelectedToolbarItemIdentifier_; }
  QString stationName() const { return stationName_; }

  // AgentScriptingHandler
  void handleStartScriptCommand() override;
  void handleStopScriptCommand() override;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;

 private:
  void refresh();

  std::unique_ptr<WeatherAgent> ownedAgent_;
  bool startAgentAtStartup_ = false;
  QString lastSelectedToolbarItemIdentifier_ = QStringLiteral("Agent");
  qint64 lastTabSelected_ = 0;
  qint64 sharingLastTabSelected_ = 0;
  QString stationName_;
  QLabel* stationLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* startStopButton_ = nullptr;
};
