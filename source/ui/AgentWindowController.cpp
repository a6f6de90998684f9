#include "AgentWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "CXAlert.h"
#include "CXDocument.h"

namespace {
const ArchivableRegistration<AgentWindowController> kRegistration(QStringLiteral("AgentWindowController"));
}

AgentWindowController::AgentWindowController() = default;

AgentWindowController::~AgentWindowController() {
  if (ownedAgent_ && ownedAgent_->agentWindowControllerScriptingReference() == this)
    ownedAgent_->setAgentWindowControllerScriptingReference(nullptr);
  if (ownedAgent_ && ownedAgent_->isRunning()) ownedAgent_->stop();
}

void AgentWindowController::initWithAgent(std::unique_ptr<WeatherAgent> agent) {
  ownedAgent_ = std::move(agent);
  CXWindowController::initWithAgent(ownedAgent_.get());
  if (ownedAgent_) {
    ownedAgent_->setAgentWindowControllerScriptingReference(this);
    stationName_ = ownedAgent_->stationName();
  }
}

OptionalError AgentWindowController::startAgent() {
  if (!agent()) return std::nullopt;
  if (OptionalError error = agent()->start()) {
    CXAlert::showError(*error, isWindowLoaded() ? window() : nullptr);
    return error;
  }
  startAgentAtStartup_ = true;
  refresh();
  return std::nullopt;
}

OptionalError AgentWindowController::stopAgent(bool) {
  if (agent()) agent()->stop();
  startAgentAtStartup_ = false;
  refresh();
  return std::nullopt;
}

OptionalError AgentWindowController::startAgentIfNeeded() {
  if (startAgentAtStartup_ && agent() && !agent()->isRunning()) return startAgent();
  return std::nullopt;
}

void AgentWindowController::handleStartScriptCommand() {
  if (agent() && !agent()->isRunning()) startAgent();
}

void AgentWindowController::handleStopScriptCommand() {
  if (agent() && agent()->isRunning()) stopAgent(true);
}

void AgentWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  // The agent window always reopens with its document.
  coder.encodeBool(QStringLiteral("showing"), true);
  coder.encodeObject(QStringLiteral("agent"), ownedAgent_.get());
  coder.encodeString(QStringLiteral("lastSelectedToolbarItemIdentifier"), lastSelectedToolbarItemIdentifier_);
  coder.encodeInt(QStringLiteral("lastTabSelected"), lastTabSelected_);
  coder.encodeInt(QStringLiteral("sharingLastTabSelected"), sharingLastTabSelected_);
  coder.encodeString(QStringLiteral("stationName"), agent() ? agent()->stationName() : stationName_);
  coder.encodeBool(QStringLiteral("startAgentAtStartup"), startAgentAtStartup_);
}

void AgentWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  ownedAgent_ = coder.decodeOwnedObject<WeatherAgent>(QStringLiteral("agent"));
  CXWindowController::initWithAgent(ownedAgent_.get());
  if (ownedAgent_) ownedAgent_->setAgentWindowControllerScriptingReference(this);
  lastSelectedToolbarItemIdentifier_ =
      coder.decodeString(QStringLiteral("lastSelectedToolbarItemIdentifier"), QStringLiteral("Agent"));
  lastTabSelected_ = coder.decodeInt(QStringLiteral("lastTabSelected"));
  sharingLastTabSelected_ = coder.decodeInt(QStringLiteral("sharingLastTabSelected"));
  stationName_ = coder.decodeString(QStringLiteral("stationName"));
  startAgentAtStartup_ = coder.decodeBool(QStringLiteral("startAgentAtStartup"));
}

QWidget* AgentWindowController::makeWindow() {
  auto* w = new QMainWindow;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  stationLabel_ = new QLabel;
  QFont big = stationLabel_->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  stationLabel_->setFont(big);
  statusLabel_ = new QLabel;
  statusLabel_->setWordWrap(true);
  startStopButton_ = new QPushButton;
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(startStopButton_);
  layout->addWidget(stationLabel_);
  layout->addWidget(statusLabel_);
  layout->addStretch();
  layout->addLayout(row);
  w->setCentralWidget(content);
  w->resize(520, 360);
  connect(startStopButton_, &QPushButton::clicked, this, [this] {
    if (agent() && agent()->isRunning())
      stopAgent(true);
    else
      startAgent();
  });
  if (agent()) {
    connect(agent(), &WeatherAgent::statusChanged, this, &AgentWindowController::refresh);
    connect(agent(), &WeatherAgent::isRunningChanged, this, &AgentWindowController::refresh);
  }
  return w;
}

void AgentWindowController::windowDidLoad() {
  if (document()) setWindowTitleText(document()->displayName());
  refresh();
  startAgentIfNeeded();
}

bool AgentWindowController::windowShouldClose() {
  if (document()) document()->shouldCloseWindowController(this);
  return true;
}

void AgentWindowController::refresh() {
  if (!stationLabel_) return;
  WeatherAgent* a = agent();
  stationLabel_->setText(a ? a->stationName() : stationName_);
  statusLabel_->setText(a ? a->status() : QString());
  startStopButton_->setText(a && a->isRunning() ? tr("Stop") : tr("Start"));
  startStopButton_->setEnabled(a != nullptr);
}
